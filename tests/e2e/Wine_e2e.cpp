// The Windows builds: each dialogue run under Wine in a pseudo-terminal and
// then natively, with the same screen and log expected from both; and the
// converted executables' PE headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>

#include "Dialogues.h"

namespace e2e {
namespace {

// Wine starts its service processes at the first run in a fresh wineserver,
// and they keep that run's terminal open. A first run with no terminal makes
// them start here.
class WineServices : public testing::Environment {
  public:
    void SetUp() override {
        ASSERT_NE(std::getenv("WINEPREFIX"), nullptr) << "run the Wine tests through ctest";
        ASSERT_EQ(std::system("wine cmd /c exit </dev/null >/dev/null 2>&1"), 0);
    }
};
const auto* const kWineServices = testing::AddGlobalTestEnvironment(new WineServices);

struct DialogueCase {
    const char* strName;
    const char* strProgram;
    std::vector<std::string> strArgs;
    std::map<std::string, std::string> strFilesBefore;
    std::string strPrompt;
    std::vector<Step> udtSteps;
    const char* strLog;
    Outcome udtOutcome;
    friend void PrintTo(const DialogueCase& xudtCase, std::ostream* xos) {
        *xos << xudtCase.strName;
    }
};

class BothBuilds : public testing::TestWithParam<DialogueCase> {
  protected:
    // One run of the dialogue; returns its log.
    std::vector<std::string> RunOn(Build xintBuild) {
        const DialogueCase& udtCase = GetParam();
        SCOPED_TRACE(xintBuild == Build::Windows ? "Windows build under Wine" : "native build");
        ProgramRun objRun(xintBuild, udtCase.strProgram);
        for (const auto& [strName, strContent] : udtCase.strFilesBefore)
            WriteFile(objRun.Dir() / strName, strContent);
        objRun.Start(udtCase.strArgs);
        PtySession& objSession = objRun.Session();
        EXPECT_TRUE(RunDialogue(objSession, udtCase.strPrompt, udtCase.udtSteps));
        EXPECT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
        EXPECT_EQ(objSession.ScreenText(), udtCase.udtOutcome.strScreen);
        for (const Span& udtSpan : udtCase.udtOutcome.udtColours)
            EXPECT_TRUE(HasColours(objSession, udtSpan));
        EXPECT_EQ(objRun.LogLines(udtCase.strLog), AsRead(udtCase.udtOutcome.strLog));
        ExpectTerminalGivenBack(objSession, xintBuild);
        return objRun.LogLines(udtCase.strLog);
    }
};

TEST_P(BothBuilds, SameDialogueGivesTheSameScreenAndLog) {
    std::vector<std::string> strWindowsLog = RunOn(Build::Windows);
    std::vector<std::string> strNativeLog = RunOn(Build::Native);
    EXPECT_EQ(strWindowsLog, strNativeLog) << "the logs differ in more than the handle numbers";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BothBuilds,
    testing::Values(DialogueCase{"Ulmaro", "Ulmaro", {}, {}, "", {}, "Ulmaro.Log", UlmaroBanner()},
                    DialogueCase{"TobrinTypicalRun",
                                 "Tobrin",
                                 {"/DEBUG"},
                                 {},
                                 kYesNoPrompt,
                                 TobrinTypicalSteps("Ann Lee"),
                                 "Console.Log",
                                 TobrinTypical("Ann Lee")},
                    DialogueCase{"DravikFromFile",
                                 "Dravik",
                                 {"<", "in.txt"},
                                 {{"in.txt", "abc xyz\r\n"}},
                                 "",
                                 {},
                                 "Dravik.Log",
                                 DravikFromFile()}),
    [](const testing::TestParamInfo<DialogueCase>& xudtInfo) { return xudtInfo.param.strName; });

// Ctrl-C at a prompt, run after run. The program's control-handler routine
// may drop the last reference to the console object, so that restoring the
// console runs on the routine's thread: the process must not end before it
// has finished. Each run must give back modes, cursor, colours and title.
struct CtrlCCase {
    const char* strName;
    std::vector<Step> udtSteps;
    friend void PrintTo(const CtrlCCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

class WineCtrlC : public testing::TestWithParam<CtrlCCase> {};

TEST_P(WineCtrlC, GivesTheConsoleBackEveryTime) {
    for (int intRun = 1; intRun <= 20; ++intRun) {
        SCOPED_TRACE("run " + std::to_string(intRun));
        ProgramRun objRun(Build::Windows, "Tobrin");
        objRun.Start({"/DEBUG"});
        PtySession& objSession = objRun.Session();
        ASSERT_TRUE(RunDialogue(objSession, kYesNoPrompt, GetParam().udtSteps));
        ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
        std::vector<std::string> strLog = objRun.LogLines("Console.Log");
        ASSERT_FALSE(strLog.empty());
        EXPECT_EQ(strLog.back(), "Exit type: Hit Ctrl-C keys.");
        ExpectTerminalGivenBack(objSession, Build::Windows);
        EXPECT_TRUE(objSession.Cursor().blnVisible) << "the cursor is left hidden";
        // The title comes back last, after colours and cursor: Wine's console
        // sends it at once, and then only the default colours (SGR 0). That
        // reset may be missing when Wine's console ends before its next
        // write, so the title shows that the restore ran to its end.
        std::string strRaw = objSession.RawOutput();
        const std::string strReset = "\x1b[m";
        if (strRaw.size() >= strReset.size() &&
            strRaw.compare(strRaw.size() - strReset.size(), strReset.size(), strReset) == 0)
            strRaw.resize(strRaw.size() - strReset.size());
        const std::string strTitle = "\x1b]0;\x07";
        EXPECT_TRUE(strRaw.size() >= strTitle.size() &&
                    strRaw.compare(strRaw.size() - strTitle.size(), strTitle.size(), strTitle) == 0)
            << "the restore did not reach the title\n"
            << objSession.Dump();
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, WineCtrlC,
    testing::Values(CtrlCCase{"AtYesNo", {Press("\x03")}},
                    CtrlCCase{"AtName", {Press("y", kNamePrompt), Press("\x03")}}),
    [](const testing::TestParamInfo<CtrlCCase>& xudtInfo) { return xudtInfo.param.strName; });

// Keys typed faster than the program polls: DEL right after letters still
// takes one letter back, and the letters after it count.
TEST(WineFastTyping, BackspaceRightAfterLettersCounts) {
    ProgramRun objRun(Build::Windows, "Tobrin");
    objRun.Start({"/DEBUG"});
    PtySession& objSession = objRun.Session();
    ASSERT_TRUE(RunDialogue(objSession, kYesNoPrompt,
                            {Press("y", kNamePrompt), TypeKeys("Jo"),
                             Press("\x7fhn", kNamePrompt + "Jhn"), Press("\r")}));
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
    EXPECT_EQ(objSession.ScreenText(), TobrinTypical("Jhn").strScreen);
    std::vector<std::string> strLog = objRun.LogLines("Console.Log");
    EXPECT_NE(std::find(strLog.begin(), strLog.end(), Wrote("Jo\b \bhn" + kSentence, 38)),
              strLog.end())
        << testing::PrintToString(strLog);
    ExpectTerminalGivenBack(objSession, Build::Windows);
}

// PE offsets from the start of the NT headers (e_lfanew): the optional
// header begins after the 4-byte signature and the 20-byte file header.
constexpr size_t kNewHeaderField = 0x3c;
constexpr size_t kCheckSumAt = 24 + 64;
constexpr size_t kSubsystemAt = 24 + 68;

uint32_t Little(const std::string& xstrBytes, size_t xlngAt, int xintSize) {
    uint32_t lngValue = 0;
    for (int i = xintSize - 1; i >= 0; --i)
        lngValue = (lngValue << 8) | static_cast<unsigned char>(xstrBytes.at(xlngAt + i));
    return lngValue;
}

// The PE image checksum: the file's 16-bit words added with their carries
// folded back, the CheckSum field itself left out, then the file's length.
uint32_t PeCheckSum(const std::string& xstrBytes, size_t xlngCheckSumAt) {
    uint64_t lngSum = 0;
    for (size_t i = 0; i < xstrBytes.size(); i += 2) {
        if (i >= xlngCheckSumAt && i < xlngCheckSumAt + 4) continue;
        uint32_t lngWord = static_cast<unsigned char>(xstrBytes[i]);
        if (i + 1 < xstrBytes.size()) lngWord |= static_cast<unsigned char>(xstrBytes[i + 1]) << 8;
        lngSum += lngWord;
        lngSum = (lngSum & 0xffff) + (lngSum >> 16);
    }
    return static_cast<uint32_t>(lngSum + xstrBytes.size());
}

// A field of `objdump -p`, as the hex number it prints.
uint32_t ObjdumpField(const std::string& xstrDump, const std::string& xstrField) {
    std::smatch udtMatch;
    if (!std::regex_search(xstrDump, udtMatch, std::regex("\n" + xstrField + "\\s+([0-9a-fA-F]+)")))
        return UINT32_MAX;
    return static_cast<uint32_t>(std::stoul(udtMatch[1], nullptr, 16));
}

std::string Objdump(const std::string& xstrPath) {
    std::string strDump;
    FILE* objPipe = popen((std::string(MINGW_OBJDUMP) + " -p '" + xstrPath + "'").c_str(), "r");
    if (!objPipe) return strDump;
    char bytBuffer[4096];
    for (size_t n; (n = fread(bytBuffer, 1, sizeof bytBuffer, objPipe)) > 0;)
        strDump.append(bytBuffer, n);
    pclose(objPipe);
    return strDump;
}

class WindowsExecutable : public testing::TestWithParam<const char*> {};

// Converted to the console subsystem, with the CheckSum the linker wrote for
// the windowed file left as it was.
TEST_P(WindowsExecutable, IsAConsoleProgramWithTheLinkersCheckSum) {
    std::string strPath = BinDir(Build::Windows) + "/" + GetParam() + ".exe";
    std::string strDump = Objdump(strPath);
    EXPECT_EQ(ObjdumpField(strDump, "Subsystem"), 3u) << strDump;
    std::string strBytes = ReadFile(strPath);
    ASSERT_GT(strBytes.size(), kNewHeaderField + 4);
    size_t lngNt = Little(strBytes, kNewHeaderField, 4);
    ASSERT_EQ(Little(strBytes, lngNt + kSubsystemAt, 2), 3u);
    std::string strAsLinked = strBytes;
    strAsLinked[lngNt + kSubsystemAt] = 2;  // the windowed subsystem
    uint32_t lngCheckSum = ObjdumpField(strDump, "CheckSum");
    EXPECT_EQ(lngCheckSum, PeCheckSum(strAsLinked, lngNt + kCheckSumAt));
    char strHex[16];
    std::snprintf(strHex, sizeof strHex, "%08x", lngCheckSum);
    RecordProperty("CheckSum", strHex);
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowsExecutable, testing::Values("Tobrin", "Dravik", "Ulmaro"),
                         [](const testing::TestParamInfo<const char*>& xudtInfo) {
                             return std::string(xudtInfo.param);
                         });

}  // namespace
}  // namespace e2e
