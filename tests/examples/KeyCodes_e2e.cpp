// The example consumer, KeyCodes, built against the installed toolkit: run in
// a pseudo-terminal natively and under Wine, its screen, colours and log
// checked, and the terminal given back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "E2eRun.h"

namespace e2e {
namespace {

// Wine starts its service processes at the first run in a fresh wineserver,
// and they keep that run's terminal open: a first run without a terminal
// starts them here (the Windows runs only; they have WINEPREFIX).
class WineServices : public testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("WINEPREFIX") == nullptr) return;
        ASSERT_EQ(std::system("wine cmd /c exit </dev/null >/dev/null 2>&1"), 0);
    }
};
const auto* const kWineServices = testing::AddGlobalTestEnvironment(new WineServices);

const std::string kHeading = "Type keys to see their codes; Enter ends.";

// What one run with "/DEBUG", a, b and Enter leaves in KeyCodes.Log.
std::vector<std::string> ExpectedLog() {
    return AsRead({"Standard Input: H, Standard Output: H", Wrote(kHeading + "<CrLf>", 43),
                   Read("a"), Wrote("a", 1), Wrote(" -> 97<CrLf>", 8), Read("b"), Wrote("b", 1),
                   Wrote(" -> 98<CrLf>", 8), "Read the following 1 characters: |<Cr>| -- ASCII: 13",
                   Wrote("<Cr>", 1), Wrote("Bye.", 4), Wrote("<CrLf><CrLf>", 4),
                   Wrote("Closing console!", 16), Wrote("<CrLf>", 2)});
}

class KeyCodes : public testing::TestWithParam<Build> {};

TEST_P(KeyCodes, ShowsTheCodeOfEachKeyUntilEnter) {
    ProgramRun objRun(GetParam(), "KeyCodes");
    objRun.Start({"/DEBUG"});
    PtySession& objSession = objRun.Session();
    ASSERT_TRUE(objSession.WaitForText(kHeading, 0));
    ASSERT_TRUE(objSession.WaitForRawMode());
    objSession.Send("a");
    ASSERT_TRUE(objSession.WaitForText("a -> 97", 1));
    objSession.Send("b");
    ASSERT_TRUE(objSession.WaitForText("b -> 98", 2));
    objSession.Send("\r");
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();

    const std::vector<std::string> strScreen = objSession.ScreenText();
    const std::vector<std::string> strExpected = {kHeading, "a -> 97", "b -> 98",
                                                  "Bye.",   "",        "Closing console!"};
    ASSERT_GE(strScreen.size(), strExpected.size()) << objSession.Dump();
    EXPECT_EQ(std::vector<std::string>(strScreen.begin(), strScreen.begin() + strExpected.size()),
              strExpected);
    EXPECT_TRUE(HasColours(objSession, {0, 0, static_cast<int>(kHeading.size()), 14}));
    EXPECT_TRUE(HasColours(objSession, {1, 0, 7, 15}));
    EXPECT_EQ(objRun.LogLines("KeyCodes.Log"), ExpectedLog());
    ExpectTerminalGivenBack(objSession, GetParam());
}

// Ctrl-C is read as a character natively and arrives as an event under Wine;
// either way the handler ends the run without the closing text.
TEST_P(KeyCodes, EndsOnCtrlC) {
    ProgramRun objRun(GetParam(), "KeyCodes");
    objRun.Start({"/DEBUG"});
    PtySession& objSession = objRun.Session();
    ASSERT_TRUE(objSession.WaitForText(kHeading, 0));
    ASSERT_TRUE(objSession.WaitForRawMode());
    objSession.Send("\x03");
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
    EXPECT_EQ(objSession.FindRow("Closing console!"), -1) << objSession.Dump();
    const std::vector<std::string> strLog = objRun.LogLines("KeyCodes.Log");
    ASSERT_GE(strLog.size(), 2u);
    EXPECT_EQ(strLog.back(), "Exit type: Hit Ctrl-C keys.");
    ExpectTerminalGivenBack(objSession, GetParam());
}

// Which builds of the example this binary runs: the ctest entries pass
// --gtest_filter, each with the folder of its build in NATIVE_BIN_DIR or
// WIN32_BIN_DIR.
INSTANTIATE_TEST_SUITE_P(Builds, KeyCodes, testing::Values(Build::Native, Build::Windows),
                         [](const testing::TestParamInfo<Build>& xudtInfo) {
                             return xudtInfo.param == Build::Native ? "native" : "windows";
                         });

}  // namespace
}  // namespace e2e
