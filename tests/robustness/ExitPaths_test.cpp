// Every way Tobrin's run can end while it waits at its first prompt: the
// dialogue answered, Ctrl-C typed, Ctrl-Break (the key and SIGQUIT), the close
// events (SIGTERM, SIGHUP) and a crash signal sent from outside. Each one
// must leave the terminal as the run found it (termios as `stty -g` shows
// it, cursor visible, default colours, title, no escape sequence cut off),
// end with its own exit status, write its own log, and raise no sanitizer
// report.
#include <gtest/gtest.h>
#include <signal.h>

#include "Dialogues.h"
#include "SanitizerLogs.h"
#include "WinAttributes.h"

namespace e2e {
namespace {

enum class Trigger { Dialogue, Keys, Signal };

struct ExitCase {
    const char* strName;
    Trigger intTrigger;
    std::string strKeys;  // Keys: typed at once
    int intSignal = 0;    // Signal: sent to the process
    ExitStatus udtStatus;
    std::vector<std::string> strLogAfterPrompt;  // Console.Log after the yes/no prompt's lines
    friend void PrintTo(const ExitCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

const std::string kStopLine = "....Set m_blnExitNow = True....";

std::vector<std::string> Stopped(const std::string& xstrExitType) {
    return {kStopLine, "Exit type: " + xstrExitType};
}

// The log of the answered dialogue after the prompt.
std::vector<std::string> AnsweredLog() {
    std::vector<std::string> strLog = TobrinTypical("Ann Lee").strLog;
    strLog.erase(strLog.begin(), strLog.begin() + TobrinLogToYesNo().size());
    return strLog;
}

class ExitPath : public testing::TestWithParam<ExitCase> {
  protected:
    static void SetUpTestSuite() { NoCoreFiles(); }
};

TEST_P(ExitPath, EndsAsExpectedAndGivesTheTerminalBack) {
    const ExitCase& udtCase = GetParam();
    ProgramRun objRun(Build::Native, "Tobrin");
    objRun.Start({"/DEBUG"}, SanitizerEnvironment(objRun.Dir(), udtCase.intSignal != SIGSEGV));
    PtySession& objSession = objRun.Session();
    // At the prompt, raw, and past the last colour change before the read.
    ASSERT_TRUE(RunDialogue(objSession, kYesNoPrompt, {}));
    ASSERT_TRUE(objSession.WaitForRawMode());
    ASSERT_TRUE(objSession.WaitUntil(
        [&] { return objSession.Pen().udtFg == AnsiForegroundOf(15); }, "the bright white pen"));

    switch (udtCase.intTrigger) {
        case Trigger::Dialogue:
            ASSERT_TRUE(RunDialogue(objSession, "", TobrinTypicalSteps("Ann Lee")));
            break;
        case Trigger::Keys:
            objSession.Send(udtCase.strKeys);
            break;
        case Trigger::Signal:
            ASSERT_TRUE(objSession.SignalProcess(udtCase.intSignal));
            break;
    }
    ASSERT_EQ(objSession.WaitForExit(), udtCase.udtStatus) << objSession.Dump();

    EXPECT_EQ(objRun.LogLines("Console.Log"),
              AsRead(Lines({TobrinLogToYesNo(), udtCase.strLogAfterPrompt})));
    ExpectTerminalGivenBack(objSession, Build::Native);
    EXPECT_EQ(SanitizerReports(objRun.Dir()), "");
}

std::vector<ExitCase> Cases() {
    const ExitStatus udtExited = ExitStatus::Exited(0);
    return {
        {"DialogueAnswered", Trigger::Dialogue, "", 0, udtExited, AnsweredLog()},
        // In input mode 0 Ctrl-C is the character 3, handled on the main thread.
        {"CtrlC", Trigger::Keys, "\x03", 0, udtExited,
         Lines({{Read("\x03")}, Stopped("Hit Ctrl-C keys.")})},
        // The routine returns true: the process carries on and Main ends it.
        {"CtrlBreakKey", Trigger::Keys, "\x1c", 0, udtExited, Stopped("Hit Ctrl-Break keys.")},
        {"Sigquit", Trigger::Signal, "", SIGQUIT, udtExited, Stopped("Hit Ctrl-Break keys.")},
        // Close events: the routine runs, then the process ends by the signal.
        {"Sigterm", Trigger::Signal, "", SIGTERM, ExitStatus::Killed(SIGTERM),
         Stopped("Unknown control event.")},
        {"Sighup", Trigger::Signal, "", SIGHUP, ExitStatus::Killed(SIGHUP),
         Stopped("Unknown control event.")},
        // The crash guard gives the terminal back and lets the signal end the
        // process; no routine runs.
        {"Sigsegv", Trigger::Signal, "", SIGSEGV, ExitStatus::Killed(SIGSEGV), {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitPath, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ExitCase>& xudtInfo) {
                             return xudtInfo.param.strName;
                         });

}  // namespace
}  // namespace e2e
