// libFuzzer target for ConvertToConsole. Each input becomes the whole content
// of one temporary file (one per process, rewritten for every input), which
// ConvertToConsole tests and may patch through the real POSIX file operations.
// After each run:
//   - the outcome is exactly one of the outcome texts; the description after
//     "Failed -- Error converting to console app: " may be anything, and the
//     not-found text counts as a fault, for the file always exists;
//   - the file keeps its length;
//   - it differs from the input at most in the two bytes at L + 92 and L + 93
//     (L the signed 32-bit value at offset 60), only when the outcome begins
//     "Success -- ", and then those two bytes are 0x03, 0x00.
// Any breach prints what broke and aborts, which libFuzzer reports as a crash.
#include <fcntl.h>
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

#include "modVarnox.h"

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
    return 0;
}
