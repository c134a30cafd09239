// Tobrin, native, in a pseudo-terminal: its dialogue key by key, the keys
// that end it early, and its "/DEBUG" log; the terminal given back each time.
#include <gtest/gtest.h>

#include <algorithm>

#include "Dialogues.h"

namespace e2e {
namespace {

struct TobrinCase {
    const char* strName;
    std::vector<std::string> strArgs;
    std::vector<Step> udtSteps;
    Outcome udtOutcome;  // no log lines: no Console.Log
    friend void PrintTo(const TobrinCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

class Tobrin : public testing::TestWithParam<TobrinCase> {};

TEST_P(Tobrin, AnswersTheDialogueAndGivesTheTerminalBack) {
    const TobrinCase& udtCase = GetParam();
    ProgramRun objRun(Build::Native, "Tobrin");
    objRun.Start(udtCase.strArgs);
    PtySession& objSession = objRun.Session();
    ASSERT_TRUE(objSession.WaitForText(Shown(kYesNoPrompt)));
    EXPECT_EQ(objSession.Title(), "Tobrin Console");
    ASSERT_TRUE(RunDialogue(objSession, kYesNoPrompt, udtCase.udtSteps));
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();

    EXPECT_EQ(objSession.ScreenText(), udtCase.udtOutcome.strScreen);
    for (const Span& udtSpan : udtCase.udtOutcome.udtColours)
        EXPECT_TRUE(HasColours(objSession, udtSpan));
    EXPECT_EQ(objRun.LogLines("Console.Log"), AsRead(udtCase.udtOutcome.strLog));
    EXPECT_EQ(FileExists(objRun.Dir() / "Console.Log"), !udtCase.udtOutcome.strLog.empty());
    ExpectTerminalGivenBack(objSession, Build::Native);
}

std::vector<std::string> ToYesNo(const std::string& xstrAnswer) {
    return {"", Shown(kBanner), "", Shown(kYesNoPrompt + xstrAnswer)};
}

std::vector<std::string> ToName(const std::string& xstrAnswer, const std::string& xstrTyped) {
    std::string strAnswer = xstrAnswer == "y" ? "You selected 'YES'" : "You selected 'NO'";
    return Lines({ToYesNo(xstrAnswer), {strAnswer, "", "", Shown(kNamePrompt + xstrTyped)}});
}

Outcome ScreenOnly(std::vector<std::string> xstrScreen) {
    return {std::move(xstrScreen), {}, {}};
}

Outcome Typical(const std::string& xstrName) {
    Outcome udtOutcome = TobrinTypical(xstrName);
    udtOutcome.strLog.clear();
    return udtOutcome;
}

std::vector<Step> ResizedFirst() {
    std::vector<Step> udtSteps = TobrinTypicalSteps("Ann Lee");
    udtSteps.insert(udtSteps.begin(), ResizeTo(30, 100));
    return udtSteps;
}

const std::string kStopLine = "....Set m_blnExitNow = True....";

std::vector<TobrinCase> Cases() {
    std::string strComplaint =
        "MUST enter 'Y' or 'N, Silly...  " + std::string(20, ' ') + "ASCI: 88";
    return {
        {"TypicalRunWritesNoLog", {}, TobrinTypicalSteps("Ann Lee"), Typical("Ann Lee")},
        {"DebugSwitchInLowerCase",
         {"/debug"},
         TobrinTypicalSteps("Ann Lee"),
         TobrinTypical("Ann Lee")},
        {"AnswerXIsComplainedAbout",
         {},
         {Press("x", kYesNoPrompt), Press("\t")},
         ScreenOnly(
             Lines({ToYesNo("x"), {strComplaint, "", "", Shown(kYesNoPrompt), "", kClosing}}))},
        {"AnswerN",
         {},
         {Press("N", kNamePrompt), TypeKeys("Bo"), Press("\r")},
         ScreenOnly(Lines({ToName("N", "Bo"), {"Bo" + kSentence, "", kClosing}}))},
        // The apostrophe is an ordinary character, also as a piece of its own.
        {"ApostropheInName", {}, TobrinTypicalSteps("O'Brien"), Typical("O'Brien")},
        // A CR anywhere in a piece ends the name.
        {"LastLetterAndEnterInOnePiece",
         {},
         {Press("y", kNamePrompt), TypeKeys("Ann Le"), Press("e\r")},
         Typical("Ann Lee")},
        {"TabAtNamePromptEndsTheDialogue",
         {},
         {Press("y", kNamePrompt), Press("\t")},
         ScreenOnly(Lines({ToName("y", ""), {"", kClosing}}))},
        // The name holds backspace, space, backspace; the screen shows it corrected.
        {"BackspaceInName",
         {},
         {Press("y", kNamePrompt),
          TypeKeys("Jox\x7f"
                   "e"),
          Press("\r")},
         ScreenOnly(Lines({ToName("y", "Joe"), {"Joe" + kSentence, "", kClosing}}))},
        {"EnterAsFirstKeyOfName",
         {},
         {Press("y", kNamePrompt), Press("\r")},
         ScreenOnly(Lines({ToName("y", ""), {kSentence, "", kClosing}}))},
        {"CtrlCAtYesNoPrompt",
         {"/DEBUG"},
         {Press("\x03")},
         {ToYesNo(""),
          {},
          Lines({TobrinLogToYesNo(), {Read("\x03"), kStopLine, "Exit type: Hit Ctrl-C keys."}})}},
        {"CtrlCAtNamePrompt",
         {"/DEBUG"},
         {Press("y", kNamePrompt), Press("\x03")},
         {ToName("y", ""),
          {},
          Lines({TobrinLogToYesNo(),
                 TobrinLogYesToName(),
                 {Read("\x03"), kStopLine, "Exit type: Hit Ctrl-C keys."}})}},
        // Ctrl-\ is the terminal's Ctrl-Break: SIGQUIT, handled on a thread of its own.
        {"CtrlBreakWhileWaiting",
         {"/DEBUG"},
         {Press("\x1c")},
         {ToYesNo(""),
          {},
          Lines({TobrinLogToYesNo(), {kStopLine, "Exit type: Hit Ctrl-Break keys."}})}},
        // The size record is no key: the program goes on waiting for one.
        {"ResizeWhileWaiting", {}, ResizedFirst(), Typical("Ann Lee")},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, Tobrin, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TobrinCase>& xudtInfo) {
                             return xudtInfo.param.strName;
                         });

// Keys typed faster than the program polls reach it in one read. Each case's
// keys are written at once, and again in parts cut before and after Ctrl-C,
// DEL and Tab, each part once the one before has shown: both runs must give
// the same screen, log and exit.
struct FastCase {
    const char* strName;
    std::string strKeys;              // at the name prompt, after "Jo" typed key by key
    std::vector<std::string> strEnd;  // the screen's last rows
    friend void PrintTo(const FastCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

bool IsSpecialKey(char xbytKey) {
    return xbytKey == '\x03' || xbytKey == '\x7f' || xbytKey == '\t';
}

// Sends each part once the echo of the one before stands before the cursor.
// Ctrl-C and Tab end the dialogue: nothing after them is sent.
testing::AssertionResult SendInParts(PtySession& xobjSession, const std::string& xstrKeys) {
    for (size_t lngAt = 0; lngAt < xstrKeys.size();) {
        size_t lngLength = 1;
        if (!IsSpecialKey(xstrKeys[lngAt])) {
            while (lngAt + lngLength < xstrKeys.size() &&
                   !IsSpecialKey(xstrKeys[lngAt + lngLength]))
                ++lngLength;
        }
        std::string strPart = xstrKeys.substr(lngAt, lngLength);
        lngAt += lngLength;
        if (strPart == "\x03" || strPart == "\t") {
            xobjSession.Send(strPart);
            return testing::AssertionSuccess();
        }
        std::string strExpected = xobjSession.TextBeforeCursor();
        if (strPart == "\x7f")
            strExpected.pop_back();
        else
            strExpected += strPart.substr(0, strPart.find('\r'));
        xobjSession.Send(strPart);
        if (strPart.find('\r') != std::string::npos) return testing::AssertionSuccess();
        auto udtWait =
            xobjSession.WaitUntil([&] { return xobjSession.TextBeforeCursor() == strExpected; },
                                  "the echo \"" + strExpected + "\" before the cursor");
        if (!udtWait) return udtWait;
    }
    return testing::AssertionSuccess();
}

struct RunResult {
    std::vector<std::string> strScreen;
    std::vector<std::string> strLog;
};

class TobrinFast : public testing::TestWithParam<FastCase> {
  protected:
    RunResult Run(bool xblnAtOnce) {
        SCOPED_TRACE(xblnAtOnce ? "keys at once" : "keys in parts");
        ProgramRun objRun(Build::Native, "Tobrin");
        objRun.Start({"/DEBUG"});
        PtySession& objSession = objRun.Session();
        EXPECT_TRUE(
            RunDialogue(objSession, kYesNoPrompt, {Press("y", kNamePrompt), TypeKeys("Jo")}));
        if (xblnAtOnce)
            objSession.Send(GetParam().strKeys);
        else
            EXPECT_TRUE(SendInParts(objSession, GetParam().strKeys));
        EXPECT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
        ExpectTerminalGivenBack(objSession, Build::Native);
        return {objSession.ScreenText(), objRun.LogLines("Console.Log")};
    }
};

TEST_P(TobrinFast, KeysInOneReadCountAsKeysTypedApart) {
    RunResult udtApart = Run(false);
    RunResult udtAtOnce = Run(true);
    EXPECT_EQ(udtAtOnce.strScreen, udtApart.strScreen);
    EXPECT_EQ(udtAtOnce.strLog, udtApart.strLog);
    const std::vector<std::string>& strEnd = GetParam().strEnd;
    ASSERT_GE(udtAtOnce.strScreen.size(), strEnd.size());
    EXPECT_TRUE(std::equal(strEnd.rbegin(), strEnd.rend(), udtAtOnce.strScreen.rbegin()))
        << testing::PrintToString(udtAtOnce.strScreen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TobrinFast,
    testing::Values(
        FastCase{"BackspaceRightAfterLetters", "\x7fhn\r", {"Jhn" + kSentence, "", kClosing}},
        FastCase{"CtrlCRightAfterALetter", "x\x03y", {kNamePrompt + "Jox"}},
        FastCase{"TabRightAfterLetters", "ab\tc", {kNamePrompt + "Joab", "", kClosing}}),
    [](const testing::TestParamInfo<FastCase>& xudtInfo) { return xudtInfo.param.strName; });

// Standard input that is no console: the raw read's count query fails, and
// the dialogue ends at once instead of waiting for a key that never comes.
struct ShellCase {
    const char* strName;
    const char* strLine;
    int intWritten;  // what each closing write reports: 0 to a file
    friend void PrintTo(const ShellCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

class TobrinWithoutConsole : public testing::TestWithParam<ShellCase> {};

TEST_P(TobrinWithoutConsole, EndsAtOnceAndLogsWhy) {
    ProgramRun objRun(Build::Native, "Tobrin");
    objRun.StartInShell(GetParam().strLine);
    PtySession& objSession = objRun.Session();
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
    std::vector<std::string> strLog = objRun.LogLines("Console.Log");
    EXPECT_EQ(std::count(strLog.begin(), strLog.end(), "Error from GetNumberOfConsoleInputEvents"),
              1)
        << testing::PrintToString(strLog);
    int intWritten = GetParam().intWritten;
    std::vector<std::string> strClosing = {Wrote("<CrLf><CrLf>", 4 * intWritten),
                                           Wrote(kClosing, 16 * intWritten),
                                           Wrote("<CrLf>", 2 * intWritten)};
    ASSERT_GE(strLog.size(), strClosing.size());
    EXPECT_TRUE(std::equal(strClosing.rbegin(), strClosing.rend(), strLog.rbegin()));
    ExpectTerminalGivenBack(objSession, Build::Native);
}

INSTANTIATE_TEST_SUITE_P(
    Redirections, TobrinWithoutConsole,
    testing::Values(ShellCase{"FromDevNull", "exec \"$0\" /DEBUG < /dev/null", 1},
                    ShellCase{"FromAPipe", "echo y | \"$0\" /DEBUG", 1},
                    ShellCase{"IntoAFile", "true | \"$0\" /DEBUG > out.txt", 0}),
    [](const testing::TestParamInfo<ShellCase>& xudtInfo) { return xudtInfo.param.strName; });

// A shell's prompt after a dialogue that ends in the middle of a line starts
// on a line of its own.
struct EndCase {
    const char* strName;
    std::vector<Step> udtSteps;
    std::string strLastRow;  // the program's last row
    friend void PrintTo(const EndCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

class TobrinInAShell : public testing::TestWithParam<EndCase> {};

TEST_P(TobrinInAShell, ShellPromptStartsOnALineOfItsOwn) {
    ProgramRun objRun(Build::Native, "Tobrin");
    objRun.StartInShell("trap : INT QUIT; \"$0\"; printf 'user@host$ '");
    PtySession& objSession = objRun.Session();
    ASSERT_TRUE(RunDialogue(objSession, kYesNoPrompt, GetParam().udtSteps));
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
    std::vector<std::string> strScreen = objSession.ScreenText();
    ASSERT_GE(strScreen.size(), 2u);
    EXPECT_EQ(strScreen.back(), "user@host$") << objSession.Dump();
    EXPECT_EQ(strScreen.at(strScreen.size() - 2), GetParam().strLastRow) << objSession.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TobrinInAShell,
    testing::Values(EndCase{"CtrlC",
                            {Press("y", kNamePrompt), TypeKeys("Bob"), Press("\x03")},
                            kNamePrompt + "Bob"},
                    EndCase{"CtrlBreak", {Press("\x1c")}, Shown(kYesNoPrompt)},
                    EndCase{"Tab", {Press("x", kYesNoPrompt), Press("\t")}, kClosing}),
    [](const testing::TestParamInfo<EndCase>& xudtInfo) { return xudtInfo.param.strName; });

}  // namespace
}  // namespace e2e
