// Every way Tobrin's run can end while it waits at its first prompt: the
// dialogue answered, Ctrl-C typed, Ctrl-Break (the key and SIGQUIT), the close
// events (SIGTERM, SIGHUP, both at once) and a crash signal sent from outside. Each one
// must leave the terminal as the run found it (termios as `stty -g` shows
// it, cursor visible, default colours, title, no escape sequence cut off),
// end with its own exit status, write its own log, and raise no sanitizer
// report.
#include <gtest/gtest.h>
#include <signal.h>

#include "dialogues.h"
#include "log_texts.h"
#include "sanitizer_logs.h"
#include "win_attributes.h"

namespace e2e {
namespace {

enum class Trigger { kDialogue, kKeys, kSignal };

struct ExitCase {
    const char* name;
    Trigger trigger;
    std::string keys;  // Keys: typed at once
    int signal = 0;    // Signal: sent to the process
    ExitStatus status;
    std::vector<std::string> logAfterPrompt;  // Console.Log after the yes/no prompt's lines
    int alsoSignal = 0;                       // Signal: sent right after the first
    friend void PrintTo(const ExitCase& testCase, std::ostream* os) { *os << testCase.name; }
};

std::vector<std::string> Stopped(const std::string& exitType) {
    return {kStopLine, logtexts::kExitTypeStart + exitType};
}

// The log of the answered dialogue after the prompt.
std::vector<std::string> AnsweredLog() {
    std::vector<std::string> log = TobrinTypical("Ann Lee").log;
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(TobrinLogToYesNo().size()));
    return log;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

class ExitPath : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitPath, EndsAsExpectedAndGivesTheTerminalBack) {
    const ExitCase& testCase = GetParam();
    ProgramRun run(Build::kNative, "Tobrin");
    run.Start({"/DEBUG"}, SanitizerEnvironment(run.Dir(), testCase.signal != SIGSEGV));
    PtySession& session = run.Session();
    // At the prompt, raw, and past the last colour change before the read.
    ASSERT_TRUE(RunDialogue(session, kYesNoPrompt, {}));
    ASSERT_TRUE(session.WaitForRawMode());
    ASSERT_TRUE(session.WaitUntil([&] { return session.Pen().fg == AnsiForegroundOf(15); },
                                  "the bright white pen"));

    switch (testCase.trigger) {
        case Trigger::kDialogue:
            ASSERT_TRUE(RunDialogue(session, "", TobrinTypicalSteps("Ann Lee")));
            break;
        case Trigger::kKeys:
            session.Send(testCase.keys);
            break;
        case Trigger::kSignal:
            ASSERT_TRUE(session.SignalProcess(testCase.signal));
            if (testCase.alsoSignal != 0) session.SignalProcess(testCase.alsoSignal);
            break;
    }
    ExitStatus status = session.WaitForExit();
    // Of two close events at once, either may be the one that ends the process.
    if (testCase.alsoSignal != 0 && status == ExitStatus::Killed(testCase.alsoSignal))
        status = testCase.status;
    ASSERT_EQ(status, testCase.status) << session.Dump();

    EXPECT_EQ(run.LogLines("Console.Log"),
              AsRead(Lines({TobrinLogToYesNo(), testCase.logAfterPrompt})));
    ExpectTerminalGivenBack(session, Build::kNative);
    EXPECT_EQ(SanitizerReports(run.Dir()), "");
}

std::vector<ExitCase> Cases() {
    const ExitStatus exited = ExitStatus::Exited(0);
    std::vector<ExitCase> cases = {
        {"DialogueAnswered", Trigger::kDialogue, "", 0, exited, AnsweredLog()},
        // In input mode 0 Ctrl-C is the character 3, handled on the main thread.
        {"CtrlC", Trigger::kKeys, "\x03", 0, exited,
         Lines({{Read("\x03")}, Stopped("Hit Ctrl-C keys.")})},
        // The routine returns true: the process carries on and Main ends it.
        {"CtrlBreakKey", Trigger::kKeys, "\x1c", 0, exited, Stopped("Hit Ctrl-Break keys.")},
        {"Sigquit", Trigger::kSignal, "", SIGQUIT, exited, Stopped("Hit Ctrl-Break keys.")},
        // Close events: the routine runs, then the process ends by the signal.
        {"Sigterm", Trigger::kSignal, "", SIGTERM, ExitStatus::Killed(SIGTERM),
         Stopped("Unknown control event.")},
        {"Sighup", Trigger::kSignal, "", SIGHUP, ExitStatus::Killed(SIGHUP),
         Stopped("Unknown control event.")},
        // Two close events at once, as a terminal going away sends them: the
        // routine of the one handled first logs its whole pair and ends the
        // process; the other one's never begins.
        {"SighupAndSigtermAtOnce", Trigger::kSignal, "", SIGHUP, ExitStatus::Killed(SIGHUP),
         Stopped("Unknown control event."), SIGTERM},
    };
    // The crash guard gives the terminal back and lets the signal end the
    // process; no routine runs. Not under ThreadSanitizer: it runs a handler
    // of SIGSEGV at once, as for a fault, also when the signal was sent from
    // outside while the thread was inside the sanitizer's own code, and the
    // handler's system calls then wait for a lock of the sanitizer that the
    // interrupted code holds (about one run in 30 under load). The other
    // builds test the guard.
    if (!kUnderThreadSanitizer)
        cases.push_back(
            {"Sigsegv", Trigger::kSignal, "", SIGSEGV, ExitStatus::Killed(SIGSEGV), {}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitPath, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ExitCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace e2e
