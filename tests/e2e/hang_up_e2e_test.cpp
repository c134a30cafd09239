// A terminal that goes away while the program waits at its prompt: the pty's
// master is closed, as a terminal emulator's window is. With a controlling
// terminal the kernel sends SIGHUP; without one (as under setsid) only the
// read sees the hang-up. Either way the run ends as its close event does:
// the routine logs its two lines and the process ends by SIGHUP, Tobrin and
// Dravik alike.
#include <gtest/gtest.h>
#include <signal.h>

#include "dialogues.h"

namespace e2e {
namespace {

struct HangUpCase {
    const char* program;
    bool controllingTerminal;
    friend void PrintTo(const HangUpCase& testCase, std::ostream* os) {
        *os << testCase.program << (testCase.controllingTerminal ? "" : " under setsid");
    }
};

class HangUp : public testing::TestWithParam<HangUpCase> {};

TEST_P(HangUp, EndsTheRunAsItsCloseEventDoes) {
    const HangUpCase& testCase = GetParam();
    const bool tobrin = std::string(testCase.program) == "Tobrin";
    ProgramRun run(Build::kNative, testCase.program);
    if (!testCase.controllingTerminal) run.WithoutControllingTerminal();
    run.Start(tobrin ? std::vector<std::string>{"/DEBUG"} : std::vector<std::string>{});
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, tobrin ? kYesNoPrompt : kNamePrompt, {}));
    session.HangUp();
    EXPECT_EQ(session.WaitForExit(), ExitStatus::Killed(SIGHUP)) << session.Dump();
    EXPECT_EQ(
        run.LogLines(LogName(testCase.program)),
        AsRead(Lines({tobrin ? TobrinLogToYesNo() : DravikLogToName(), {kStopLine, kExitOther}})));
}

INSTANTIATE_TEST_SUITE_P(Programs, HangUp,
                         testing::Values(HangUpCase{"Tobrin", true}, HangUpCase{"Tobrin", false},
                                         HangUpCase{"Dravik", true}, HangUpCase{"Dravik", false}),
                         [](const testing::TestParamInfo<HangUpCase>& info) {
                             return std::string(info.param.program) +
                                    (info.param.controllingTerminal ? "WithControllingTerminal"
                                                                    : "WithoutControllingTerminal");
                         });

}  // namespace
}  // namespace e2e
