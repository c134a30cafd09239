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

#include "modVarnox.h"
#include "varnox_test_support.h"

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
    const char* name;
    HeaderImage image;
    Outcome outcome;
    Setting setting = Setting::kFile;
};

void PrintTo(const HeaderCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

constexpr rlim_t kWriteLimit = 200;  // below L + 92 = 220 of the default image
constexpr uid_t kNobody = 65534;

std::string ExpectedText(Outcome outcome, const std::string& path) {
    switch (outcome) {
        case Outcome::kNotFound:
            return "Failed -- The file, " + path + ", does not exist!";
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
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    limit.rlim_cur = kWriteLimit;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Runs ConvertToConsole in a child process whose rights or limits are changed
// as the setting asks, and hands its text back through a pipe.
std::string ConvertInChild(const std::string& path, Setting setting) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const bool ready = setting == Setting::kReadOnly ? BecomeUnprivileged() : LimitWrites();
        const std::string text = ready ? modVarnox::ConvertToConsole(path) : "child set-up failed";
        const bool sent =
            ::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return text;
}

class ConvertToConsoleTest : public ::testing::TestWithParam<HeaderCase> {
  protected:
    ScratchDir dir_;
};

// A path that names no file or a folder: the not-found text with the path as
// passed (trailing spaces kept), and nothing is created or changed.
void ExpectNotFound(const HeaderCase& testCase, const ScratchDir& dir) {
    namespace fs = std::filesystem;
    const bool folder = testCase.setting == Setting::kDirectory;
    const std::string path = folder ? dir / "folder.exe" : dir / "gone.exe  ";
    if (folder) fs::create_directory(path);
    EXPECT_EQ(modVarnox::ConvertToConsole(path), ExpectedText(testCase.outcome, path));
    EXPECT_EQ(fs::exists(path), folder);
    if (folder) {
        EXPECT_TRUE(fs::is_empty(path));
    }
}

TEST_P(ConvertToConsoleTest, GivesOutcomeAndChangesOnlyTheSubsystemField) {
    const HeaderCase& testCase = GetParam();
    if (testCase.setting == Setting::kMissing || testCase.setting == Setting::kDirectory) {
        ExpectNotFound(testCase, dir_);
        return;
    }
    const std::string path = dir_ / "prog.exe";
    const Bytes before = BuildHeader(testCase.image);
    WriteBytes(path, before);
    if (testCase.setting == Setting::kReadOnly || testCase.setting == Setting::kNoOwnerWrite) {
        ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
    const bool here =
        testCase.setting == Setting::kFile || testCase.setting == Setting::kNoOwnerWrite;
    const std::string text =
        here ? modVarnox::ConvertToConsole(path) : ConvertInChild(path, testCase.setting);
    EXPECT_EQ(text, ExpectedText(testCase.outcome, path));

    Bytes expected = before;
    if (testCase.outcome == Outcome::kConverted) {
        expected.at(testCase.image.newHeader + 92) = 0x03;
        expected.at(testCase.image.newHeader + 93) = 0x00;
    }
    EXPECT_EQ(ReadBytes(path), expected);
}

// The default image: "MZ", e_lfarlc 64, "PE\0\0" at L = 128, Subsystem 2 at
// 220, 1024 bytes long.
const HeaderCase kCases[] = {
    {"Windowed", {}, Outcome::kConverted},
    {"EmptyFile", {.size = 0}, Outcome::kNotExecutable},
    {"LowerCaseMz", {.magic = {'m', 'z'}}, Outcome::kNotExecutable},
    {"OldDosRelocTable28", {.relocTable = 28}, Outcome::kDos16},
    {"RelocTable63", {.relocTable = 63}, Outcome::kDos16},
    {"NeHeader", {.signature = {'N', 'E', 0, 0}}, Outcome::kNotCorrectType},
    {"NewHeaderNegative", {.newHeader = -4}, Outcome::kNotCorrectType},
    {"NewHeaderMostNegative", {.newHeader = INT32_MIN}, Outcome::kNotCorrectType},
    {"NewHeaderZeroFindsMz", {.newHeader = 0}, Outcome::kNotCorrectType},
    {"NewHeader511", {.newHeader = 511}, Outcome::kNotCorrectType},
    {"NewHeaderBeyondWindow", {.newHeader = 600}, Outcome::kNotCorrectType},
    {"NewHeaderTopOfRange", {.newHeader = INT32_MAX}, Outcome::kNotCorrectType},
    {"NewHeaderTopOfRangeLessTwo", {.newHeader = INT32_MAX - 2}, Outcome::kNotCorrectType},
    {"NewHeader510", {.newHeader = 510}, Outcome::kUnknownNt},
    {"NewHeader509", {.newHeader = 509}, Outcome::kUnknownNt},
    {"NewHeader508", {.newHeader = 508}, Outcome::kConverted},
    {"SignatureNotFollowedByZeros", {.signature = {'P', 'E', 0, 1}}, Outcome::kUnknownNt},
    {"AlreadyConsole", {.subsystem = 3}, Outcome::kAlreadyConsole},
    {"HighByteSetStillConsole", {.subsystem = 0x0103}, Outcome::kAlreadyConsole},
    {"HighByteSetRewrittenWhole", {.subsystem = 0x0102}, Outcome::kConverted},
    {"Console419InWindow", {.newHeader = 419, .subsystem = 3}, Outcome::kAlreadyConsole},
    {"Console420BeyondWindow", {.newHeader = 420, .subsystem = 3}, Outcome::kConverted},
    {"ShortFile", {.size = 300}, Outcome::kConverted},
    {"ShortFileZerosPassSignature", {.size = 130}, Outcome::kUnknownNt},
    {"EndsInsideSubsystem", {.size = 221}, Outcome::kUnknownNt},
    {"EndsRightAfterSubsystem", {.size = 222}, Outcome::kConverted},
    {"SubsystemBeyondWindowAndFile", {.size = 540, .newHeader = 450}, Outcome::kUnknownNt},
    {"ReadOnlyFile", {}, Outcome::kNotExecutable, Setting::kReadOnly},
    // Root could open it for writing; a file without owner write permission
    // is read-only all the same.
    {"ReadOnlyFileEvenForRoot", {}, Outcome::kNotExecutable, Setting::kNoOwnerWrite},
    {"WriteRefused", {}, Outcome::kWriteError, Setting::kWriteLimit},
    {"MissingFile", {}, Outcome::kNotFound, Setting::kMissing},
    {"Directory", {}, Outcome::kNotFound, Setting::kDirectory},
};

INSTANTIATE_TEST_SUITE_P(Headers, ConvertToConsoleTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
