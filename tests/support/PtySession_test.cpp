// The harness checked against ordinary commands: what they write must show on
// the screen as a terminal shows it, and the pty must behave as a terminal.
#include "PtySession.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "EscapeScan.h"
#include "TestFiles.h"
#include "WinAttributes.h"

namespace e2e {
namespace {

// Checks the session by running short shell scripts in it and comparing the screen, termios and
// exit status with what a terminal would give. Shell wraps a script into spawn options, which a
// test may adjust before it makes the session. Tests that read final results call WaitForExit
// first, because the screen is complete only once the terminal has closed; those that act on a
// running script first wait for a sign that it is ready. The last cases check helpers for escape
// sequences, log lines and colour numbers without starting a program.
SpawnOptions Shell(const std::string& xstrScript) {
    SpawnOptions udtOptions;
    udtOptions.strArgv = {"/bin/sh", "-c", xstrScript};
    return udtOptions;
}

TEST(PtySession, ScreenShowsTextColoursCursorAndPen) {
    PtySession objSession(
        Shell(R"(printf '\033[91mred\033[0m plain\r\nab  \033[?25l\033[1;93;44m')"));
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
    EXPECT_EQ(objSession.ScreenText(), (std::vector<std::string>{"red plain", "ab"}));
    // The two blanks after "ab" count here, while ScreenText above drops them.
    EXPECT_EQ(objSession.TextBeforeCursor(), "ab  ");
    EXPECT_EQ(objSession.Foreground(0, 0), Colour(AnsiForegroundOf(12)));
    // Column 4 is the "p" of "plain", written after the reset.
    EXPECT_EQ(objSession.Foreground(0, 4), Colour());
    EXPECT_FALSE(objSession.Cursor().blnVisible);
    PenState udtPen = objSession.Pen();
    EXPECT_EQ(udtPen.udtFg, Colour(AnsiForegroundOf(14)));
    EXPECT_EQ(udtPen.udtBg, Colour(AnsiBackgroundOf(0x10)));
    EXPECT_TRUE(udtPen.blnBold);
    EXPECT_FALSE(udtPen.IsDefault());
}

// "first" is pushed, then "second" is set and pushed, then "third" is set. The single pop brings
// back "second" and leaves "first" on the stack.
TEST(PtySession, KeepsATitleStackAsXtermDoes) {
    PtySession objSession(Shell(
        R"(printf '\033]2;first\007\033[22;0t\033]0;second\033\\\033[22;2t\033]2;third\007\033[23;0t')"));
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
    EXPECT_EQ(objSession.Title(), "second");
    EXPECT_EQ(objSession.TitleStack(), std::vector<std::string>{"first"});
}

// stty -g in the pty shows the state the session reports from the master;
// keys typed in raw mode reach the program; a program that leaves the
// terminal raw is seen after it ended.
TEST(PtySession, ReportsTheSlavesTermiosAndSendsKeys) {
    SpawnOptions udtOptions =
        Shell("stty -g; stty -icanon -echo; dd bs=1 count=1 2>/dev/null | od -An -tx1");
    udtOptions.intCols = 132;  // the whole of stty -g on one row
    PtySession objSession(udtOptions);
    // Must come before Send: in canonical mode the "A" would wait for a line end and dd would not
    // get it.
    ASSERT_TRUE(objSession.WaitForRawMode());
    // Raw mode can show before the reader has taken in the line printed ahead of it.
    EXPECT_TRUE(objSession.WaitForText(objSession.TermiosBefore().ToString(), 0));
    objSession.Send("A");
    // 41 is the hex code of "A" as od prints it. Echo is off, so the key itself does not show.
    ASSERT_TRUE(objSession.WaitForText("41", 1));
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
    EXPECT_EQ(objSession.TermiosBefore(), TermiosState::Of(CookedTermios()));
    EXPECT_NE(objSession.Termios(), objSession.TermiosBefore());
}

TEST(PtySession, ResizeReachesTheProgram) {
    // "ready" is printed after the trap is set, so the resize cannot arrive too early. The shell
    // runs the trap between commands, and the short sleep keeps that delay small.
    PtySession objSession(
        Shell(R"(trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 0.05; done)"));
    ASSERT_TRUE(objSession.WaitForText("ready"));
    objSession.Resize(30, 100);
    EXPECT_TRUE(objSession.WaitForText("30 100"));
    EXPECT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0));
    EXPECT_EQ(objSession.Rows(), 30);
}

TEST(PtySession, RunsInTheFolderWithTheEnvironmentAndUser) {
    // Declared before the session, so it is destroyed after the program has ended.
    TempDir objDir;
    SpawnOptions udtOptions = Shell("pwd; echo \"$E2E_VALUE $TERM\"; id -u");
    udtOptions.strDir = objDir.Path();
    udtOptions.strEnv = {{"E2E_VALUE", "given"}};
    udtOptions.blnUnprivileged = true;
    PtySession objSession(udtOptions);
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();
    // Privileges are dropped only when the tests run as root; otherwise the program keeps the
    // test's user.
    std::string strUser = geteuid() == 0 ? "65534" : std::to_string(geteuid());
    EXPECT_EQ(objSession.ScreenText(),
              (std::vector<std::string>{objDir.Path(), "given xterm-256color", strUser}));
}

struct EndCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* strName;
    const char* strScript;
    int intSignal;        // sent to the process group once "ready" shows; 0: none
    // Must not be null, since the test reads its first character; "" means no keys.
    const char* strKeys;  // typed once "ready" shows
    ExitStatus udtExpected;
    friend void PrintTo(const EndCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

class PtySessionEnd : public testing::TestWithParam<EndCase> {};

TEST_P(PtySessionEnd, ReportsHowTheProgramEnded) {
    const EndCase& udtCase = GetParam();
    PtySession objSession(Shell(udtCase.strScript));
    if (udtCase.intSignal || *udtCase.strKeys) {
        ASSERT_TRUE(objSession.WaitForText("ready"));
        if (udtCase.intSignal) objSession.SignalGroup(udtCase.intSignal);
        objSession.Send(udtCase.strKeys);
    }
    EXPECT_EQ(objSession.WaitForExit(), udtCase.udtExpected) << objSession.Dump();
}

// The scripts use exec so that sleep takes over the shell's pid and its death by signal is
// reported directly, not as an exit code from the shell. The two control characters become signals
// in the terminal itself, which needs the cooked termios and the program in the foreground group.
// In NotFound the shell starts normally and the 127 is its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, PtySessionEnd,
    testing::Values(EndCase{"ExitCode", "exit 3", 0, "", ExitStatus::Exited(3)},
                    EndCase{"SignalToGroup", "echo ready; exec sleep 100", SIGTERM, "",
                            ExitStatus::Killed(SIGTERM)},
                    EndCase{"CtrlBackslashIsQuit", "echo ready; exec sleep 100", 0, "\x1c",
                            ExitStatus::Killed(SIGQUIT)},
                    EndCase{"CtrlCIsInterrupt", "echo ready; exec sleep 100", 0, "\x03",
                            ExitStatus::Killed(SIGINT)},
                    EndCase{"NotFound", "exec /nonexistent/program", 0, "",
                            ExitStatus::Exited(127)}),
    [](const testing::TestParamInfo<EndCase>& xudtInfo) { return xudtInfo.param.strName; });

struct StreamCase {
    const char* strName;
    std::string strStream;
    // Whether the stream ends outside any sequence.
    bool blnGround;
    // The numbers of the finished OSC sequences, in order.
    std::vector<int> intOsc;
    friend void PrintTo(const StreamCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

class EscapeScanCases : public testing::TestWithParam<StreamCase> {};

TEST_P(EscapeScanCases, FindsSequencesAndUnfinishedEnds) {
    EXPECT_EQ(EndsInGroundState(GetParam().strStream), GetParam().blnGround);
    EXPECT_EQ(OscNumbers(GetParam().strStream), GetParam().intOsc);
}

// CutOsc expects no number although its 0 has been read, because the sequence is not finished. In
// ShortEscape an octal escape takes at most three digits, so the last one is ESC followed by "7".
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeScanCases,
    testing::Values(StreamCase{"PlainText", "abc\r\n", true, {}},
                    StreamCase{"WholeCsi", "\033[97mx\033[0m", true, {}},
                    StreamCase{"CutCsi", "x\033[9", false, {}},
                    StreamCase{"LoneEsc", "x\033", false, {}},
                    StreamCase{"CsiCancelledByCan", "\033[9\x18x", true, {}},
                    StreamCase{
                        "TitleThenClipboard", "\033]2;t\007\033]52;c;aGk=\033\\", true, {2, 52}},
                    StreamCase{"CutOsc", "\033]0;title", false, {}},
                    StreamCase{"ShortEscape", "\033(B\0337", true, {}}),
    [](const testing::TestParamInfo<StreamCase>& xudtInfo) { return xudtInfo.param.strName; });

TEST(TestFiles, SplitsLogLinesOnCrLfOnly) {
    // A lone CR or LF stays inside its line, and the final CR LF does not add an empty one.
    EXPECT_EQ(SplitCrLf("a\r\nb\rc\n\r\n"), (std::vector<std::string>{"a", "b\rc\n"}));
    EXPECT_EQ(SplitCrLf("a\r\nb"), (std::vector<std::string>{"a", "b <no CR LF at the end>"}));
    // The 12 is masked but -1 is kept, and a line with Standard Input alone passes unchanged.
    EXPECT_EQ(
        MaskHandles({"Standard Input: 12, Standard Output: -1", "Standard Input: 3"}),
        (std::vector<std::string>{"Standard Input: H, Standard Output: -1", "Standard Input: 3"}));
}

// The two numberings swap the bits for 1 and 4 and keep 2 and 8: 12 is 8+4 and becomes 8+1, or 9,
// while 7 and 15 hold both bits and stay the same. For backgrounds the colour is in the upper four
// bits, so 0x40 gives 1.
static_assert(AnsiForegroundOf(12) == 9 && AnsiForegroundOf(14) == 11 &&
              AnsiForegroundOf(15) == 15 && AnsiForegroundOf(7) == 7 && AnsiForegroundOf(1) == 4 &&
              AnsiBackgroundOf(0x40) == 1);

}  // namespace
}  // namespace e2e
