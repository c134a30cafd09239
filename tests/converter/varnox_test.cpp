// The real native Varnox program: its command-line tail, its one box (a line on
// standard output or standard error), its exit status and what it does to the
// files; and a real windowed executable from the mingw linker, read back with
// the mingw objdump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pe_samples.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace fs = std::filesystem;

const std::string kVarnox = VARNOX_BIN;
const std::string kConverted = "Success -- Converted file to console app.";

enum class Fixture { kNone, kWindowed, kConsole, kFolder, kLockedWindowed, kReadOnlyWindowed };
enum class Stream { kOut, kErr };

struct FrontEndCase {
    const char* name;
    std::vector<std::string> args;
    const char* file;  // created in the working folder, relative to it
    Fixture fixture;
    Stream stream;  // where the box's line goes
    std::string text;
    int exitStatus;
};

void PrintTo(const FrontEndCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

// Holds an advisory lock on a file for as long as the object lives.
class FileLock {
  public:
    explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~FileLock() { ::close(fd_); }

  private:
    int fd_;
};

class FrontEndTest : public ::testing::TestWithParam<FrontEndCase> {
  protected:
    // Creates the case's file; returns its bytes (empty for a folder or none).
    Bytes CreateFixture(const FrontEndCase& testCase) {
        if (testCase.fixture == Fixture::kNone) return Bytes();
        const fs::path path = dir_ / testCase.file;
        fs::create_directories(path.parent_path());
        if (testCase.fixture == Fixture::kFolder) {
            fs::create_directory(path);
            return Bytes();
        }
        const uint16_t subsystem = testCase.fixture == Fixture::kConsole ? 3 : 2;
        const Bytes file = BuildHeader({.subsystem = subsystem});
        WriteBytes(path, file);
        if (testCase.fixture == Fixture::kReadOnlyWindowed) fs::permissions(path, fs::perms(0444));
        return file;
    }

    ScratchDir dir_;
};

TEST_P(FrontEndTest, ShowsOneBoxAndSetsExitStatus) {
    const FrontEndCase& testCase = GetParam();
    const Bytes before = CreateFixture(testCase);
    std::unique_ptr<FileLock> lock;
    if (testCase.fixture == Fixture::kLockedWindowed) {
        lock = std::make_unique<FileLock>(dir_ / testCase.file);
    }
    const RunResult run = RunProgram(kVarnox, testCase.args, dir_.Path());
    const std::string line = "Varnox: " + testCase.text + "\n";
    EXPECT_EQ(run.out, testCase.stream == Stream::kOut ? line : "");
    EXPECT_EQ(run.err, testCase.stream == Stream::kErr ? line : "");
    EXPECT_EQ(run.exitStatus, testCase.exitStatus);
    if (before.empty()) return;
    Bytes expected = before;
    if (testCase.text == kConverted) expected[220] = 3;
    EXPECT_EQ(ReadBytes(dir_ / testCase.file), expected);
}

const FrontEndCase kFrontEndCases[] = {
    {"NoTail",
     {},
     "",
     Fixture::kNone,
     Stream::kErr,
     "You must enter the name of an executable file.",
     1},
    {"SpacesOnly",
     {"   "},
     "",
     Fixture::kNone,
     Stream::kErr,
     "You must enter the name of an executable file.",
     1},
    {"TabIsNoSpace",
     {"\t"},
     "",
     Fixture::kNone,
     Stream::kErr,
     "The file, \t.EXE, does not exist.",
     1},
    {"AppendsExe", {"prog"}, "prog.EXE", Fixture::kWindowed, Stream::kOut, kConverted, 0},
    {"MissingNamesAppendedExe",
     {"prog"},
     "",
     Fixture::kNone,
     Stream::kErr,
     "The file, prog.EXE, does not exist.",
     1},
    {"DotInFolderName",
     {"my.dir/prog"},
     "my.dir/prog",
     Fixture::kWindowed,
     Stream::kOut,
     kConverted,
     0},
    {"TrailingSpacesKeptBeforeExe",
     {"prog  "},
     "prog  .EXE",
     Fixture::kWindowed,
     Stream::kOut,
     kConverted,
     0},
    {"BoxTrimsOuterSpacesOnly",
     {" gone  "},
     "",
     Fixture::kNone,
     Stream::kErr,
     "The file, gone  .EXE, does not exist.",
     1},
    {"ArgumentsJoinedBySpaces",
     {"my", "prog"},
     "my prog.EXE",
     Fixture::kWindowed,
     Stream::kOut,
     kConverted,
     0},
    {"QuotesKept",
     {"\"prog.exe\""},
     "prog.exe",
     Fixture::kWindowed,
     Stream::kErr,
     "The file, \"prog.exe\", does not exist.",
     1},
    {"Directory",
     {"sub.d"},
     "sub.d",
     Fixture::kFolder,
     Stream::kErr,
     "The file, sub.d, does not exist.",
     1},
    {"LockedByAnotherProcess",
     {"prog.exe"},
     "prog.exe",
     Fixture::kLockedWindowed,
     Stream::kErr,
     "The file, prog.exe, does not exist.",
     1},
    {"FindsNameInAnyLetterCase",
     {"clock"},
     "Clock.exe",
     Fixture::kWindowed,
     Stream::kOut,
     kConverted,
     0},
    {"ReadOnlyEvenForRoot",
     {"prog.exe"},
     "prog.exe",
     Fixture::kReadOnlyWindowed,
     Stream::kOut,
     "Failed -- File is not an executable file.",
     1},
    {"FailureWithInformationIcon",
     {"prog.exe"},
     "prog.exe",
     Fixture::kConsole,
     Stream::kOut,
     "Failed -- Already a console app",
     1},
};

INSTANTIATE_TEST_SUITE_P(Tails, FrontEndTest, ::testing::ValuesIn(kFrontEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The mingw linker writes the file's PE checksum into CheckSum. The
// conversion keeps that value as it stood: neither cleared nor recomputed, so
// afterwards it is the windowed file's checksum, no longer the file's own.
TEST(RealExecutable, WindowedSampleBecomesConsoleOnceWithCheckSumKept) {
    ScratchDir dir;
    const std::string path = dir / "sample.exe";
    fs::copy_file(WINDOWED_SAMPLE, path);
    const ObjdumpView fieldsBefore = Objdump(path, MINGW_OBJDUMP);
    ASSERT_EQ(fieldsBefore.subsystem, 2u);
    const uint32_t linked = PefileChecksums({path}).at(path);
    ASSERT_NE(linked, 0u);
    ASSERT_EQ(fieldsBefore.checksum, linked) << "the linker's CheckSum is the file's checksum";
    const Bytes before = ReadBytes(path);

    const RunResult first = RunProgram(kVarnox, {"sample.exe"}, dir.Path());
    EXPECT_EQ(first.out, "Varnox: " + kConverted + "\n");
    EXPECT_EQ(first.exitStatus, 0);
    const ObjdumpView fieldsAfter = Objdump(path, MINGW_OBJDUMP);
    EXPECT_EQ(fieldsAfter.subsystem, 3u);
    EXPECT_EQ(fieldsAfter.checksum, fieldsBefore.checksum);
    EXPECT_NE(PefileChecksums({path}).at(path), linked)
        << "the converted file's own checksum differs from the kept one";
    Bytes expected = before;
    expected.at((before.at(60) | before.at(61) << 8) + 92) = 3;
    EXPECT_EQ(ReadBytes(path), expected);

    const RunResult second = RunProgram(kVarnox, {"sample.exe"}, dir.Path());
    EXPECT_EQ(second.out, "Varnox: Failed -- Already a console app\n");
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_EQ(ReadBytes(path), expected);
}

}  // namespace

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_.empty()) {
            ::unsetenv(name_.c_str());
        } else {
            ::setenv(name_.c_str(), old_.c_str(), 1);
        }
    }

  private:
    std::string name_;
    std::string old_;
};

// Letter case is ignored for any letter the locale knows, as the console
// backend ignores it: a name typed in small letters finds one in capitals
// with an umlaut.
TEST(LetterCase, ClassicFormFindsANameWithAnotherCaseOfAnyLetter) {
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    ScratchDir dir;
    WriteBytes(dir / "\xC3\x84RGER.EXE", BuildHeader({}));                        // ÄRGER.EXE
    const RunResult run = RunProgram(kVarnox, {"\xC3\xA4rger.exe"}, dir.Path());  // ärger.exe
    EXPECT_EQ(run.out, "Varnox: " + kConverted + "\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(SubsystemOf(ReadBytes(dir / "\xC3\x84RGER.EXE")), 3);
}

}  // namespace
