// Tobrin, native, in a pseudo-terminal: its dialogue key by key, the keys
// that end it early, and its "/DEBUG" log; the terminal given back each time.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "dialogues.h"
#include "log_texts.h"

namespace e2e {
namespace {

class Tobrin : public testing::TestWithParam<Dialogue> {};

TEST_P(Tobrin, AnswersTheDialogueAndGivesTheTerminalBack) {
    const Dialogue& dialogue = GetParam();
    auto run = RunAndCheck(Build::kNative, "Tobrin", dialogue, [](PtySession& session) {
        ASSERT_TRUE(session.WaitForText(Shown(kYesNoPrompt)));
        EXPECT_EQ(session.Title(), kTobrinTitle);
    });
    EXPECT_EQ(FileExists(run->Dir() / "Console.Log"), !dialogue.outcome.log.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Tobrin, testing::ValuesIn(TobrinDialogues()),
                         [](const testing::TestParamInfo<Dialogue>& info) {
                             return info.param.name;
                         });

// A plain ASCII locale (LANG=C or POSIX, as on a bare container) on a UTF-8
// terminal: a name typed outside ASCII is echoed as it came, a byte at a
// time, and answered the same way; only a byte that would be a C1 control
// (0x85 alone, outside a UTF-8 character) is shown as a stand-in. The log
// keeps the bytes.
struct PlainLocaleCase {
    const char* name;
    const char* lang;
    std::vector<std::string> keys;  // each sent once the one before shows
    std::string shown;
    std::string logged;  // one of the read lines
    friend void PrintTo(const PlainLocaleCase& c, std::ostream* os) { *os << c.name; }
};

class TobrinInPlainLocale : public testing::TestWithParam<PlainLocaleCase> {};

TEST_P(TobrinInPlainLocale, EchoesBytesAboveAsciiAsTyped) {
    const PlainLocaleCase& c = GetParam();
    ProgramRun run(Build::kNative, "Tobrin");
    run.Start({"/DEBUG"}, {{"LANG", c.lang}, {"LC_ALL", kUnset}, {"LC_CTYPE", kUnset}});
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, kYesNoPrompt, {Press("y", kNamePrompt)}));
    for (const std::string& key : c.keys) {
        const CursorState before = session.Cursor();
        session.Send(key);
        ASSERT_TRUE(session.WaitUntil([&] { return session.Cursor().col != before.col; },
                                      "the echo of a key"))
            << session.Dump();
    }
    ASSERT_TRUE(session.WaitForText(kNamePrompt + c.shown)) << session.Dump();
    session.Send("\r");
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_NE(session.FindRow(c.shown + kSentence), -1) << session.Dump();
    const std::vector<std::string> log = run.LogLines("Console.Log");
    EXPECT_NE(std::find(log.begin(), log.end(), c.logged), log.end());
    ExpectTerminalGivenBack(session, Build::kNative);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TobrinInPlainLocale,
    testing::Values(
        PlainLocaleCase{"Utf8NameInC",
                        "C",
                        {"Z", "o", "\xc3\xab", " ", "\xc5\x81", "u", "k", "a", "s", "z"},
                        "Zo\xc3\xab \xc5\x81ukasz",
                        "Read the following 1 characters: |\x81| -- ASCII: 129"},
        PlainLocaleCase{"Utf8NameInPosix",
                        "POSIX",
                        {"Z", "o", "\xc3\xab", " ", "\xc5\x81", "u", "k", "a", "s", "z"},
                        "Zo\xc3\xab \xc5\x81ukasz",
                        "Read the following 1 characters: |\xc3| -- ASCII: 195"},
        PlainLocaleCase{"LoneC1ByteInC",
                        "C",
                        {"a", "\x85", "b"},
                        "aM-^Eb",
                        "Read the following 1 characters: |\x85| -- ASCII: 133"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys typed faster than the program polls reach it in one read. Each case's
// keys are written at once, and again in parts cut before and after Ctrl-C,
// DEL and Tab, each part once the one before has shown: both runs must give
// the same screen, log and exit.
struct FastCase {
    const char* name;
    std::string keys;              // at the name prompt, after "Jo" typed key by key
    std::vector<std::string> end;  // the screen's last rows
    friend void PrintTo(const FastCase& testCase, std::ostream* os) { *os << testCase.name; }
};

bool IsSpecialKey(char key) {
    return key == '\x03' || key == '\x7f' || key == '\t';
}

// Sends each part once the echo of the one before stands before the cursor.
// Ctrl-C, Tab and Enter end the dialogue: nothing after them is sent.
testing::AssertionResult SendInParts(PtySession& session, const std::string& keys) {
    for (size_t at = 0; at < keys.size();) {
        size_t length = 1;
        if (!IsSpecialKey(keys[at])) {
            while (at + length < keys.size() && !IsSpecialKey(keys[at + length])) ++length;
        }
        std::string part = keys.substr(at, length);
        at += length;
        if (part == "\x03" || part == "\t" || part.find('\r') != std::string::npos) {
            session.Send(part);
            return testing::AssertionSuccess();
        }
        auto echoed = SendAndWaitForEcho(session, part);
        if (!echoed) return echoed;
    }
    return testing::AssertionSuccess();
}

struct RunResult {
    std::vector<std::string> screen;
    std::vector<std::string> log;
};

class TobrinFast : public testing::TestWithParam<FastCase> {
  protected:
    RunResult Run(bool atOnce) {
        SCOPED_TRACE(atOnce ? "keys at once" : "keys in parts");
        ProgramRun run(Build::kNative, "Tobrin");
        run.Start({"/DEBUG"});
        PtySession& session = run.Session();
        EXPECT_TRUE(RunDialogue(session, kYesNoPrompt, {Press("y", kNamePrompt), TypeKeys("Jo")}));
        if (atOnce)
            session.Send(GetParam().keys);
        else
            EXPECT_TRUE(SendInParts(session, GetParam().keys));
        EXPECT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
        ExpectTerminalGivenBack(session, Build::kNative);
        return {session.ScreenText(), run.LogLines("Console.Log")};
    }
};

TEST_P(TobrinFast, KeysInOneReadCountAsKeysTypedApart) {
    RunResult apart = Run(false);
    RunResult atOnce = Run(true);
    EXPECT_EQ(atOnce.screen, apart.screen);
    EXPECT_EQ(atOnce.log, apart.log);
    const std::vector<std::string>& end = GetParam().end;
    ASSERT_GE(atOnce.screen.size(), end.size());
    EXPECT_TRUE(std::equal(end.rbegin(), end.rend(), atOnce.screen.rbegin()))
        << testing::PrintToString(atOnce.screen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TobrinFast,
    testing::Values(
        FastCase{"BackspaceRightAfterLetters", "\x7fhn\r", {"Jhn" + kSentence, "", kClosing}},
        FastCase{"CtrlCRightAfterALetter", "x\x03y", {kNamePrompt + "Jox"}},
        FastCase{"TabRightAfterLetters", "ab\tc", {kNamePrompt + "Joab", "", kClosing}}),
    [](const testing::TestParamInfo<FastCase>& info) { return info.param.name; });

// Standard input that is no console: the raw read's count query fails, and
// the dialogue ends at once instead of waiting for a key that never comes.
struct ShellCase {
    const char* name;
    const char* line;
    int written;  // what each closing write reports: 0 to a file
    friend void PrintTo(const ShellCase& testCase, std::ostream* os) { *os << testCase.name; }
};

class TobrinWithoutConsole : public testing::TestWithParam<ShellCase> {};

TEST_P(TobrinWithoutConsole, EndsAtOnceAndLogsWhy) {
    ProgramRun run(Build::kNative, "Tobrin");
    run.StartInShell(GetParam().line);
    PtySession& session = run.Session();
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    std::vector<std::string> log = run.LogLines("Console.Log");
    EXPECT_EQ(std::count(log.begin(), log.end(), logtexts::kCountQueryError), 1)
        << testing::PrintToString(log);
    int written = GetParam().written;
    std::vector<std::string> closing = {Wrote("<CrLf><CrLf>", 4 * written),
                                        Wrote(kClosing, 16 * written),
                                        Wrote("<CrLf>", 2 * written)};
    ASSERT_GE(log.size(), closing.size());
    EXPECT_TRUE(std::equal(closing.rbegin(), closing.rend(), log.rbegin()));
    ExpectTerminalGivenBack(session, Build::kNative);
}

INSTANTIATE_TEST_SUITE_P(
    Redirections, TobrinWithoutConsole,
    testing::Values(ShellCase{"FromDevNull", "exec \"$0\" /DEBUG < /dev/null", 1},
                    ShellCase{"FromAPipe", "echo y | \"$0\" /DEBUG", 1},
                    ShellCase{"IntoAFile", "true | \"$0\" /DEBUG > out.txt", 0}),
    [](const testing::TestParamInfo<ShellCase>& info) { return info.param.name; });

// A shell's prompt after a dialogue that ends in the middle of a line starts
// on a line of its own.
struct EndCase {
    const char* name;
    std::vector<Step> steps;
    std::string lastRow;  // the program's last row
    friend void PrintTo(const EndCase& testCase, std::ostream* os) { *os << testCase.name; }
};

class TobrinInAShell : public testing::TestWithParam<EndCase> {};

TEST_P(TobrinInAShell, ShellPromptStartsOnALineOfItsOwn) {
    ProgramRun run(Build::kNative, "Tobrin");
    run.StartInShell("trap : INT QUIT; \"$0\"; printf 'user@host$ '");
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, kYesNoPrompt, GetParam().steps));
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    std::vector<std::string> screen = session.ScreenText();
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ(screen.back(), "user@host$") << session.Dump();
    EXPECT_EQ(screen.at(screen.size() - 2), GetParam().lastRow) << session.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TobrinInAShell,
    testing::Values(EndCase{"CtrlC",
                            {Press("y", kNamePrompt), TypeKeys("Bob"), Press("\x03")},
                            kNamePrompt + "Bob"},
                    EndCase{"CtrlBreak", {Press("\x1c")}, Shown(kYesNoPrompt)},
                    EndCase{"Tab", {Press("x", kYesNoPrompt), Press("\t")}, kClosing}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// Job control, in a shell that runs the program as a job of its own and
// then, once the job has stopped, reads a line and brings the job back with
// fg. SIGTSTP to the job (as kill -TSTP, or a terminal's Ctrl-Z, sends it)
// gives the terminal back as the restore does and stops the program; fg takes
// the terminal again as the program had set it, and the dialogue goes on
// where it was. A job continued in the background first leaves the terminal
// to the shell: it stays cooked, and the line typed then is the shell's.
struct JobCase {
    const char* name;
    const char* afterStop;  // shell commands between the stop and the read
    const char* shown;      // what the shell shows when it reads the line
    friend void PrintTo(const JobCase& testCase, std::ostream* os) { *os << testCase.name; }
};

class TobrinAsAJob : public testing::TestWithParam<JobCase> {};

TEST_P(TobrinAsAJob, StopGivesTheTerminalBackAndFgTakesItAgain) {
    ProgramRun run(Build::kNative, "Tobrin");
    run.StartInShell(
        std::string("set -m; \"$0\" /DEBUG; ") + GetParam().afterStop +
        "; read x; printf '[read %s]' \"$x\"; fg >/dev/null; printf '[done %s]' \"$?\"");
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, kYesNoPrompt, {Press("y", kNamePrompt), TypeKeys("Jo")}));
    session.SignalForeground(SIGTSTP);
    ASSERT_TRUE(session.WaitForText(GetParam().shown));
    // The terminal as the run found it while the job is stopped or away.
    EXPECT_EQ(session.Termios(), session.TermiosBefore()) << "termios, as stty -g shows it";
    EXPECT_TRUE(session.Pen().IsDefault()) << "colours are left set\n" << session.Dump();
    EXPECT_TRUE(session.Cursor().visible) << "the cursor is left hidden";
    EXPECT_EQ(session.Title(), SpawnOptions().title);
    EXPECT_TRUE(session.TitleStack().empty()) << "a saved title is left on the stack";
    // The shell reads the line in its cooked mode (CR read as a line end).
    session.Send("go\r");
    ASSERT_TRUE(session.WaitForText("[read go]"));
    ASSERT_TRUE(session.WaitForRawMode());
    EXPECT_TRUE(session.WaitUntil([&] { return session.Title() == kTobrinTitle; },
                                  "the program's title again"));
    ASSERT_TRUE(RunDialogue(session, "", {TypeKeys("hn"), Press("\r")}));
    ASSERT_TRUE(session.WaitForText("[done 0]"));
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_NE(session.FindRow("John" + kSentence), -1) << session.Dump();
    EXPECT_EQ(run.LogLines("Console.Log"), AsRead(TobrinTypical("John").log));
    ExpectTerminalGivenBack(session, Build::kNative);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, TobrinAsAJob,
    testing::Values(JobCase{"StoppedThenFg", "printf '[stopped]'", "[stopped]"},
                    JobCase{"BackgroundThenFg", "bg >/dev/null; printf '[in the background]'",
                            "[in the background]"}),
    [](const testing::TestParamInfo<JobCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
