// The example consumer, KeyCodes, built against the installed toolkit: run in
// a pseudo-terminal natively and under Wine, its screen, colours and log
// checked, and the terminal given back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "log_texts.h"
#include "wine_command.h"

namespace e2e {
namespace {

// Wine starts its service processes at the first run in a fresh wineserver,
// and they keep that run's terminal open: a first run without a terminal
// starts them here (the Windows runs only; they have WINEPREFIX).
class WineServices : public testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("WINEPREFIX") == nullptr) return;
        ASSERT_EQ(std::system((WineCommand() + " cmd /c exit </dev/null >/dev/null 2>&1").c_str()),
                  0);
    }
};
const auto* const kWineServices = testing::AddGlobalTestEnvironment(new WineServices);

const std::string kHeading = "Type keys to see their codes; Enter ends.";

// What one run with "/DEBUG", a, b and Enter leaves in KeyCodes.Log.
std::vector<std::string> ExpectedLog() {
    return AsRead({logtexts::Handles("H", "H"), Wrote(kHeading + "<CrLf>", 43), Read("a"),
                   Wrote("a", 1), Wrote(" -> 97<CrLf>", 8), Read("b"), Wrote("b", 1),
                   Wrote(" -> 98<CrLf>", 8), logtexts::Piece(1, "<Cr>", 13), Wrote("<Cr>", 1),
                   Wrote("Bye.", 4), Wrote("<CrLf><CrLf>", 4), Wrote("Closing console!", 16),
                   Wrote("<CrLf>", 2)});
}

class KeyCodes : public testing::TestWithParam<Build> {};

TEST_P(KeyCodes, ShowsTheCodeOfEachKeyUntilEnter) {
    ProgramRun run(GetParam(), "KeyCodes");
    run.Start({"/DEBUG"});
    PtySession& session = run.Session();
    ASSERT_TRUE(session.WaitForText(kHeading, 0));
    ASSERT_TRUE(session.WaitForRawMode());
    session.Send("a");
    ASSERT_TRUE(session.WaitForText("a -> 97", 1));
    session.Send("b");
    ASSERT_TRUE(session.WaitForText("b -> 98", 2));
    session.Send("\r");
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();

    const std::vector<std::string> screen = session.ScreenText();
    const std::vector<std::string> expected = {kHeading, "a -> 97", "b -> 98",
                                               "Bye.",   "",        "Closing console!"};
    ASSERT_GE(screen.size(), expected.size()) << session.Dump();
    EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + expected.size()), expected);
    EXPECT_TRUE(HasColours(session, {0, 0, static_cast<int>(kHeading.size()), 14}));
    EXPECT_TRUE(HasColours(session, {1, 0, 7, 15}));
    EXPECT_EQ(run.LogLines("KeyCodes.Log"), ExpectedLog());
    ExpectTerminalGivenBack(session, GetParam());
}

// Ctrl-C is read as a character natively and arrives as an event under Wine;
// either way the handler ends the run without the closing text.
TEST_P(KeyCodes, EndsOnCtrlC) {
    ProgramRun run(GetParam(), "KeyCodes");
    run.Start({"/DEBUG"});
    PtySession& session = run.Session();
    ASSERT_TRUE(session.WaitForText(kHeading, 0));
    ASSERT_TRUE(session.WaitForRawMode());
    ASSERT_TRUE(session.WaitUntilAtRest());
    session.Send("\x03");
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.FindRow("Closing console!"), -1) << session.Dump();
    const std::vector<std::string> log = run.LogLines("KeyCodes.Log");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), logtexts::kExitCtrlC);
    ExpectTerminalGivenBack(session, GetParam());
}

// The code of a character is its value in the program's ANSI code page:
// natively the locale's (UTF-8: its first byte), under Wine the ANSI code
// page the console's input follows for the run (1252 for this example, which
// has no manifest): e with diaeresis is 235 there, not its OEM code 137.
TEST_P(KeyCodes, ReadsTheCodeOfTheAnsiCodePage) {
    ProgramRun run(GetParam(), "KeyCodes");
    run.Start({}, {{"LC_ALL", "C.UTF-8"}});
    PtySession& session = run.Session();
    ASSERT_TRUE(session.WaitForText(kHeading, 0));
    ASSERT_TRUE(session.WaitForRawMode());
    session.Send("\xc3\xab");
    const std::string code = GetParam() == Build::kNative ? "195" : "235";
    EXPECT_TRUE(session.WaitForText("\xc3\xab -> " + code, 1)) << session.Dump();
    session.Send("\r");
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    ExpectTerminalGivenBack(session, GetParam());
}

// Which builds of the example this binary runs: the ctest entries pass
// --gtest_filter, each with the folder of its build in NATIVE_BIN_DIR or
// WIN32_BIN_DIR.
INSTANTIATE_TEST_SUITE_P(Builds, KeyCodes, testing::Values(Build::kNative, Build::kWindows),
                         [](const testing::TestParamInfo<Build>& info) {
                             return info.param == Build::kNative ? "native" : "windows";
                         });

}  // namespace
}  // namespace e2e
