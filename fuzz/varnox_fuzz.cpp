// libFuzzer target for ConvertToConsole and the options form's header
// handling. Each input becomes the whole content of one temporary file (one
// per process, rewritten for every run), which ConvertToConsole tests and may
// patch through the real POSIX file operations; then the file is written
// afresh and the options form runs on it (see CheckOptionsForm). After the
// ConvertToConsole run:
//   - the outcome is exactly one of the outcome texts; the description after
//     "Failed -- Error converting to console app: " may be anything, and the
//     not-found text counts as a fault, for the file always exists;
//   - the file keeps its length;
//   - it differs from the input at most in the two bytes at L + 92 and L + 93
//     (L the signed 32-bit value at offset 60), only when the outcome begins
//     "Success -- ", and then those two bytes are 0x03, 0x00.
// Any breach prints what broke and aborts, which libFuzzer reports as a crash.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modPeImage.h"
#include "modVarnox.h"
#include "modVarnoxOptions.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kSuccessPrefix = "Success -- ";
const std::string kErrorPrefix = "Failed -- Error converting to console app: ";
const std::array<std::string, 6> kFixedOutcomes = {
    "Failed -- File is not an executable file.",
    "Failed -- File is 16-bit MSDOS EXE file.",
    "Failed -- Not correct file type.",
    "Failed -- File is unknown 32-bit NT executable file.",
    "Failed -- Already a console app",
    "Success -- Converted file to console app.",
};
constexpr int64_t kSubsystemFromNewHeader = 92;

std::string m_strPath;  // this process's temporary file

[[noreturn]] void Fail(const std::string& xstrWhat, const std::string& xstrOutcome) {
    std::fprintf(stderr, "varnox_fuzz: %s; outcome \"%s\"\n", xstrWhat.c_str(),
                 xstrOutcome.c_str());
    std::abort();
}

void RemoveTemporaryFile() {
    ::unlink(m_strPath.c_str());
}

void CreateTemporaryFile() {
    const char* strFolder = std::getenv("TMPDIR");
    m_strPath = std::string(strFolder != nullptr && *strFolder != '\0' ? strFolder : "/tmp") +
                "/varnox_fuzz_XXXXXX";
    const int intFd = ::mkstemp(m_strPath.data());
    if (intFd < 0) Fail("cannot create the temporary file " + m_strPath, "");
    ::close(intFd);
    std::atexit(RemoveTemporaryFile);
}

// Replaces the file's content with the input, as an ordinary write would.
void WriteInput(const uint8_t* xbytData, size_t xlngSize) {
    const int intFd = ::open(m_strPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (intFd < 0) Fail("cannot rewrite the temporary file", "");
    while (xlngSize > 0) {
        const ssize_t lngWritten = ::write(intFd, xbytData, xlngSize);
        if (lngWritten < 0 && errno == EINTR) continue;
        if (lngWritten <= 0) Fail("cannot write the input to the temporary file", "");
        xbytData += lngWritten;
        xlngSize -= static_cast<size_t>(lngWritten);
    }
    ::close(intFd);
}

Bytes ReadFile(const std::string& xstrOutcome) {
    const int intFd = ::open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (intFd < 0) Fail("cannot read the file back", xstrOutcome);
    Bytes bytFile;
    uint8_t bytBuffer[4096];
    for (;;) {
        const ssize_t lngRead = ::read(intFd, bytBuffer, sizeof bytBuffer);
        if (lngRead < 0 && errno == EINTR) continue;
        if (lngRead < 0) Fail("cannot read the file back", xstrOutcome);
        if (lngRead == 0) break;
        bytFile.insert(bytFile.end(), bytBuffer, bytBuffer + lngRead);
    }
    ::close(intFd);
    return bytFile;
}

bool IsOutcomeText(const std::string& xstrOutcome) {
    return xstrOutcome.starts_with(kErrorPrefix) ||
           std::find(kFixedOutcomes.begin(), kFixedOutcomes.end(), xstrOutcome) !=
               kFixedOutcomes.end();
}

// L + 92 of the input, L read as the header tests read it (zero past the end).
int64_t SubsystemOffset(const uint8_t* xbytData, size_t xlngSize) {
    uint32_t lngRaw = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t bytValue = 60 + i < xlngSize ? xbytData[60 + i] : 0;
        lngRaw |= static_cast<uint32_t>(bytValue) << (8 * i);
    }
    return static_cast<int64_t>(static_cast<int32_t>(lngRaw)) + kSubsystemFromNewHeader;
}

void CheckFile(const uint8_t* xbytData, size_t xlngSize, const Bytes& xbytAfter,
               const std::string& xstrOutcome) {
    if (xbytAfter.size() != xlngSize) {
        Fail("length changed from " + std::to_string(xlngSize) + " to " +
                 std::to_string(xbytAfter.size()),
             xstrOutcome);
    }
    const bool blnSuccess = xstrOutcome.starts_with(kSuccessPrefix);
    const int64_t lngField = SubsystemOffset(xbytData, xlngSize);
    for (size_t i = 0; i < xlngSize; ++i) {
        const auto lngAt = static_cast<int64_t>(i);
        const bool blnField = blnSuccess && (lngAt == lngField || lngAt == lngField + 1);
        if (!blnField && xbytAfter[i] != xbytData[i]) {
            Fail("byte " + std::to_string(i) + " changed", xstrOutcome);
        }
    }
    if (!blnSuccess) return;
    if (lngField < 0 || lngField + 1 >= static_cast<int64_t>(xlngSize)) {
        Fail("success, but the file does not hold L + 92 and L + 93", xstrOutcome);
    }
    if (xbytAfter[lngField] != 0x03 || xbytAfter[lngField + 1] != 0x00) {
        Fail("success, but L + 92 and L + 93 do not hold 03 00", xstrOutcome);
    }
}

// The options for one run, from the input's last byte: the subsystem (one of
// the defined values), a version or none, --checksum, --force, --dry-run.
struct Choice {
    uint16_t intSubsystem = 0;
    bool blnVersion = false;
    uint16_t intMajor = 0;
    uint16_t intMinor = 0;
    bool blnChecksum = false;
    bool blnForce = false;
    bool blnDryRun = false;
    std::vector<std::string> strArgs;
};

Choice ChoiceOf(const uint8_t* xbytData, size_t xlngSize) {
    const uint8_t bytControl = xlngSize > 0 ? xbytData[xlngSize - 1] : 0;
    const std::vector<uint16_t> intValues = modPeImage::SubsystemValues();
    Choice udtChoice;
    udtChoice.intSubsystem = intValues[bytControl % intValues.size()];
    udtChoice.blnVersion = (bytControl & 0x10) != 0;
    udtChoice.intMajor = static_cast<uint16_t>(bytControl >> 5);
    udtChoice.intMinor = static_cast<uint16_t>(bytControl & 3);
    udtChoice.blnChecksum = (bytControl & 0x20) != 0;
    udtChoice.blnForce = (bytControl & 0x40) != 0;
    udtChoice.blnDryRun = (bytControl & 0x88) == 0x88;
    std::string strValue = std::to_string(udtChoice.intSubsystem);
    if (udtChoice.blnVersion)
        strValue +=
            ":" + std::to_string(udtChoice.intMajor) + "." + std::to_string(udtChoice.intMinor);
    udtChoice.strArgs = {"--subsystem", strValue};
    if (udtChoice.blnChecksum) udtChoice.strArgs.push_back("--checksum");
    if (udtChoice.blnForce) udtChoice.strArgs.push_back("--force");
    if (udtChoice.blnDryRun) udtChoice.strArgs.push_back("--dry-run");
    udtChoice.strArgs.push_back(m_strPath);
    return udtChoice;
}

// Runs the options form with its report lines sent nowhere. Sanitizer
// reports go to a copy of standard error made at the start, so a finding
// inside the run is still shown.
int RunOptionsQuietly(const std::vector<std::string>& xstrArgs) {
    static const int intNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    static const int intOut = ::dup(1);
    static const int intErr = ::dup(2);
    static const bool blnReportsKept = [] {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(intErr)));
        return true;
    }();
    (void)blnReportsKept;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(intNull, 1);
    ::dup2(intNull, 2);
    const int intStatus = modVarnoxOptions::Run(xstrArgs);
    ::dup2(intOut, 1);
    ::dup2(intErr, 2);
    return intStatus;
}

uint32_t WordAt(const Bytes& xbytFile, int64_t xlngAt, int xintWidth) {
    uint32_t lngValue = 0;
    for (int i = xintWidth - 1; i >= 0; --i) lngValue = lngValue << 8 | xbytFile[xlngAt + i];
    return lngValue;
}

// After the options form: exit status 0 or 1 (the arguments are always
// valid); the length kept; nothing changed on failure or in a dry run; on
// success only Subsystem, the subsystem version (when given) and CheckSum
// (with --checksum) changed, holding what was asked, the CheckSum that of the
// file as it now is.
void CheckOptionsForm(const uint8_t* xbytData, size_t xlngSize) {
    WriteInput(xbytData, xlngSize);
    const Choice udtChoice = ChoiceOf(xbytData, xlngSize);
    const int intStatus = RunOptionsQuietly(udtChoice.strArgs);
    const std::string strStatus = "options form, exit status " + std::to_string(intStatus);
    if (intStatus != 0 && intStatus != 1) Fail("exit status not 0 or 1", strStatus);
    const Bytes bytAfter = ReadFile(strStatus);
    if (bytAfter.size() != xlngSize) Fail("length changed", strStatus);
    const bool blnWrote = intStatus == 0 && !udtChoice.blnDryRun;
    const int64_t lngO = blnWrote ? SubsystemOffset(xbytData, xlngSize) - 92 + 24 : -1;
    const auto allowed = [&](int64_t xlngAt) {
        const int64_t lngField = xlngAt - lngO;
        return (lngField >= 68 && lngField < 70) ||
               (udtChoice.blnVersion && lngField >= 48 && lngField < 52) ||
               (udtChoice.blnChecksum && lngField >= 64 && lngField < 68);
    };
    for (size_t i = 0; i < xlngSize; ++i) {
        if (bytAfter[i] != xbytData[i] && (!blnWrote || !allowed(static_cast<int64_t>(i))))
            Fail("byte " + std::to_string(i) + " changed", strStatus);
    }
    if (!blnWrote) return;
    if (WordAt(bytAfter, lngO + 68, 2) != udtChoice.intSubsystem)
        Fail("Subsystem not set", strStatus);
    if (udtChoice.blnVersion && (WordAt(bytAfter, lngO + 48, 2) != udtChoice.intMajor ||
                                 WordAt(bytAfter, lngO + 50, 2) != udtChoice.intMinor))
        Fail("subsystem version not set", strStatus);
    if (udtChoice.blnChecksum &&
        WordAt(bytAfter, lngO + 64, 4) !=
            modPeImage::ChecksumOf(bytAfter.data(), static_cast<int64_t>(xlngSize), lngO + 64))
        Fail("CheckSum is not the file's checksum", strStatus);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CreateTemporaryFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* xbytData, size_t xlngSize) {
    WriteInput(xbytData, xlngSize);
    const std::string strOutcome = modVarnox::ConvertToConsole(m_strPath);
    if (!IsOutcomeText(strOutcome)) Fail("not an outcome text", strOutcome);
    CheckFile(xbytData, xlngSize, ReadFile(strOutcome), strOutcome);
    CheckOptionsForm(xbytData, xlngSize);
    return 0;
}
