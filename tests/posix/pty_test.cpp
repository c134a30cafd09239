// The POSIX backend in a real pseudo-terminal: modes in the pty's termios,
// the exact bytes sent for attributes, cursor and title, written text that
// cannot act as terminal commands, and typed bytes turned into input records
// and reads. Each test runs posix_probe with a script (see probe.cpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "probe_run.h"
#include "tput.h"

namespace {

using posixtest::ExpectCleanExit;
using posixtest::Probe;

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

TEST(PtyModes, ModeZeroIsRawAndTheReadModeRestoresTermiosExactly) {
    Probe probe({"inmode", "setin=0", "inmode", "sync", "setin=saved", "sync"});
    EXPECT_EQ(probe.Line("inmode"), "inmode 1 7");
    EXPECT_EQ(probe.Line("setin"), "setin 1");
    EXPECT_EQ(probe.Line("inmode"), "inmode 1 0");
    probe.Line("sync");
    e2e::TermiosState raw = probe.session.Termios();
    EXPECT_EQ(raw.lflag & (ICANON | ECHO | IEXTEN), 0u);
    EXPECT_EQ(raw.iflag & (INLCR | IGNCR | IXON), 0u);
    EXPECT_NE(raw.iflag & ICRNL, 0u) << "Enter is queued as NL, for lines typed ahead";
    EXPECT_EQ(raw.cc[VMIN], 1);
    EXPECT_EQ(raw.cc[VTIME], 0);
    EXPECT_EQ(raw.cc[VINTR], _POSIX_VDISABLE);
    EXPECT_EQ(raw.cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_NE(raw.lflag & ISIG, 0u);
    EXPECT_EQ(raw.cc[VQUIT], probe.session.TermiosBefore().cc[VQUIT]) << "Ctrl-\\ stays Ctrl-Break";
    probe.Release();
    EXPECT_EQ(probe.Line("setin"), "setin 1");
    probe.Line("sync");
    EXPECT_EQ(probe.session.Termios(), probe.session.TermiosBefore());
    probe.Release();
    ExpectCleanExit(probe);
    EXPECT_EQ(probe.session.RawOutput(), "") << "input modes send nothing to the terminal";
}

TEST(PtyModes, OutputModeZeroStopsPostProcessingAndWrapping) {
    Probe probe({"outmode", "setout=0", "outmode", "sync", "setout=saved"});
    EXPECT_EQ(probe.Line("outmode"), "outmode 1 3");
    EXPECT_EQ(probe.Line("setout"), "setout 1");
    EXPECT_EQ(probe.Line("outmode"), "outmode 1 0");
    probe.Line("sync");
    EXPECT_EQ(probe.session.Termios().oflag & (OPOST | ONLCR), 0u);
    probe.Release();
    EXPECT_EQ(probe.Line("setout"), "setout 1");
    ExpectCleanExit(probe);
    EXPECT_EQ(probe.session.RawOutput(), e2e::Expected("xterm-256color", {"rmam", "smam"}));
}

struct LastErrorCase {
    const char* name;
    const char* handle;  // the probe's modeof argument
    int error;
};

void PrintTo(const LastErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyLastError : public testing::TestWithParam<LastErrorCase> {};

// A mode call that fails keeps its errno for GetLastError, and a call that
// succeeds after it leaves it there.
TEST_P(PtyLastError, FailedModeCallKeepsItsErrno) {
    Probe probe({"lasterror", std::string("modeof=") + GetParam().handle, "outmode", "lasterror"});
    EXPECT_EQ(probe.Line("lasterror"), "lasterror 0") << "a thread begins with no error";
    EXPECT_EQ(probe.Line("modeof"), "modeof 0 " + std::to_string(GetParam().error));
    probe.Line("outmode");
    EXPECT_EQ(probe.Line("lasterror"), "lasterror " + std::to_string(GetParam().error));
    EXPECT_EQ(probe.session.WaitForExit(), e2e::ExitStatus::Exited(0));
}

INSTANTIATE_TEST_SUITE_P(Handles, PtyLastError,
                         testing::Values(LastErrorCase{"NotATerminal", "null", ENOTTY},
                                         LastErrorCase{"Closed", "closed", EBADF},
                                         LastErrorCase{"TerminalDescriptorLost", "lost", EBADF}),
                         [](const auto& info) { return info.param.name; });

TEST(PtyOutput, AttributesBecomeSgrAndTheFirstOneGivesDefaultsBack) {
    Probe probe({"info", "attr=12", "info", "attr=14", "attr=15", "attr=7", "info"}, {}, 100, 30);
    EXPECT_EQ(probe.Line("info"), "info 1 100 30 7");
    EXPECT_EQ(probe.Line("info"), "info 1 100 30 12");
    EXPECT_EQ(probe.Line("info"), "info 1 100 30 7");
    ExpectCleanExit(probe);
    EXPECT_EQ(probe.session.RawOutput(),
              e2e::Expected("xterm-256color",
                            {"sgr0", "setaf 9", "sgr0", "setaf 11", "sgr0", "setaf 15", "sgr0"}));
}

TEST(PtyOutput, CursorShapeAndVisibilityAndTheFirstShapeBack) {
    Probe probe({"getcursor", "cursor=100,1", "getcursor", "cursor=10,0", "cursor=0,1",
                 "cursor=101,1", "cursor=25,1"});
    EXPECT_EQ(probe.Line("getcursor"), "getcursor 1 25 1");
    EXPECT_EQ(probe.Line("cursor"), "cursor 1");
    EXPECT_EQ(probe.Line("getcursor"), "getcursor 1 100 1");
    EXPECT_EQ(probe.Line("cursor"), "cursor 1");
    EXPECT_EQ(probe.Line("cursor"), "cursor 0") << "size 0";
    EXPECT_EQ(probe.Line("cursor"), "cursor 0") << "size 101";
    EXPECT_EQ(probe.Line("cursor"), "cursor 1");
    ExpectCleanExit(probe);
    EXPECT_EQ(probe.session.RawOutput(),
              e2e::Expected("xterm-256color", {"cnorm", "Ss 1", "civis", "Ss 3", "cnorm", "Ss 0"}));
}

TEST(PtyOutput, TitleStartsAsTheCommandLineAndUsesTheTitleStack) {
    std::vector<std::string> script = {
        "gettitle",    "title=saved", "title=First",           "title=Second",
        "title=saved", "title=saved", "title=A\\x1b]0;B\\x07C"};
    Probe probe(script);
    std::string commandLine = std::string(POSIX_PROBE) + " " + Joined(script);
    EXPECT_EQ(probe.Line("gettitle"),
              "gettitle " + std::to_string(commandLine.size()) + " " + commandLine);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(probe.Line("title"), "title 1");
    ExpectCleanExit(probe);
    EXPECT_EQ(probe.session.RawOutput(),
              "\x1b[22;0t\x1b]2;First\x07"
              "\x1b]2;Second\x07"
              "\x1b[23;0t"
              "\x1b[22;0t\x1b]2;A]0;BC\x07"
              "\x1b[23;0t")
        << "the last title is popped when the process ends";
}

struct TitleBufferCase {
    const char* name;
    const char* size;  // the probe's titlebuffer argument
};

void PrintTo(const TitleBufferCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyTitleBuffer : public testing::TestWithParam<TitleBufferCase> {};

// The title is cut to the buffer's size less one and ended by NUL; nothing
// is written past the size given.
TEST_P(PtyTitleBuffer, StaysInsideTheBuffer) {
    std::string step = std::string("titlebuffer=") + GetParam().size;
    Probe probe({step});
    std::string title = std::string(POSIX_PROBE) + " " + step;
    std::string_view size = GetParam().size;
    size_t room = size == "fit" ? title.size() + 1 : size == "short" ? title.size() : 1;
    std::string copied = title.substr(0, room - 1);
    std::string count = std::to_string(copied.size());
    EXPECT_EQ(probe.Line("titlebuffer"),
              "titlebuffer " + count + " " + count + " guard nul " + copied);
    ExpectCleanExit(probe);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PtyTitleBuffer,
                         testing::Values(TitleBufferCase{"ExactFit", "fit"},
                                         TitleBufferCase{"OneShort", "short"},
                                         TitleBufferCase{"RoomForNulOnly", "1"}),
                         [](const auto& info) { return info.param.name; });

// What each terminal gets, by its terminfo entry: the calls, then the
// restore guard's resets. Words as e2e::Expected reads them.
struct TerminalCase {
    const char* name;
    const char* term;                  // e2e::kUnset: no TERM
    std::vector<std::string> results;  // of attr, cursor, title, setout (1 or 0)
    std::vector<std::string_view> bytes;
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(PtyTerminal, GetsOnlyWhatItsEntryHas) {
    const TerminalCase& c = GetParam();
    Probe probe({"attr=12", "cursor=100,0", "title=X", "setout=1", "write=hi"}, {{"TERM", c.term}});
    const char* steps[] = {"attr", "cursor", "title", "setout"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(probe.Line(steps[i]), std::string(steps[i]) + " " + c.results[i]);
    }
    EXPECT_EQ(probe.Line("write"), "write 1 2");
    ExpectCleanExit(probe);
    EXPECT_EQ(probe.session.RawOutput(), e2e::Expected(c.term, c.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, PtyTerminal,
    testing::Values(
        TerminalCase{"Xterm256",
                     "xterm-256color",
                     {"1", "1", "1", "1"},
                     {"sgr0", "setaf 9", "civis", "Ss 1", "=\x1b[22;0t\x1b]2;X\x07", "rmam", "=hi",
                      "sgr0", "=\r\n", "cnorm", "Ss 0", "smam", "=\x1b[23;0t"}},
        TerminalCase{"Tmux256",
                     "tmux-256color",
                     {"1", "1", "1", "0"},
                     {"sgr0", "setaf 9", "civis", "Ss 1", "=\x1b[22;0t", "tsl", "=X", "fsl", "=hi",
                      "sgr0", "=\r\n", "cnorm", "Ss 0", "=\x1b[23;0t"}},
        TerminalCase{"Screen",
                     "screen",
                     {"1", "1", "1", "0"},
                     {"sgr0", "setaf 1", "bold", "civis", "=hi", "sgr0", "=\r\n", "cnorm"}},
        TerminalCase{
            "Linux",
            "linux",
            {"1", "1", "1", "1"},
            {"sgr0", "setaf 1", "bold", "civis", "rmam", "=hi", "sgr0", "=\r\n", "cnorm", "smam"}},
        TerminalCase{"Vt100",
                     "vt100",
                     {"1", "1", "1", "1"},
                     {"sgr0", "bold", "rmam", "=hi", "sgr0", "=\r\n", "smam"}},
        TerminalCase{"Dumb", "dumb", {"0", "0", "0", "0"}, {"=hi\r\n"}},
        TerminalCase{"Unknown", "no-such-terminal", {"0", "0", "0", "0"}, {"=hi\r\n"}},
        TerminalCase{"Unset", e2e::kUnset, {"0", "0", "0", "0"}, {"=hi\r\n"}}),
    [](const auto& info) { return info.param.name; });

TEST(PtyOutput, DumbTerminalGetsTextOnly) {
    Probe probe({"attr=12", "cursor=100,1", "title=X", "setout=1", "setout=3", "write=hi"},
                {{"TERM", "dumb"}});
    EXPECT_EQ(probe.Line("attr"), "attr 0");
    EXPECT_EQ(probe.Line("cursor"), "cursor 0");
    EXPECT_EQ(probe.Line("title"), "title 0");
    EXPECT_EQ(probe.Line("setout"), "setout 0") << "autowrap needs an escape sequence";
    EXPECT_EQ(probe.Line("setout"), "setout 1");
    EXPECT_EQ(probe.Line("write"), "write 1 2");
    ExpectCleanExit(probe);
    EXPECT_EQ(probe.session.RawOutput(), "hi\r\n")
        << "the terminal is given back at the start of a line";
}

TEST(PtyOutput, TextEndingALineGetsNoNewLineAtTheEnd) {
    Probe probe({"write=ab\\x0a", "write=cd\\x0d"});
    EXPECT_EQ(probe.Line("write"), "write 1 3");
    EXPECT_EQ(probe.Line("write"), "write 1 3");
    ExpectCleanExit(probe);
    EXPECT_EQ(probe.session.RawOutput(), "ab\r\ncd\r");
}

struct WriteCase {
    const char* name;
    const char* locale;
    const char* step;
    std::string shown;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyWrite : public testing::TestWithParam<WriteCase> {};

// Text that would clear the screen, start a CSI or delete, shown instead,
// with the caller's own count reported.
TEST_P(PtyWrite, ShowsControlsAndReportsTheCallersCount) {
    std::string text = "a\\x1b[2Jb\\x9bc\\x7f\\xe2\\x82\\xac\\x07\\x09";
    Probe probe({std::string(GetParam().step) + "=" + text}, {{"LC_ALL", GetParam().locale}});
    EXPECT_EQ(probe.Line(GetParam().step), std::string(GetParam().step) + " 1 14");
    ExpectCleanExit(probe);
    EXPECT_EQ(probe.session.RawOutput(), GetParam().shown + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Writes, PtyWrite,
                         testing::Values(WriteCase{"WriteFileUtf8", "C.UTF-8", "write",
                                                   "a\u241b[2Jb\ufffdc\u2421\u20ac\a\t"},
                                         WriteCase{"WriteConsoleUtf8", "C.UTF-8", "wcon",
                                                   "a\u241b[2Jb\ufffdc\u2421\u20ac\a\t"},
                                         WriteCase{"WriteFileAscii", "C", "write",
                                                   "a^[[2JbM-^[c^?\xe2\x82\xac\a\t"}),
                         [](const auto& info) { return info.param.name; });

struct KeyCase {
    const char* name;
    std::string typed;
    int records;
    const char* peeked;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyKeys : public testing::TestWithParam<KeyCase> {};

// In mode 0 a typed key becomes records; a peek leaves them in place. Only
// the next key is taken from the terminal: what follows stays there.
TEST_P(PtyKeys, TypedBytesBecomeKeyRecords) {
    std::string count = std::to_string(GetParam().records);
    Probe probe({"setin=0", "sync", "waitcount=" + count, "peek", "peek", "count"});
    probe.Line("sync");
    probe.session.Send(GetParam().typed);
    probe.Release();
    std::string peeked = "peek 1 " + count + " " + GetParam().peeked;
    EXPECT_EQ(probe.Line("peek"), peeked);
    EXPECT_EQ(probe.Line("peek"), peeked);
    EXPECT_EQ(probe.Line("count"), "count " + count);
    ExpectCleanExit(probe);
}

INSTANTIATE_TEST_SUITE_P(Typed, PtyKeys,
                         testing::Values(KeyCase{"Letter", "a", 1, "K65/97"},
                                         KeyCase{"EnterIsLoneCr", "\r", 1, "K13/13"},
                                         KeyCase{"CtrlCIsTheCharacter3", "\x03", 1, "K67/3"},
                                         KeyCase{"CtrlSIsACharacter", "\x13", 1, "K83/19"},
                                         KeyCase{"CtrlQIsACharacter", "\x11", 1, "K81/17"},
                                         KeyCase{"CtrlZIsACharacter", "\x1a", 1, "K90/26"},
                                         KeyCase{"CtrlVIsACharacter", "\x16", 1, "K86/22"},
                                         KeyCase{"OnlyTheFirstKeyIsTaken", "ab", 1, "K65/97"},
                                         KeyCase{"EraseIsBackspace", "\x7f", 1, "K8/8"},
                                         KeyCase{"ArrowUp", "\x1b[A", 1, "K38/0"},
                                         KeyCase{"ArrowDownSs3", "\x1bOB", 1, "K40/0"},
                                         KeyCase{"Delete", "\x1b[3~", 1, "K46/0"},
                                         KeyCase{"F5", "\x1b[15~", 1, "K116/0"},
                                         KeyCase{"LoneEscAfterTheWait", "\x1b", 1, "K27/27"},
                                         KeyCase{"AltLetterIsTheLetter", "\x1bx", 1, "K88/120+alt"},
                                         KeyCase{"Multibyte", "\xc3\xa9", 2, "K0/195 K0/169"}),
                         [](const auto& info) { return info.param.name; });

TEST(PtyInput, ResizeAddsAWindowBufferSizeRecord) {
    Probe probe({"setin=0", "sync", "waitcount=1", "peek"});
    probe.Line("sync");
    probe.session.Resize(30, 100);
    probe.Release();
    EXPECT_EQ(probe.Line("peek"), "peek 1 1 W100x30");
    ExpectCleanExit(probe);
}

// Sleep is the raw read's pause while only records without a character are
// pending: a key then ends it at once. With nothing queued it sleeps its
// time, a key or not.
TEST(PtyInput, SleepWithOnlyASizeRecordEndsOnAKey) {
    Probe probe({"setin=0", "sync", "waitcount=1", "sleep=3600000", "count"});
    probe.Line("sync");
    probe.session.Resize(30, 100);
    probe.Release();
    ASSERT_TRUE(probe.WaitUntilReading());
    probe.session.Send("k");
    EXPECT_EQ(probe.Line("slept"), "slept short");
    EXPECT_EQ(probe.Line("count"), "count 2") << "the size record and the key";
    ExpectCleanExit(probe);
}

TEST(PtyInput, SleepWithNothingQueuedTakesItsTime) {
    Probe probe({"setin=0", "sync", "sleep=200", "count"});
    probe.Line("sync");
    probe.session.Send("k");
    probe.Release();
    EXPECT_EQ(probe.Line("slept"), "slept whole");
    EXPECT_EQ(probe.Line("count"), "count 1");
    ExpectCleanExit(probe);
}

// A read takes whole characters while they fit; one longer than the whole
// room gives its first bytes, and the rest comes with the next read.
TEST(PtyInput, ReadTakesWholeCharactersAndOneByteReadsCutOne) {
    Probe probe({"setin=0", "sync", "waitcount=1", "read=2", "read=1", "read=1", "count"});
    probe.Line("sync");
    probe.session.Send("a\xc3\xa9z");
    probe.Release();
    EXPECT_EQ(probe.Line("read"), "read 1 1 61")
        << "the two bytes of the second character do not fit";
    EXPECT_EQ(probe.Line("read"), "read 1 1 c3");
    EXPECT_EQ(probe.Line("read"), "read 1 1 a9");
    EXPECT_EQ(probe.Line("count"), "count 1");
    ExpectCleanExit(probe);
}

// Keys typed while the terminal was still in line mode went through its
// ICRNL: read in mode 0, the Enter among them is CR again. Mode 0 keeps
// ICRNL, so Enter and Ctrl-J typed in it both read as CR; in line mode
// (mode 7) a NL is read as NL.
TEST(PtyInput, KeysTypedAheadAreReadAsTyped) {
    Probe probe({"sync", "setin=0", "sync", "read=1", "read=1", "read=1", "read=1", "read=1",
                 "setin=7", "read=8"});
    probe.Line("sync");
    probe.session.Send("ab\r");
    // The echo shows that the line discipline has queued the keys.
    ASSERT_TRUE(probe.session.WaitForText("ab"));
    probe.Release();
    EXPECT_EQ(probe.Line("setin"), "setin 1");
    probe.Line("sync");
    probe.session.Send("\n\r");
    probe.Release();
    EXPECT_EQ(probe.Line("read"), "read 1 1 61");
    EXPECT_EQ(probe.Line("read"), "read 1 1 62");
    EXPECT_EQ(probe.Line("read"), "read 1 1 0d") << "the Enter typed ahead";
    EXPECT_EQ(probe.Line("read"), "read 1 1 0d") << "Ctrl-J typed in mode 0";
    EXPECT_EQ(probe.Line("read"), "read 1 1 0d");
    EXPECT_EQ(probe.Line("setin"), "setin 1");
    probe.session.Send("c\r");
    EXPECT_EQ(probe.Line("read"), "read 1 2 630a") << "line mode reads the NL as NL";
    ExpectCleanExit(probe);
}

// An escape sequence whose bytes come a few milliseconds apart is one key.
TEST(PtyInput, EscapeSequenceSplitAcrossWritesIsOneKey) {
    Probe probe({"setin=0", "sync", "read=8"});
    probe.Line("sync");
    probe.Release();
    ASSERT_TRUE(probe.WaitUntilReading());
    probe.session.Send("\x1b[");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    probe.session.Send("Az");
    EXPECT_EQ(probe.Line("read"), "read 1 1 7a") << "the arrow gives no character";
    ExpectCleanExit(probe);
}

// A wait on console input ends as soon as a key arrives (0, WAIT_OBJECT_0),
// leaves the key for the read, ends at once while a record of any kind is
// pending, and reports 258 (WAIT_TIMEOUT) when nothing came.
TEST(PtyWait, EndsWhenInputArrivesElseAfterItsTime) {
    Probe probe({"setin=0", "sync", "wait=-1", "count", "read=8", "wait=20", "sync", "wait=-1"});
    probe.Line("sync");
    probe.Release();
    ASSERT_TRUE(probe.WaitUntilReading());
    probe.session.Send("k");
    EXPECT_EQ(probe.Line("wait"), "wait 0");
    EXPECT_EQ(probe.Line("count"), "count 1");
    EXPECT_EQ(probe.Line("read"), "read 1 1 6b");
    EXPECT_EQ(probe.Line("wait"), "wait 258");
    probe.Line("sync");
    probe.session.Resize(30, 100);
    probe.Release();
    EXPECT_EQ(probe.Line("wait"), "wait 0") << "the size record is pending";
    ExpectCleanExit(probe);
}

// Ctrl-Break while the wait has no end in sight: the event ends it at once,
// with no record pending.
TEST(PtyWait, ControlEventEndsIt) {
    Probe probe({"handler=1", "setin=0", "sync", "wait=-1", "count"});
    probe.Line("sync");
    probe.Release();
    ASSERT_TRUE(probe.WaitUntilReading());
    probe.session.Send("\x1c");
    EXPECT_EQ(probe.Line("event"), "event 1 true other");
    EXPECT_EQ(probe.Line("wait"), "wait 0");
    EXPECT_EQ(probe.Line("count"), "count 0");
    ExpectCleanExit(probe);
}

class PtyRead : public testing::TestWithParam<const char*> {};

// A read that starts on a record without a character waits for a character,
// and takes the record away.
TEST_P(PtyRead, DiscardsRecordsWithoutCharacterAndWaitsForOne) {
    std::string step = GetParam();
    Probe probe({"setin=0", "sync", "waitcount=1", "sync", step + "=256", "count"});
    probe.Line("sync");
    probe.session.Send("\x1b[A");
    probe.Release();
    probe.Line("sync");
    probe.Release();
    ASSERT_TRUE(probe.WaitUntilReading());
    probe.session.Send("xy");
    EXPECT_EQ(probe.Line(step), step + " 1 2 7879");
    EXPECT_EQ(probe.Line("count"), "count 0");
    ExpectCleanExit(probe);
}

INSTANTIATE_TEST_SUITE_P(Calls, PtyRead, testing::Values("read", "readfile"));

TEST(PtyProcess, CommandTailIsTheArgumentsJoinedBySpaces) {
    Probe probe({"tail", "#one", "#two"});
    EXPECT_EQ(probe.Line("tail"), "tail tail #one #two");
    ExpectCleanExit(probe);
}

}  // namespace
