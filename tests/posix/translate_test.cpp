// The backend's pure translations: attribute -> SGR, cursor -> DECSCUSR, the
// title stack, mode bits <-> termios, written text -> safe text, typed bytes
// -> key records, narrow <-> wide text.
#include "posix/translate.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "modDeclarations.h"
#include "posix/keys.h"
#include "pty_session.h"

namespace posixcon = clsconsole::detail::posixcon;

namespace {

namespace md = modDeclarations;
using posixcon::DWORD;
using posixcon::WORD;

// Selects a locale for one test and puts "C" back afterwards.
class LocaleScope {
  public:
    // setlocale returns null when the system lacks the named locale and then leaves the current
    // one in force, so ok_ tells a test whether its expectations apply at all.
    explicit LocaleScope(const char* name) { ok_ = std::setlocale(LC_ALL, name) != nullptr; }
    // The locale belongs to the whole process: left selected, it would change how later tests
    // decode bytes. "C" is also the locale a program starts in.
    ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// --- Attributes -------------------------------------------------------------

struct SgrCase {
    const char* name;
    // Windows layout: bits 0-3 are the foreground, bits 4-7 the background, 0x4000 is reverse
    // video and 0x8000 underscore.
    WORD attribute;
    const char* sgr;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a raw dump of the struct.
void PrintTo(const SgrCase& c, std::ostream* os) {
    *os << c.name;
}

class Sgr : public testing::TestWithParam<SgrCase> {};

// Windows counts blue as 1 and red as 4, ANSI the other way round, so the two outer colour bits
// swap: attribute 1 gives 34, and 12 (bright 8 + red 4) gives 91.
TEST_P(Sgr, NamesWindowsColoursInAnsiOrder) {
    EXPECT_EQ(posixcon::SgrSequence(GetParam().attribute), GetParam().sgr);
}

// Each sequence opens with 0, a reset, so the result doesn't depend on the colours before it.
// Foreground 7 and background 0 stand for the terminal's defaults and add no code: 0xB7 gives just
// 106 for background 11. Background 7 is a real colour, so 0x70 names 47. In 0xC007, 0x4000
// becomes 7 and 0x8000 becomes 4.
INSTANTIATE_TEST_SUITE_P(Attributes, Sgr,
                         testing::Values(SgrCase{"InitialIsTerminalDefault", 7, "\x1b[0m"},
                                         SgrCase{"BrightRed", 12, "\x1b[0;91m"},
                                         SgrCase{"BrightYellow", 14, "\x1b[0;93m"},
                                         SgrCase{"BrightWhite", 15, "\x1b[0;97m"},
                                         SgrCase{"Blue", 1, "\x1b[0;34m"},
                                         SgrCase{"Black", 0, "\x1b[0;30m"},
                                         SgrCase{"WhiteOnBlue", 0x1F, "\x1b[0;97;44m"},
                                         SgrCase{"BlackOnGrey", 0x70, "\x1b[0;30;47m"},
                                         SgrCase{"DefaultOnBrightCyan", 0xB7, "\x1b[0;106m"},
                                         SgrCase{"ReverseAndUnderscore", 0xC007, "\x1b[0;7;4m"}),
                         [](const auto& info) { return info.param.name; });

// --- Cursor -----------------------------------------------------------------

struct CursorCase {
    const char* name;
    // Percentage of the character cell that the cursor fills, as in the Windows console.
    DWORD size;
    bool visible;
    const char* bytes;
};

void PrintTo(const CursorCase& c, std::ostream* os) {
    *os << c.name;
}

class Cursor : public testing::TestWithParam<CursorCase> {};

// The shape is sent for a hidden cursor too, so it is already right when the cursor is shown
// again.
TEST_P(Cursor, ShowsVisibilityThenShape) {
    EXPECT_EQ(posixcon::CursorSequence(GetParam().size, GetParam().visible), GetParam().bytes);
}

// ?25h shows the cursor and ?25l hides it; the digit before " q" is the shape. Size 25 is the
// starting value and maps to 0, the terminal's own shape, not to a block or an underline. Sizes 50
// and 100 give 1, a block, and 10 gives 3, an underline.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Cursor,
    testing::Values(CursorCase{"InitialIsTerminalShape", 25, true, "\x1b[?25h\x1b[0 q"},
                    CursorCase{"FullIsBlock", 100, true, "\x1b[?25h\x1b[1 q"},
                    CursorCase{"HalfIsBlock", 50, true, "\x1b[?25h\x1b[1 q"},
                    CursorCase{"SmallIsUnderline", 10, true, "\x1b[?25h\x1b[3 q"},
                    CursorCase{"Hidden", 100, false, "\x1b[?25l\x1b[1 q"}),
    [](const auto& info) { return info.param.name; });

// --- Title ------------------------------------------------------------------

struct TitleStep {
    const char* title;
    // What Change must return for this step; empty means the terminal is sent nothing.
    const char* bytes;
};

struct TitleCase {
    const char* name;
    // Run in order against one TitleState, so the bytes expected from a step depend on the steps
    // before it.
    std::vector<TitleStep> steps;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.name;
}

class Title : public testing::TestWithParam<TitleCase> {};

// The state starts out holding the program's initial title with nothing pushed. Held must return
// the title exactly as set, control characters included, although the bytes sent have them
// removed.
TEST_P(Title, UsesTheTitleStack) {
    posixcon::TitleState state("prog /x");
    for (const TitleStep& step : GetParam().steps) {
        EXPECT_EQ(state.Change(step.title), step.bytes) << "setting " << step.title;
        EXPECT_EQ(state.Held(), step.title);
    }
}

// 22;0t pushes the terminal's title, 23;0t pops it, and ]2; up to BEL sets a new one. The push
// comes only when leaving the initial title: A pushes, B after it just sets. Going back to "prog
// /x" pops, and asking for it again sends nothing, since a second pop would take an entry this
// program never pushed. A BEL left inside a title would end it early and the rest would land on
// the screen.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Title,
    testing::Values(
        TitleCase{"UnchangedSendsNothing", {{"prog /x", ""}}},
        TitleCase{
            "FirstChangePushes",
            {{"A", "\x1b[22;0t\x1b]2;A\x07"}, {"B", "\x1b]2;B\x07"}, {"prog /x", "\x1b[23;0t"}}},
        TitleCase{"PopOnlyOnce",
                  {{"A", "\x1b[22;0t\x1b]2;A\x07"}, {"prog /x", "\x1b[23;0t"}, {"prog /x", ""}}},
        TitleCase{"PushAgainAfterPop",
                  {{"A", "\x1b[22;0t\x1b]2;A\x07"},
                   {"prog /x", "\x1b[23;0t"},
                   {"B", "\x1b[22;0t\x1b]2;B\x07"}}},
        TitleCase{"ControlsRemoved", {{"a\x1b]0;evil\x07z\n", "\x1b[22;0t\x1b]2;a]0;evilz\x07"}}}),
    [](const auto& info) { return info.param.name; });

// --- Modes ------------------------------------------------------------------

TEST(Modes, CookedTerminalReadsAsSevenAndThree) {
    // Windows mode bits: input 7 is processed (1) + line (2) + echo (4); output 3 is processed (1)
    // + wrap at line end (2).
    EXPECT_EQ(posixcon::InputModeOf(e2e::CookedTermios()), 7u);
    EXPECT_EQ(posixcon::OutputModeOf(e2e::CookedTermios(), true), 3u);
}

TEST(Modes, ModeZeroIsRawWithCtrlBreakLive) {
    termios cooked = e2e::CookedTermios();
    // POSIX lets VMIN share its slot with the end-of-file character, so its value in canonical
    // mode means nothing for raw reads. Carried over, 4 would make a read wait for four bytes.
    cooked.c_cc[VMIN] = 4;  // whatever canonical mode left there
    termios raw = posixcon::InputTermios(cooked, cooked, 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ECHONL | IEXTEN), 0u);
    // With ICRNL off, Enter arrives as 13; with IXON off, Ctrl-S and Ctrl-Q arrive as characters
    // instead of stopping and starting output.
    EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON), 0u);
    // VMIN 1 with VTIME 0 makes a read block until one byte is there, with no timeout.
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    // ISIG governs the interrupt, quit and suspend keys together, so keeping only quit live means
    // leaving ISIG on and disabling the other characters one by one.
    EXPECT_EQ(raw.c_cc[VINTR], _POSIX_VDISABLE) << "Ctrl-C must arrive as the character 3";
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE) << "Ctrl-Z must arrive as a character";
    EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-\\ must still raise SIGQUIT (Ctrl-Break)";
    EXPECT_EQ(raw.c_cc[VQUIT], 0x1c);
    EXPECT_NE(raw.c_lflag & NOFLSH, 0u);
    EXPECT_EQ(raw.c_oflag, cooked.c_oflag) << "input modes leave output alone";
    EXPECT_EQ(posixcon::InputModeOf(raw), 0u);
}

class InputBits : public testing::TestWithParam<DWORD> {};

// The second argument stays the original snapshot throughout: settings that a mode change
// overwrites, such as VMIN or the interrupt character, can be recovered only from there.
TEST_P(InputBits, AmountToThemselvesAndRestoreExactly) {
    termios cooked = e2e::CookedTermios();
    termios changed = posixcon::InputTermios(cooked, cooked, GetParam());
    EXPECT_EQ(posixcon::InputModeOf(changed), GetParam());
    termios back = posixcon::InputTermios(changed, cooked, 7);
    EXPECT_TRUE(posixcon::SameTermios(back, cooked));
}

// Range leaves out its end, so this runs modes 0 to 7, including echo without line input (4).
INSTANTIATE_TEST_SUITE_P(AllCombinations, InputBits, testing::Range<DWORD>(0, 8));

TEST(Modes, RawSnapshotIsGivenBackFromAnyMode) {
    termios raw = e2e::CookedTermios();
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 3;
    // Taken before any change, so it is the mode that belongs to the snapshot.
    DWORD read = posixcon::InputModeOf(raw);
    termios cooked = posixcon::InputTermios(raw, raw, 7);
    EXPECT_EQ(posixcon::InputModeOf(cooked), 7u);
    EXPECT_TRUE(posixcon::SameTermios(posixcon::InputTermios(cooked, raw, read), raw));
}

// With OPOST off a newline moves down without returning to column 1. Local flags must stay equal,
// because input and output modes are changed separately on the same termios.
TEST(Modes, OutputBitsGovernPostProcessingOnly) {
    termios cooked = e2e::CookedTermios();
    termios bare = posixcon::OutputTermios(cooked, cooked, 0);
    EXPECT_EQ(bare.c_oflag & (OPOST | ONLCR), 0u);
    EXPECT_EQ(bare.c_lflag, cooked.c_lflag);
    EXPECT_EQ(posixcon::OutputModeOf(bare, false), 0u);
    EXPECT_TRUE(posixcon::SameTermios(posixcon::OutputTermios(bare, cooked, 3), cooked));
}

// --- Keys typed ahead -------------------------------------------------------

// A queued byte read back as the key typed, under the input flags it was
// queued with: CR and NL as the line discipline left them, other bytes as
// they came.
struct TypedAheadCase {
    const char* name;
    tcflag_t inputFlags;
    std::string queued;
    std::string typed;
};

class TypedAhead : public testing::TestWithParam<TypedAheadCase> {};

TEST_P(TypedAhead, GivesTheKeysAsTyped) {
    std::string typed;
    // Each byte is converted by itself: the answer depends on that byte and the flags, not on its
    // neighbours.
    for (char byte : GetParam().queued) {
        typed += static_cast<char>(
            posixcon::TypedAheadByte(static_cast<unsigned char>(byte), GetParam().inputFlags));
    }
    EXPECT_EQ(typed, GetParam().typed);
}

// The driver drops CR under IGNCR before it translates anything, so a queued NL was then typed as
// NL even with ICRNL set, and under IGNCR | INLCR a queued CR can only have been NL. With ICRNL
// and INLCR both set, the two were swapped and are swapped back. INLCR alone queues both keys as
// CR; that is ambiguous and is read as Enter.
INSTANTIATE_TEST_SUITE_P(
    LineDisciplines, TypedAhead,
    testing::Values(TypedAheadCase{"icrnl_enter_is_cr", ICRNL, "yAnn\n", "yAnn\r"},
                    TypedAheadCase{"icrnl_with_the_cooked_rest", ICRNL | IXON | BRKINT,
                                   "a\nb\t\x7f\x04\n", "a\rb\t\x7f\x04\r"},
                    TypedAheadCase{"no_flags_leave_all", 0, "a\rb\n", "a\rb\n"},
                    TypedAheadCase{"inlcr_alone_keeps_cr_for_enter", INLCR, "a\rb\n", "a\rb\n"},
                    TypedAheadCase{"icrnl_and_inlcr_swap_back", ICRNL | INLCR, "a\nb\r", "a\rb\n"},
                    TypedAheadCase{"igncr_keeps_nl", IGNCR, "a\nb\r", "a\nb\r"},
                    TypedAheadCase{"igncr_over_icrnl_keeps_nl", IGNCR | ICRNL, "a\n", "a\n"},
                    TypedAheadCase{"igncr_and_inlcr_give_nl_back", IGNCR | INLCR, "a\r", "a\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Written text -----------------------------------------------------------

struct TextCase {
    const char* name;
    const char* locale;
    std::string text;
    std::string shown;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class ShownText : public testing::TestWithParam<TextCase> {};

// BEL, backspace, tab, CR and LF pass because the console acts on them; other controls become
// visible text, so written text can't start an escape sequence.
TEST_P(ShownText, NeverCarriesControls) {
    LocaleScope locale(GetParam().locale);
    ASSERT_TRUE(locale.ok()) << GetParam().locale;
    EXPECT_EQ(posixcon::ShowControls(GetParam().text), GetParam().shown);
}

// In UTF-8 a control byte n shows as U+2400 + n, so ESC (0x1b) is U+241B, while DEL is U+2421. C1
// controls, encoded or stray, and each byte of a cut character become U+FFFD. The "C" locale has
// no such symbols: ESC is ^[, and 0x9b, its value plus 0x80, is M-^[. The NUL case passes its
// length, or the string would end at once. Literals are split after \x9b because a hex escape
// would also swallow the digit 1.
INSTANTIATE_TEST_SUITE_P(
    Locales, ShownText,
    testing::Values(TextCase{"Plain", "C.UTF-8", "Hello, world", "Hello, world"},
                    TextCase{"ConsoleControlsPass", "C.UTF-8", "\a\b\t\r\n", "\a\b\t\r\n"},
                    TextCase{"EscapeSequence", "C.UTF-8", "a\x1b[2Jb", "a\u241b[2Jb"},
                    TextCase{"TitleInjection", "C.UTF-8", "\x1b]2;x\x07", "\u241b]2;x\a"},
                    TextCase{"OtherC0AndDel", "C.UTF-8", std::string("\0\x01\x1f\x7f", 4),
                             "\u2400\u2401\u241f\u2421"},
                    TextCase{"EncodedC1", "C.UTF-8",
                             "\xc2\x9b"
                             "1m",
                             "\ufffd1m"},
                    TextCase{"StrayC1Byte", "C.UTF-8",
                             "\x9b"
                             "1m",
                             "\ufffd1m"},
                    TextCase{"MultibyteKept", "C.UTF-8",
                             "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                             "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
                    TextCase{"CutCharacter", "C.UTF-8", "\xe2\x82", "\ufffd\ufffd"},
                    TextCase{"CaretInAscii", "C", "a\x1b[2Jb\x7f", "a^[[2Jb^?"},
                    TextCase{"C1ByteInAscii", "C",
                             "\x9b"
                             "1m\x85",
                             "M-^[1mM-^E"},
                    TextCase{"HighBytesInAscii", "C", "\xe9\xff", "\xe9\xff"}),
    [](const auto& info) { return info.param.name; });

// Stricter than ShowControls: controls are dropped rather than replaced, and tab goes too. Both
// forms of 0x9b vanish while the two-byte \xc3\xa9 stays whole.
TEST(StrippedText, KeepsNoControlForATitle) {
    LocaleScope locale("C.UTF-8");
    EXPECT_EQ(posixcon::StripControls("a\x1b]0;b\x07\tc\xc2\x9b\x9b\xc3\xa9"), "a]0;bc\xc3\xa9");
}

// --- Typed keys -------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::string bytes;
    // True once the wait for more bytes is over: an unfinished sequence is then decoded as
    // separate keys instead of being left for later.
    bool flush;
    // Bytes consumed from the front; the caller has to keep the rest and offer it again with the
    // next input.
    size_t used;
    // One entry per record: virtual-key code, character byte, bytes of the
    // character it begins.
    std::vector<std::tuple<WORD, unsigned, unsigned>> records;
    // Windows control-key bits: 0x02 left Alt, 0x08 left Ctrl, 0x10 Shift.
    DWORD firstState = 0;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class Keys : public testing::TestWithParam<KeyCase> {
  protected:
    // As a fixture member it is built before the test body and destroyed after it, so UTF-8 is in
    // force while DecodeKeys splits bytes into characters.
    LocaleScope locale_{"C.UTF-8"};
};

TEST_P(Keys, DecodeIntoRecords) {
    const KeyCase& c = GetParam();
    std::vector<posixcon::KeyRecord> out;
    // 0x7f is passed as the terminal's erase character, which is why that byte comes back as
    // Backspace (8).
    EXPECT_EQ(posixcon::DecodeKeys(c.bytes, 0x7f, c.flush, out), c.used);
    // Must stop the test on a mismatch, since the loop indexes both vectors by the same i.
    ASSERT_EQ(out.size(), c.records.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const md::KEY_EVENT_RECORD& key = out[i].record.Event.KeyEvent;
        EXPECT_EQ(out[i].record.EventType, md::KEY_EVENT);
        EXPECT_EQ(key.bKeyDown, 1);
        EXPECT_EQ(key.wVirtualKeyCode, std::get<0>(c.records[i])) << "record " << i;
        // Plain char may be signed, and 0xc3 would then compare as a negative number without the
        // cast.
        EXPECT_EQ(static_cast<unsigned char>(key.uChar.AsciiChar), std::get<1>(c.records[i])) << i;
        EXPECT_EQ(out[i].charBytes, std::get<2>(c.records[i])) << "record " << i;
    }
    // The mask keeps the Alt, Ctrl and Shift bits and leaves out lock and enhanced-key bits. Only
    // the first record is compared.
    if (!out.empty()) {
        EXPECT_EQ(out[0].record.Event.KeyEvent.dwControlKeyState & 0x1f, c.firstState);
    }
}

// In ESC [1;5C the 5 is 1 plus the modifier bits, 4 being Ctrl, hence state 0x08. The unknown ESC
// [200~ yields no record but its 6 bytes count as used, 7 with the x. ESC O may begin a function
// key, so it becomes Alt+Shift+O (0x02 + 0x10) only after the wait. Of two ESCs the first is
// settled, while the second may still start a sequence. \xc3\xa9 gives a record per byte, with
// length 2 on the first and 0 on the second.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Keys,
    testing::Values(
        KeyCase{"Letters", "aZ", false, 2, {{'A', 'a', 1}, {'Z', 'Z', 1}}},
        KeyCase{"EnterIsCr", "\r", false, 1, {{0x0D, 13, 1}}},
        KeyCase{"CtrlCIsThree", "\x03", false, 1, {{'C', 3, 1}}, 0x08},
        KeyCase{"EraseIsBackspace", "\x7f", false, 1, {{0x08, 8, 1}}},
        KeyCase{"CtrlHIsBackspace", "\x08", false, 1, {{0x08, 8, 1}}},
        KeyCase{"ArrowCsi",
                "\x1b[A\x1b[B\x1b[C\x1b[D",
                false,
                12,
                {{0x26, 0, 0}, {0x28, 0, 0}, {0x27, 0, 0}, {0x25, 0, 0}}},
        KeyCase{"ArrowSs3", "\x1bOA", false, 3, {{0x26, 0, 0}}},
        KeyCase{"CtrlRight", "\x1b[1;5C", false, 6, {{0x27, 0, 0}}, 0x08},
        KeyCase{"HomeEnd",
                "\x1b[H\x1b[F\x1b[1~\x1b[4~",
                false,
                14,
                {{0x24, 0, 0}, {0x23, 0, 0}, {0x24, 0, 0}, {0x23, 0, 0}}},
        KeyCase{"EditingKeys",
                "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
                false,
                16,
                {{0x2D, 0, 0}, {0x2E, 0, 0}, {0x21, 0, 0}, {0x22, 0, 0}}},
        KeyCase{"FunctionKeys",
                "\x1bOP\x1b[15~\x1b[24~\x1b[[B",
                false,
                17,
                {{0x70, 0, 0}, {0x74, 0, 0}, {0x7B, 0, 0}, {0x71, 0, 0}}},
        KeyCase{"ShiftTabIsTab", "\x1b[Z", false, 3, {{0x09, 9, 1}}, 0x10},
        KeyCase{"UnknownSequenceDropped", "\x1b[200~x", false, 7, {{'X', 'x', 1}}},
        KeyCase{"LoneEscWaits", "\x1b", false, 0, {}},
        KeyCase{"LoneEscAfterWait", "\x1b", true, 1, {{0x1B, 27, 1}}},
        KeyCase{"StartedSequenceWaits", "a\x1b[1;", false, 1, {{'A', 'a', 1}}},
        KeyCase{"StartedSequenceAfterWait", "\x1b[", true, 2, {{0x1B, 27, 1}, {0, '[', 1}}},
        KeyCase{"LongerStartedSequenceAfterWait",
                "\x1b[1",
                true,
                3,
                {{0x1B, 27, 1}, {0, '[', 1}, {'1', '1', 1}}},
        // ESC and a letter together: the letter typed with Alt.
        KeyCase{"AltLetter", "\x1bx", false, 2, {{'X', 'x', 1}}, 0x02},
        KeyCase{"AltOAfterWait", "\x1bO", true, 2, {{'O', 'O', 1}}, 0x12},
        KeyCase{"AltShiftLetter", "\x1bN", false, 2, {{'N', 'N', 1}}, 0x12},
        KeyCase{"EscThenDigitStaysEsc",
                "\x1b"
                "1",
                false,
                2,
                {{0x1B, 27, 1}, {'1', '1', 1}}},
        KeyCase{"EscThenEnterStaysEsc", "\x1b\r", false, 2, {{0x1B, 27, 1}, {0x0D, 13, 1}}},
        KeyCase{"EscEscWaitsForTheSecond", "\x1b\x1b", false, 1, {{0x1B, 27, 1}}},
        KeyCase{"MultibyteTogether", "\xc3\xa9", false, 2, {{0, 0xc3, 2}, {0, 0xa9, 0}}},
        KeyCase{"MultibyteWaits", "a\xe2\x82", false, 1, {{'A', 'a', 1}}},
        KeyCase{"MultibyteCutAfterWait", "\xe2\x82", true, 2, {{0, 0xe2, 1}, {0, 0x82, 1}}},
        KeyCase{"InvalidByteAlone", "\xff", false, 1, {{0, 0xff, 1}}}),
    [](const auto& info) { return info.param.name; });

// The same two bytes form one character in UTF-8, with lengths 2 and 0; here each has length 1, so
// a reader may take them singly.
TEST(KeysInAscii, HighBytesAreCharactersOfTheirOwn) {
    LocaleScope locale("C");
    std::vector<posixcon::KeyRecord> out;
    EXPECT_EQ(posixcon::DecodeKeys("\xc3\xa9", 0x7f, false, out), 2u);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].charBytes, 1);
    EXPECT_EQ(out[1].charBytes, 1);
}

// --- Narrow and wide text ---------------------------------------------------

struct ConversionCase {
    const char* name;
    const char* locale;
    std::string narrow;
    std::wstring wide;
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

class Conversion : public testing::TestWithParam<ConversionCase> {};

// The way back must be exact even for bytes that are not valid text, so that such a name or line
// survives a trip through wide strings.
TEST_P(Conversion, DecodesAndRoundTripsByteForByte) {
    LocaleScope locale(GetParam().locale);
    EXPECT_EQ(md::AnsiToWide(GetParam().narrow), GetParam().wide);
    EXPECT_EQ(md::WideToAnsi(md::AnsiToWide(GetParam().narrow)), GetParam().narrow);
}

// An undecodable byte b becomes 0xDC00 + b, a lone surrogate that valid text doesn't contain: \xff
// gives \xdcff, and the cut \xc3 gives \xdcc3. In "C" a high byte keeps its own value, so \xe9 is
// U+00E9.
INSTANTIATE_TEST_SUITE_P(
    Locales, Conversion,
    testing::Values(ConversionCase{"Utf8", "C.UTF-8", "caf\xc3\xa9 \xe2\x82\xac",
                                   L"caf\u00e9 \u20ac"},
                    ConversionCase{"Utf8Undecodable", "C.UTF-8", "a\xff\xc3", L"a\xdcff\xdcc3"},
                    ConversionCase{"AsciiIsLatin1", "C", "\x80\xe9\xff", L"\u0080\u00e9\u00ff"}),
    [](const auto& info) { return info.param.name; });

// Round trips hold only when starting from bytes. U+20AC has no byte in "C", so it is replaced by
// a single character and the text keeps its length of 3.
TEST(TextConversion, CharacterOutsideTheEncodingBecomesQuestionMark) {
    LocaleScope locale("C");
    EXPECT_EQ(md::WideToAnsi(L"a\u20acb"), "a?b");
}

// The accented letter has to change as well, U+00E9 to U+00C9; converting only a to z would leave
// it as it was.
TEST(TextConversion, UCaseFollowsTheLocale) {
    LocaleScope locale("C.UTF-8");
    EXPECT_EQ(md::UCase(L"in.txt caf\u00e9"), L"IN.TXT CAF\u00c9");
}

}  // namespace
