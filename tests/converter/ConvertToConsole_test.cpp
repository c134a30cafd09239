// ConvertToConsole on small files built here, through the real file
// operations: each case checks the outcome text and that the file's bytes are
// unchanged, apart from the Subsystem field (L + 92, L + 93) after a success.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "VarnoxTestSupport.h"
#include "modVarnox.h"

namespace {

using namespace varnox_test;

enum class Outcome {
    kNotFound,
    kNotExecutable,
    kDos16,
    kNotCorrectType,
    kUnknownNt,
    kAlreadyConsole,
    kConverted,
    kWriteError
};

// What the path names when ConvertToConsole runs.
enum class Setting {
    kFile,          // the header image, writable
    kReadOnly,      // the header image, which the caller may read but not write
    kNoOwnerWrite,  // the header image with mode 0444, converted by this process, root or not
    kWriteLimit,    // the header image, with writes past offset 200 refused (RLIMIT_FSIZE)
    kMissing,       // nothing
    kDirectory,     // a folder
};

struct HeaderCase {
    const char* strName;
    HeaderImage udtImage;
    Outcome enuOutcome;
    Setting enuSetting = Setting::kFile;
};

void PrintTo(const HeaderCase& xudtCase, std::ostream* xudtOut) {
    *xudtOut << xudtCase.strName;
}

constexpr rlim_t kWriteLimit = 200;  // below L + 92 = 220 of the default image
constexpr uid_t kNobody = 65534;

std::string ExpectedText(Outcome xenuOutcome, const std::string& xstrPath) {
    switch (xenuOutcome) {
        case Outcome::kNotFound:
            return "Failed -- The file, " + xstrPath + ", does not exist!";
        case Outcome::kNotExecutable:
            return "Failed -- File is not an executable file.";
        case Outcome::kDos16:
            return "Failed -- File is 16-bit MSDOS EXE file.";
        case Outcome::kNotCorrectType:
            return "Failed -- Not correct file type.";
        case Outcome::kUnknownNt:
            return "Failed -- File is unknown 32-bit NT executable file.";
        case Outcome::kAlreadyConsole:
            return "Failed -- Already a console app";
        case Outcome::kConverted:
            return "Success -- Converted file to console app.";
        case Outcome::kWriteError:
            return std::string("Failed -- Error converting to console app: ") +
                   std::strerror(EFBIG);
    }
    return std::string();
}

// Root opens any file for writing whatever its mode bits say, so the child
// that must not write gives up root for the unprivileged user first.
bool BecomeUnprivileged() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

bool LimitWrites() {
    ::signal(SIGXFSZ, SIG_IGN);  // a refused write then fails with EFBIG
    struct rlimit udtLimit {};
    if (::getrlimit(RLIMIT_FSIZE, &udtLimit) != 0) return false;
    udtLimit.rlim_cur = kWriteLimit;
    return ::setrlimit(RLIMIT_FSIZE, &udtLimit) == 0;
}

// Runs ConvertToConsole in a child process whose rights or limits are changed
// as the setting asks, and hands its text back through a pipe.
std::string ConvertInChild(const std::string& xstrPath, Setting xenuSetting) {
    int intPipe[2];
    if (::pipe(intPipe) != 0) return "pipe failed";
    const pid_t lngChild = ::fork();
    if (lngChild == 0) {
        ::close(intPipe[0]);
        const bool blnReady =
            xenuSetting == Setting::kReadOnly ? BecomeUnprivileged() : LimitWrites();
        const std::string strText =
            blnReady ? modVarnox::ConvertToConsole(xstrPath) : "child set-up failed";
        const bool blnSent = ::write(intPipe[1], strText.data(), strText.size()) ==
                             static_cast<ssize_t>(strText.size());
        _exit(blnSent ? 0 : 1);
    }
    ::close(intPipe[1]);
    std::string strText;
    char chrBuffer[256];
    for (ssize_t n; (n = ::read(intPipe[0], chrBuffer, sizeof chrBuffer)) > 0;)
        strText.append(chrBuffer, n);
    ::close(intPipe[0]);
    int intStatus = 0;
    ::waitpid(lngChild, &intStatus, 0);
    EXPECT_TRUE(WIFEXITED(intStatus) && WEXITSTATUS(intStatus) == 0)
        << "child status " << intStatus;
    return strText;
}

class ConvertToConsoleTest : public ::testing::TestWithParam<HeaderCase> {
  protected:
    ScratchDir m_udtDir;
};

// A path that names no file or a folder: the not-found text with the path as
// passed (trailing spaces kept), and nothing is created or changed.
void ExpectNotFound(const HeaderCase& xudtCase, const ScratchDir& xudtDir) {
    namespace fs = std::filesystem;
    const bool blnFolder = xudtCase.enuSetting == Setting::kDirectory;
    const std::string strPath = blnFolder ? xudtDir / "folder.exe" : xudtDir / "gone.exe  ";
    if (blnFolder) fs::create_directory(strPath);
    EXPECT_EQ(modVarnox::ConvertToConsole(strPath), ExpectedText(xudtCase.enuOutcome, strPath));
    EXPECT_EQ(fs::exists(strPath), blnFolder);
    if (blnFolder) {
        EXPECT_TRUE(fs::is_empty(strPath));
    }
}

TEST_P(ConvertToConsoleTest, GivesOutcomeAndChangesOnlyTheSubsystemField) {
    const HeaderCase& udtCase = GetParam();
    if (udtCase.enuSetting == Setting::kMissing || udtCase.enuSetting == Setting::kDirectory) {
        ExpectNotFound(udtCase, m_udtDir);
        return;
    }
    const std::string strPath = m_udtDir / "prog.exe";
    const Bytes bytBefore = BuildHeader(udtCase.udtImage);
    WriteBytes(strPath, bytBefore);
    if (udtCase.enuSetting == Setting::kReadOnly || udtCase.enuSetting == Setting::kNoOwnerWrite) {
        ASSERT_EQ(::chmod(m_udtDir.Path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(strPath.c_str(), 0444), 0);
    }
    const bool blnHere =
        udtCase.enuSetting == Setting::kFile || udtCase.enuSetting == Setting::kNoOwnerWrite;
    const std::string strText = blnHere ? modVarnox::ConvertToConsole(strPath)
                                        : ConvertInChild(strPath, udtCase.enuSetting);
    EXPECT_EQ(strText, ExpectedText(udtCase.enuOutcome, strPath));

    Bytes bytExpected = bytBefore;
    if (udtCase.enuOutcome == Outcome::kConverted) {
        bytExpected.at(udtCase.udtImage.lngNewHeader + 92) = 0x03;
        bytExpected.at(udtCase.udtImage.lngNewHeader + 93) = 0x00;
    }
    EXPECT_EQ(ReadBytes(strPath), bytExpected);
}

// The default image: "MZ", e_lfarlc 64, "PE\0\0" at L = 128, Subsystem 2 at
// 220, 1024 bytes long.
const HeaderCase kCases[] = {
    {"Windowed", {}, Outcome::kConverted},
    {"EmptyFile", {.lngSize = 0}, Outcome::kNotExecutable},
    {"LowerCaseMz", {.bytMagic = {'m', 'z'}}, Outcome::kNotExecutable},
    {"OldDosRelocTable28", {.intRelocTable = 28}, Outcome::kDos16},
    {"RelocTable63", {.intRelocTable = 63}, Outcome::kDos16},
    {"NeHeader", {.bytSignature = {'N', 'E', 0, 0}}, Outcome::kNotCorrectType},
    {"NewHeaderNegative", {.lngNewHeader = -4}, Outcome::kNotCorrectType},
    {"NewHeaderMostNegative", {.lngNewHeader = INT32_MIN}, Outcome::kNotCorrectType},
    {"NewHeaderZeroFindsMz", {.lngNewHeader = 0}, Outcome::kNotCorrectType},
    {"NewHeader511", {.lngNewHeader = 511}, Outcome::kNotCorrectType},
    {"NewHeaderBeyondWindow", {.lngNewHeader = 600}, Outcome::kNotCorrectType},
    {"NewHeaderTopOfRange", {.lngNewHeader = INT32_MAX}, Outcome::kNotCorrectType},
    {"NewHeaderTopOfRangeLessTwo", {.lngNewHeader = INT32_MAX - 2}, Outcome::kNotCorrectType},
    {"NewHeader510", {.lngNewHeader = 510}, Outcome::kUnknownNt},
    {"NewHeader509", {.lngNewHeader = 509}, Outcome::kUnknownNt},
    {"NewHeader508", {.lngNewHeader = 508}, Outcome::kConverted},
    {"SignatureNotFollowedByZeros", {.bytSignature = {'P', 'E', 0, 1}}, Outcome::kUnknownNt},
    {"AlreadyConsole", {.intSubsystem = 3}, Outcome::kAlreadyConsole},
    {"HighByteSetStillConsole", {.intSubsystem = 0x0103}, Outcome::kAlreadyConsole},
    {"HighByteSetRewrittenWhole", {.intSubsystem = 0x0102}, Outcome::kConverted},
    {"Console419InWindow", {.lngNewHeader = 419, .intSubsystem = 3}, Outcome::kAlreadyConsole},
    {"Console420BeyondWindow", {.lngNewHeader = 420, .intSubsystem = 3}, Outcome::kConverted},
    {"ShortFile", {.lngSize = 300}, Outcome::kConverted},
    {"ShortFileZerosPassSignature", {.lngSize = 130}, Outcome::kUnknownNt},
    {"EndsInsideSubsystem", {.lngSize = 221}, Outcome::kUnknownNt},
    {"EndsRightAfterSubsystem", {.lngSize = 222}, Outcome::kConverted},
    {"SubsystemBeyondWindowAndFile", {.lngSize = 540, .lngNewHeader = 450}, Outcome::kUnknownNt},
    {"ReadOnlyFile", {}, Outcome::kNotExecutable, Setting::kReadOnly},
    // Root could open it for writing; a file without owner write permission
    // is read-only all the same.
    {"ReadOnlyFileEvenForRoot", {}, Outcome::kNotExecutable, Setting::kNoOwnerWrite},
    {"WriteRefused", {}, Outcome::kWriteError, Setting::kWriteLimit},
    {"MissingFile", {}, Outcome::kNotFound, Setting::kMissing},
    {"Directory", {}, Outcome::kNotFound, Setting::kDirectory},
};

INSTANTIATE_TEST_SUITE_P(Headers, ConvertToConsoleTest, ::testing::ValuesIn(kCases),
                         [](const auto& xudtInfo) { return std::string(xudtInfo.param.strName); });

}  // namespace
