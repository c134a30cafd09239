// Tobrin, native, in a pseudo-terminal: its dialogue key by key, the keys
// that end it early, and its "/DEBUG" log; the terminal given back each time.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace e2e
