// Hello, the README's program of one's own, built from the README by the
// package test against the installed packages: run in a pseudo-terminal
// natively and under Wine, it greets, shows the code of the one key typed and
// gives the terminal back.
#include <gtest/gtest.h>

#include <string>

#include "e2e_run.h"

namespace e2e {
namespace {

const std::string kGreeting = "Hello! Press a key.";

class Hello : public testing::TestWithParam<Build> {};

TEST_P(Hello, ShowsTheCodeOfOneKey) {
    ProgramRun run(GetParam(), "Hello");
    run.Start({});
    PtySession& session = run.Session();
    ASSERT_TRUE(session.WaitForText(kGreeting, 0));
    ASSERT_TRUE(session.WaitForRawMode());
    session.Send("x");
    ASSERT_TRUE(session.WaitForText("Its code: 120", 2)) << session.Dump();
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.FindRow("x"), 1) << session.Dump();
    EXPECT_EQ(session.FindRow("Closing console!"), 4) << session.Dump();
    EXPECT_TRUE(HasColours(session, {0, 0, static_cast<int>(kGreeting.size()), 14}));
    ExpectTerminalGivenBack(session, GetParam());
}

// The package test passes --gtest_filter with NATIVE_BIN_DIR or WIN32_BIN_DIR
// naming the folder of the build.
INSTANTIATE_TEST_SUITE_P(Builds, Hello, testing::Values(Build::kNative, Build::kWindows),
                         [](const testing::TestParamInfo<Build>& info) {
                             return info.param == Build::kNative ? "native" : "windows";
                         });

}  // namespace
}  // namespace e2e
