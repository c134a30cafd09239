// The harness checked against ordinary commands: what they write must show on
// the screen as a terminal shows it, and the pty must behave as a terminal.
#include "pty_session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "escape_scan.h"
#include "log_texts.h"
#include "test_files.h"
#include "win_attributes.h"

namespace e2e {
namespace {

// Runs short shell scripts under PtySession and compares what the session reports with what a
// terminal would show, then checks the escape scanner and the log helpers on fixed strings. Shell
// hands a script to /bin/sh, whose printf turns the octal escapes into bytes. Tests that type,
// resize or signal first wait for output, or a termios change, proving the script has got far
// enough. Whole-screen comparisons come after WaitForExit, when the screen holds all output.
SpawnOptions Shell(const std::string& script) {
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", script};
    return options;
}

TEST(PtySession, ScreenShowsTextColoursCursorAndPen) {
    PtySession session(Shell(R"(printf '\033[91mred\033[0m plain\r\nab  \033[?25l\033[1;93;44m')"));
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    // The two blanks after "ab" are trimmed here, while TextBeforeCursor below keeps them because
    // the cursor stands after them.
    EXPECT_EQ(session.ScreenText(), (std::vector<std::string>{"red plain", "ab"}));
    EXPECT_EQ(session.TextBeforeCursor(), "ab  ");
    // SGR 91 is palette entry 9, which AnsiForegroundOf gives for attribute 12.
    EXPECT_EQ(session.Foreground(0, 0), Colour(AnsiForegroundOf(12)));
    EXPECT_EQ(session.Foreground(0, 4), Colour());
    EXPECT_FALSE(session.Cursor().visible);
    // The last SGR sequence has no text after it, so only the pen can show its effect, not a cell.
    PenState pen = session.Pen();
    EXPECT_EQ(pen.fg, Colour(AnsiForegroundOf(14)));
    EXPECT_EQ(pen.bg, Colour(AnsiBackgroundOf(0x10)));
    EXPECT_TRUE(pen.bold);
    EXPECT_FALSE(pen.IsDefault());
}

TEST(PtySession, KeepsATitleStackAsXtermDoes) {
    // Saves "first", sets "second" and saves it too, then sets "third". The final restore takes
    // "second" off the stack, which leaves "first" as its only entry.
    PtySession session(Shell(
        R"(printf '\033]2;first\007\033[22;0t\033]0;second\033\\\033[22;2t\033]2;third\007\033[23;0t')"));
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.Title(), "second");
    EXPECT_EQ(session.TitleStack(), std::vector<std::string>{"first"});
}

// The processes that hold the terminal: the program and the one it left
// running with it, then the program alone once that one has ended.
TEST(PtySession, ListsTheProcessesOnTheTerminal) {
    PtySession session(Shell("sh -c 'read x <&1' & wait; echo alone; read y"));
    ASSERT_TRUE(session.WaitUntil([&] { return session.ProcessesOnTerminal().size() == 2; },
                                  "a second process"));
    std::vector<pid_t> both = session.ProcessesOnTerminal();
    EXPECT_NE(std::find(both.begin(), both.end(), session.Pid()), both.end());
    session.Send("x\r");
    ASSERT_TRUE(session.WaitForText("alone"));
    EXPECT_EQ(session.ProcessesOnTerminal(), std::vector<pid_t>{session.Pid()});
    session.Send("y\r");
    EXPECT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
}

// A program waiting for a key is at rest; one that computes is not, and the
// listing names each of its threads with its state.
TEST(PtySession, TellsAProgramAtRestFromOneThatRuns) {
    PtySession session(Shell("echo waiting; read x; echo busy; while :; do :; done"));
    ASSERT_TRUE(session.WaitForText("waiting"));
    EXPECT_TRUE(session.WaitUntilAtRest());
    session.Send("x\r");
    ASSERT_TRUE(session.WaitForText("busy"));
    ASSERT_TRUE(session.WaitUntil([&] { return !session.AtRest(); }, "the loop running"));
    EXPECT_FALSE(session.WaitUntilAtRest(Duration{100}));
    EXPECT_NE(session.ProcessesText().find(" R "), std::string::npos) << session.ProcessesText();
}

// A character the program writes in two pieces, read by the harness in two
// reads, shows as the one character it is.
TEST(PtySession, CharacterCutBetweenReadsShowsWhole) {
    // Octal 303 251 is the UTF-8 form of U+00E9. Echo is off because the echoed Enter would
    // otherwise land between the two bytes and break the character.
    PtySession session(Shell(R"(stty -echo; printf 'a\303'; read x; printf '\251b')"));
    // Looks at the raw bytes, since an unfinished sequence is held back from the screen. Waiting
    // here ensures the first byte has been read before the second is written.
    ASSERT_TRUE(session.WaitUntil([&] { return session.RawOutput().ends_with("a\xc3"); },
                                  "the first piece"));
    // ICRNL turns the CR into the newline that ends the shell's read.
    session.Send("\r");
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.ScreenText(), std::vector<std::string>{"a\u00e9b"});
}

// stty -g in the pty shows the state the session reports from the master;
// keys typed in raw mode reach the program; a program that leaves the
// terminal raw is seen after it ended.
TEST(PtySession, ReportsTheSlavesTermiosAndSendsKeys) {
    SpawnOptions options =
        Shell("stty -g; stty -icanon -echo; dd bs=1 count=1 2>/dev/null | od -An -tx1");
    options.cols = 132;  // the whole of stty -g on one row
    PtySession session(options);
    ASSERT_TRUE(session.WaitForRawMode());
    // Raw mode can show before the reader has taken in the line printed ahead of it.
    EXPECT_TRUE(session.WaitForText(session.TermiosBefore().ToString(), 0));
    // No Enter is needed: with ICANON off and VMIN 1, dd gets the single byte at once, and od
    // prints "A" as 41.
    session.Send("A");
    ASSERT_TRUE(session.WaitForText("41", 1));
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.TermiosBefore(), TermiosState::Of(CookedTermios()));
    // Nothing in the script restores the terminal, so the master still reports the changed state
    // after the exit.
    EXPECT_NE(session.Termios(), session.TermiosBefore());
}

TEST(PtySession, ResizeReachesTheProgram) {
    // The trap is set before "ready" is printed, so a resize after that text cannot be missed. The
    // short sleeps matter because a shell runs a trap only once its foreground command has
    // returned.
    PtySession session(
        Shell(R"(trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 0.05; done)"));
    ASSERT_TRUE(session.WaitForText("ready"));
    session.Resize(30, 100);
    EXPECT_TRUE(session.WaitForText("30 100"));
    // The loop has no other way out, so exit code 0 also shows that the trap ran.
    EXPECT_EQ(session.WaitForExit(), ExitStatus::Exited(0));
    EXPECT_EQ(session.Rows(), 30);
}

TEST(PtySession, RunsInTheFolderWithTheEnvironmentAndUser) {
    // Declared before the session so that it is destroyed after it, and the folder outlasts the
    // program.
    TempDir dir;
    SpawnOptions options = Shell("pwd; echo \"$E2E_VALUE $TERM\"; id -u");
    options.dir = dir.Path();
    options.env = {{"E2E_VALUE", "given"}};
    options.unprivileged = true;
    PtySession session(options);
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    std::string user = geteuid() == 0 ? "65534" : std::to_string(geteuid());
    EXPECT_EQ(session.ScreenText(),
              (std::vector<std::string>{dir.Path(), "given xterm-256color", user}));
}

// Lines the program writes to descriptor 3 are read in any order of taking;
// bytes written to descriptor 4 reach it; a line never written fails.
TEST(PtySession, PipesCarryLinesBothWays) {
    SpawnOptions options = Shell("echo one >&3; echo two >&3; read x <&4; echo \"got $x\" >&3");
    options.pipes = {Pipe::kFromProgram, Pipe::kToProgram};
    PtySession session(options);
    EXPECT_EQ(session.Line("two"), "two");
    EXPECT_EQ(session.Line("o"), "one");
    session.WriteToPipe(4, "three\n");
    EXPECT_EQ(session.Line("got"), "got three");
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.CountLines(""), 3u);
    EXPECT_NONFATAL_FAILURE(session.Line("four"), "the pipes ended without");
}

struct EndCase {
    const char* name;
    const char* script;
    int signal;        // sent to the process group once "ready" shows; 0: none
    const char* keys;  // typed once "ready" shows
    ExitStatus expected;
    friend void PrintTo(const EndCase& testCase, std::ostream* os) { *os << testCase.name; }
};

class PtySessionEnd : public testing::TestWithParam<EndCase> {};

TEST_P(PtySessionEnd, ReportsHowTheProgramEnded) {
    const EndCase& testCase = GetParam();
    PtySession session(Shell(testCase.script));
    // Cases with neither a signal nor keys skip the wait, because their scripts never print
    // "ready".
    if (testCase.signal || *testCase.keys) {
        ASSERT_TRUE(session.WaitForText("ready"));
        if (testCase.signal) session.SignalGroup(testCase.signal);
        session.Send(testCase.keys);
    }
    EXPECT_EQ(session.WaitForExit(), testCase.expected) << session.Dump();
}

// The sleep cases use exec so that sleep replaces the shell and its ending is the status reported.
// The control bytes match VQUIT and VINTR in CookedTermios, and ISIG makes the terminal turn them
// into signals. In NotFound the shell itself starts, and its failed exec gives 127.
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
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

struct StreamCase {
    const char* name;
    std::string stream;
    // Whether the stream ends outside an unfinished escape sequence.
    bool ground;
    // Numbers of the finished OSC sequences, in order; CutOsc expects none although its 0 was
    // already written.
    std::vector<int> osc;
    friend void PrintTo(const StreamCase& testCase, std::ostream* os) { *os << testCase.name; }
};

class EscapeScanCases : public testing::TestWithParam<StreamCase> {};

TEST_P(EscapeScanCases, FindsSequencesAndUnfinishedEnds) {
    EXPECT_EQ(EndsInGroundState(GetParam().stream), GetParam().ground);
    EXPECT_EQ(OscNumbers(GetParam().stream), GetParam().osc);
}

// An octal escape takes at most three digits, so the end of ShortEscape is ESC followed by the
// character 7.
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
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(TestFiles, SplitsLogLinesOnCrLfOnly) {
    EXPECT_EQ(SplitCrLf("a\r\nb\rc\n\r\n"), (std::vector<std::string>{"a", "b\rc\n"}));
    EXPECT_EQ(SplitCrLf("a\r\nb"), (std::vector<std::string>{"a", "b <no CR LF at the end>"}));
    EXPECT_EQ(
        MaskHandles({logtexts::Handles("12", "-1"), logtexts::kHandlesStart + "3"}),
        (std::vector<std::string>{logtexts::Handles("H", "-1"), logtexts::kHandlesStart + "3"}));
}

// Console attributes and ANSI indexes swap the red and blue bits: 12 is 1100 and becomes 1001,
// which is 9. The background sits in the high four bits, so 0x40 gives 1.
static_assert(AnsiForegroundOf(12) == 9 && AnsiForegroundOf(14) == 11 &&
              AnsiForegroundOf(15) == 15 && AnsiForegroundOf(7) == 7 && AnsiForegroundOf(1) == 4 &&
              AnsiBackgroundOf(0x40) == 1);

}  // namespace
}  // namespace e2e
