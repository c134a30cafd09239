// The real native Varnox program: its command-line tail, its one box (a line on
// standard output or standard error), its exit status and what it does to the
// files; and a real windowed executable from the mingw linker, read back with
// the mingw objdump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PeSamples.h"
#include "VarnoxTestSupport.h"

namespace {

using namespace varnox_test;
namespace fs = std::filesystem;

// Path of the program under test, set by the build through a macro; each run starts it as a child
// process.
const std::string kVarnox = VARNOX_BIN;
// Also the switch in ShowsOneBoxAndSetsExitStatus: a case whose strText equals this expects the
// Subsystem byte to change, while other texts expect an untouched file. It must stay above
// kFrontEndCases, which copies it during static initialization.
const std::string kConverted = "Success -- Converted file to console app.";

// kLockedWindowed gets the same file as kWindowed from CreateFixture; the test body adds the lock
// afterwards.
enum class Fixture { kNone, kWindowed, kConsole, kFolder, kLockedWindowed, kReadOnlyWindowed };
enum class Stream { kOut, kErr };

struct FrontEndCase {
    const char* strName;
    std::vector<std::string> strArgs;
    const char* strFile;  // created in the working folder, relative to it
    Fixture enuFixture;
    Stream enuStream;  // where the box's line goes
    // Without the "Varnox: " prefix and the newline, which the test adds.
    std::string strText;
    int intExitStatus;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of a raw dump of the struct.
void PrintTo(const FrontEndCase& xudtCase, std::ostream* xudtOut) {
    *xudtOut << xudtCase.strName;
}

// Holds an advisory lock on a file for as long as the object lives.
class FileLock {
  public:
    // Read access is enough for flock. A failed open leaves -1 here, which makes flock fail too,
    // so the one expectation reports both.
    explicit FileLock(const std::string& xstrPath) : m_intFd(::open(xstrPath.c_str(), O_RDONLY)) {
        EXPECT_EQ(::flock(m_intFd, LOCK_EX), 0);
    }
    // Closing the descriptor gives up the lock, so no explicit unlock is needed.
    ~FileLock() { ::close(m_intFd); }

  private:
    int m_intFd;
};

// GoogleTest builds a new fixture object for each case, so no case sees another's files.
class FrontEndTest : public ::testing::TestWithParam<FrontEndCase> {
  protected:
    // Creates the case's file; returns its bytes (empty for a folder or none).
    Bytes CreateFixture(const FrontEndCase& xudtCase) {
        if (xudtCase.enuFixture == Fixture::kNone) return Bytes();
        const fs::path udtPath = m_udtDir / xudtCase.strFile;
        // Needed for "my.dir/prog"; for a plain name the parent is the scratch folder, which
        // already exists, and the call does nothing.
        fs::create_directories(udtPath.parent_path());
        if (xudtCase.enuFixture == Fixture::kFolder) {
            fs::create_directory(udtPath);
            return Bytes();
        }
        const uint16_t intSubsystem = xudtCase.enuFixture == Fixture::kConsole ? 3 : 2;
        const Bytes bytFile = BuildHeader({.intSubsystem = intSubsystem});
        WriteBytes(udtPath, bytFile);
        // Only after the write, since mode 0444 would keep an ordinary user from opening the file
        // for writing.
        if (xudtCase.enuFixture == Fixture::kReadOnlyWindowed)
            fs::permissions(udtPath, fs::perms(0444));
        return bytFile;
    }

    // Serves as the program's working folder too, so relative names in strArgs resolve here.
    ScratchDir m_udtDir;
};

TEST_P(FrontEndTest, ShowsOneBoxAndSetsExitStatus) {
    const FrontEndCase& udtCase = GetParam();
    const Bytes bytBefore = CreateFixture(udtCase);
    // Declared outside the if so that the lock outlives that block and is still held while the
    // program runs. Being advisory, it does not hinder the read at the end.
    std::unique_ptr<FileLock> udtLock;
    if (udtCase.enuFixture == Fixture::kLockedWindowed) {
        udtLock = std::make_unique<FileLock>(m_udtDir / udtCase.strFile);
    }
    const RunResult udtRun = RunProgram(kVarnox, udtCase.strArgs, m_udtDir.Path());
    const std::string strLine = "Varnox: " + udtCase.strText + "\n";
    // Both streams are compared whole, so a line on the wrong stream or an extra line fails the
    // case.
    EXPECT_EQ(udtRun.strOut, udtCase.enuStream == Stream::kOut ? strLine : "");
    EXPECT_EQ(udtRun.strErr, udtCase.enuStream == Stream::kErr ? strLine : "");
    EXPECT_EQ(udtRun.intExitStatus, udtCase.intExitStatus);
    // No file was written for kNone and kFolder, so there is nothing to compare.
    if (bytBefore.empty()) return;
    Bytes bytExpected = bytBefore;
    // BuildHeader's default puts the PE header at 128, and Subsystem lies 92 bytes further: 128 +
    // 92 = 220. The field is little-endian, so going from 2 to 3 alters this low byte alone.
    if (udtCase.strText == kConverted) bytExpected[220] = 3;
    EXPECT_EQ(ReadBytes(m_udtDir / udtCase.strFile), bytExpected);
}

// The arguments are joined by single spaces into one tail, and ".EXE" is appended when it holds no
// dot: {"my", "prog"} becomes "my prog.EXE", while "my.dir/prog" stays as it is because of the
// folder's dot. In these cases a missing name or file is reported on standard error, and a
// "Failed" verdict on standard output, both with status 1.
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

// The names become part of the test names, so each strName must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Tails, FrontEndTest, ::testing::ValuesIn(kFrontEndCases),
                         [](const auto& xudtInfo) { return std::string(xudtInfo.param.strName); });

// "Subsystem" and "CheckSum" as the mingw objdump prints them.
struct PeFields {
    // Kept as printed, in hexadecimal without a prefix, such as "00000002"; empty when no such
    // line was found.
    std::string strSubsystem;
    std::string strCheckSum;
};

// objdump runs in "/", so the path has to be absolute.
PeFields ReadPeFields(const std::string& xstrPath) {
    const RunResult udtRun = RunProgram(MINGW_OBJDUMP, {"-p", xstrPath}, "/");
    EXPECT_EQ(udtRun.intExitStatus, 0) << udtRun.strErr;
    PeFields udtFields;
    std::istringstream udtLines(udtRun.strOut);
    for (std::string strLine; std::getline(udtLines, strLine);) {
        // Splitting at white space takes the first two words and drops the rest. A line with fewer
        // words leaves strValue empty, and a repeated key would overwrite the earlier value.
        std::istringstream udtWords(strLine);
        std::string strKey, strValue;
        udtWords >> strKey >> strValue;
        if (strKey == "Subsystem") udtFields.strSubsystem = strValue;
        if (strKey == "CheckSum") udtFields.strCheckSum = strValue;
    }
    return udtFields;
}

// The mingw linker writes the file's PE checksum into CheckSum. The
// conversion keeps that value as it stood: neither cleared nor recomputed, so
// afterwards it is the windowed file's checksum, no longer the file's own.
TEST(RealExecutable, WindowedSampleBecomesConsoleOnceWithCheckSumKept) {
    ScratchDir udtDir;
    const std::string strPath = udtDir / "sample.exe";
    // Works on a copy, because the conversion changes the file in place and the built sample must
    // stay windowed.
    fs::copy_file(WINDOWED_SAMPLE, strPath);
    const PeFields udtBefore = ReadPeFields(strPath);
    ASSERT_EQ(udtBefore.strSubsystem, "00000002");
    const uint32_t lngLinked = PefileChecksums({strPath}).at(strPath);
    // With a CheckSum of 0, a kept value could not be told from a cleared one.
    ASSERT_NE(lngLinked, 0u);
    ASSERT_EQ(std::stoul(udtBefore.strCheckSum, nullptr, 16), lngLinked)
        << "the linker's CheckSum is the file's checksum";
    const Bytes bytBefore = ReadBytes(strPath);

    const RunResult udtFirst = RunProgram(kVarnox, {"sample.exe"}, udtDir.Path());
    EXPECT_EQ(udtFirst.strOut, "Varnox: " + kConverted + "\n");
    EXPECT_EQ(udtFirst.intExitStatus, 0);
    const PeFields udtAfter = ReadPeFields(strPath);
    EXPECT_EQ(udtAfter.strSubsystem, "00000003");
    EXPECT_EQ(udtAfter.strCheckSum, udtBefore.strCheckSum);
    EXPECT_NE(PefileChecksums({strPath}).at(strPath), lngLinked)
        << "the converted file's own checksum differs from the kept one";
    Bytes bytExpected = bytBefore;
    // Bytes 60 and 61 are the low half of e_lfanew, so this holds for a PE header below 65536:
    // 0x80 and 0x00 would give 128, and the byte at 220.
    bytExpected.at((bytBefore.at(60) | bytBefore.at(61) << 8) + 92) = 3;
    EXPECT_EQ(ReadBytes(strPath), bytExpected);

    // A second run must refuse the file and leave it exactly as the first run did.
    const RunResult udtSecond = RunProgram(kVarnox, {"sample.exe"}, udtDir.Path());
    EXPECT_EQ(udtSecond.strOut, "Varnox: Failed -- Already a console app\n");
    EXPECT_EQ(udtSecond.intExitStatus, 1);
    EXPECT_EQ(ReadBytes(strPath), bytExpected);
}

}  // namespace
