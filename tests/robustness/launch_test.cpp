// Ctrl-C and Ctrl-\ typed right at launch, swept from 0 to 10 ms after the
// program's exec in steps of half a millisecond, many runs a step. Typed
// before the backend takes the signals, the key ends the process by the
// signal's default action (nothing changed yet); typed later, it is handled:
// an event or, in input mode 0, the character 3 read. No run may lose it:
// every run ends (the long wait only catches a hang), by the signal with no
// routine run, or by Main after the routine logged its two lines (in order;
// Main's own lines may stand between them), and leaves the terminal as it
// was.
//
// LAUNCH_RUNS=<n> sets the runs a step (8 unless given).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "dialogues.h"
#include "sanitizer_logs.h"

namespace e2e {
namespace {

constexpr int kSteps = 21;  // 0 to 10 ms
constexpr std::chrono::microseconds kStep{500};

struct LaunchCase {
    const char* program;
    const char* keyName;
    std::string key;
    int signal;             // its default action
    std::string handledAs;  // the routine's exit type line
    friend void PrintTo(const LaunchCase& testCase, std::ostream* os) {
        *os << testCase.program << " " << testCase.keyName;
    }
};

int RunsAStep() {
    const char* runs = std::getenv("LAUNCH_RUNS");
    return runs != nullptr && *runs != '\0' ? std::atoi(runs) : 8;
}

// Waits, without sleeping, until the process runs the program's own
// executable (its exec has happened, the pty is its controlling terminal).
testing::AssertionResult WaitForExec(pid_t pid, const std::string& program) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    char target[PATH_MAX];
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)).ends_with("/" + program))
            return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << program << " was never executed";
}

class Launch : public testing::TestWithParam<LaunchCase> {};

TEST_P(Launch, KeyAtLaunchEndsTheProcessOrIsHandledNeverLost) {
    const LaunchCase& testCase = GetParam();
    const bool tobrin = std::string(testCase.program) == "Tobrin";
    const int runs = RunsAStep();
    int byDefaultAction = 0;
    int handled = 0;
    for (int step = 0; step < kSteps && !HasFailure(); ++step) {
        for (int run = 0; run < runs && !HasFailure(); ++run) {
            SCOPED_TRACE("at " + std::to_string(step * kStep.count()) + " us, run " +
                         std::to_string(run + 1));
            ProgramRun program(Build::kNative, testCase.program);
            program.Start(tobrin ? std::vector<std::string>{"/DEBUG"} : std::vector<std::string>{},
                          SanitizerEnvironment(program.Dir()));
            PtySession& session = program.Session();
            ASSERT_TRUE(WaitForExec(session.Pid(), testCase.program));
            const auto due = std::chrono::steady_clock::now() + step * kStep;
            while (std::chrono::steady_clock::now() < due) {
            }
            session.Send(testCase.key);
            ExitStatus status = session.WaitForExit();
            ASSERT_TRUE(status.Ended()) << "the key was lost\n" << session.Dump();
            std::vector<std::string> log = program.LogLines(LogName(testCase.program));
            const auto stops = std::count(log.begin(), log.end(), kStopLine);
            if (status == ExitStatus::Killed(testCase.signal)) {
                ++byDefaultAction;
                EXPECT_EQ(stops, 0) << "a routine ran, yet the process was ended";
            } else {
                ++handled;
                EXPECT_EQ(status, ExitStatus::Exited(0)) << session.Dump();
                auto stop = std::find(log.begin(), log.end(), kStopLine);
                ASSERT_EQ(stops, 1) << JoinCrLf(log);
                // The routine runs on a thread of its own while Main writes
                // on: Main's lines may come between the routine's two.
                EXPECT_NE(std::find(std::next(stop), log.end(), testCase.handledAs), log.end())
                    << JoinCrLf(log);
            }
            ExpectTerminalGivenBack(session, Build::kNative);
            EXPECT_EQ(SanitizerReports(program.Dir()), "");
        }
    }
    std::cout << "[ LAUNCH   ] " << testCase.program << " " << testCase.keyName << ": "
              << byDefaultAction + handled << " runs over 0 to 10 ms, " << byDefaultAction
              << " ended by the default action, " << handled << " handled" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Launch,
    testing::Values(LaunchCase{"Tobrin", "CtrlC", "\x03", SIGINT, kExitCtrlC},
                    LaunchCase{"Tobrin", "CtrlBackslash", "\x1c", SIGQUIT, kExitCtrlBreak},
                    LaunchCase{"Dravik", "CtrlC", "\x03", SIGINT, kExitCtrlC},
                    LaunchCase{"Dravik", "CtrlBackslash", "\x1c", SIGQUIT, kExitCtrlBreak}),
    [](const testing::TestParamInfo<LaunchCase>& info) {
        return std::string(info.param.program) + info.param.keyName;
    });

}  // namespace
}  // namespace e2e
