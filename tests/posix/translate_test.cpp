// The backend's pure translations: attribute -> SGR, cursor -> DECSCUSR, the
// title stack, mode bits <-> termios, written text -> safe text, typed bytes
// -> key records, narrow <-> wide text.
#include "posix/translate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "modDeclarations.h"
#include "posix/keys.h"
#include "pty_session.h"
#include "tput.h"

namespace posixcon = clsconsole::detail::posixcon;

namespace {

namespace md = modDeclarations;
using posixcon::DWORD;
using posixcon::WORD;

// Selects a locale for one test and puts "C" back afterwards.
class LocaleScope {
  public:
    // setlocale returns null and leaves the current locale in force when the named one is not
    // installed. Keeping that result lets a test stop at its check of ok() instead of failing
    // later on text converted under the wrong locale.
    explicit LocaleScope(const char* name) { ok_ = std::setlocale(LC_ALL, name) != nullptr; }
    // The locale belongs to the whole process, so it must also be put back when an ASSERT_ macro
    // returns from a test early; a destructor covers that path. It restores "C", not the locale
    // that was set before, so scopes must not be nested.
    ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// --- What the terminal understands -------------------------------------------

// Each entry's sequences as tput gives them: the lookup takes exactly those,
// and nothing the entry lacks.
class Entry : public testing::TestWithParam<const char*> {};

// The expected strings come from tput at run time, not from literals, so they follow the terminfo
// entries installed on the machine that runs the test.
TEST_P(Entry, TakesTheSequencesTputGives) {
    const std::string term = GetParam();
    const posixcon::TerminalCaps caps = posixcon::LookUpCaps(term.c_str());
    ASSERT_TRUE(caps.escapes);
    // atoi turns an empty answer into 0, so an entry that names no colour count needs no case of
    // its own.
    const int colours = std::atoi(e2e::Tput(term, "colors").c_str());
    // The count holds only if the entry can also set a colour: without setaf the lookup must
    // report 0, whatever number the entry gives.
    EXPECT_EQ(caps.colours, e2e::Tput(term, "setaf 1").empty() ? 0 : colours);
    for (int colour = 0; colour < 16; ++colour) {
        // Slots past the entry's own count must be empty, not merely unused. With 8 colours, 0 to
        // 7 are compared with tput and 8 to 15 with ""; with 256 colours, the first 16 are
        // compared.
        const bool named = colour < std::min(caps.colours, 16);
        const std::string n = std::to_string(colour);
        EXPECT_EQ(caps.foreground[colour], named ? e2e::Tput(term, "setaf " + n) : "") << n;
        EXPECT_EQ(caps.background[colour], named ? e2e::Tput(term, "setab " + n) : "") << n;
    }
    EXPECT_EQ(caps.reset, e2e::Tput(term, "sgr0"));
    EXPECT_EQ(caps.bold, e2e::Tput(term, "bold"));
    EXPECT_EQ(caps.reverse, e2e::Tput(term, "rev"));
    EXPECT_EQ(caps.underline, e2e::Tput(term, "smul"));
    EXPECT_EQ(caps.hide, e2e::Tput(term, "civis"));
    EXPECT_EQ(caps.show, e2e::Tput(term, "cnorm"));
    EXPECT_EQ(caps.shapes[0], e2e::Tput(term, "Ss 0"));
    EXPECT_EQ(caps.shapes[1], e2e::Tput(term, "Ss 1"));
    // The index and the Ss parameter part here: slot 2 holds "Ss 3", the underline shape, while
    // slots 0 and 1 match their parameters.
    EXPECT_EQ(caps.shapes[2], e2e::Tput(term, "Ss 3"));
    EXPECT_EQ(caps.wrapOn, e2e::Tput(term, "smam"));
    EXPECT_EQ(caps.wrapOff, e2e::Tput(term, "rmam"));
    // XT is tested before hs, so an entry with both flags is expected to use the fixed OSC 2
    // strings and not its own tsl and fsl.
    if (e2e::TputFlag(term, "XT")) {
        EXPECT_EQ(caps.titleStart, "\x1b]2;");
        EXPECT_EQ(caps.titleEnd, "\x07");
        EXPECT_TRUE(caps.titleStack);
    } else if (e2e::TputFlag(term, "hs")) {
        EXPECT_EQ(caps.titleStart, e2e::Tput(term, "tsl"));
        EXPECT_EQ(caps.titleEnd, e2e::Tput(term, "fsl"));
        // A status line counts as a window title with a stack only if it starts with ESC ], an OSC
        // string. Any other start still sets text but offers nothing to push or pop.
        EXPECT_EQ(caps.titleStack, caps.titleStart.starts_with("\x1b]"));
    } else {
        EXPECT_EQ(caps.titleStart, "");
        EXPECT_FALSE(caps.titleStack);
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, Entry,
                         testing::Values("xterm-256color", "xterm-16color", "xterm",
                                         "tmux-256color", "screen", "linux", "vt100"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest accepts only letters, digits and underscores in the name
                             // of a parameterised test, so "xterm-256color" becomes
                             // "xterm_256color". A new entry must still differ from the others
                             // after this replacement.
                             for (char& c : name) c = std::isalnum(c) ? c : '_';
                             return name;
                         });

// The parameterised tests above run under the prefix "Terminals/", so this plain TEST can share
// the name Entry without sharing their fixture.
TEST(Entry, PlainTerminalWithoutAKnownEntry) {
    // The cast is needed because the braced list must deduce one element type; a bare nullptr
    // would not match the string literals.
    for (const char* term : {static_cast<const char*>(nullptr), "", "dumb", "no-such-terminal"}) {
        const posixcon::TerminalCaps caps = posixcon::LookUpCaps(term);
        EXPECT_FALSE(caps.escapes) << (term != nullptr ? term : "unset");
        EXPECT_EQ(caps.reset, "");
    }
    EXPECT_TRUE(posixcon::LookUpCaps("vt100").escapes) << "an entry with no colours is known";
}

TEST(Entry, PaddingIsLeftOut) {
    EXPECT_EQ(posixcon::WithoutPadding("\x1b[m$<2>\x0f$<5*/>x$<a>"), "\x1b[m\x0fx$<a>");
    // A marker cut off at the end of the string is kept, and the search for its closing bracket
    // must stop at the end.
    EXPECT_EQ(posixcon::WithoutPadding("$<"), "$<");
}

// --- Attributes -------------------------------------------------------------

struct SgrCase {
    const char* name;
    const char* term;
    // Bits 0 to 3 are the foreground, bits 4 to 7 the background, 0x4000 is reverse and 0x8000
    // underscore. For example, 0x1F is foreground 15 on background 1, and 0xC007 is both flags
    // over the initial foreground 7.
    WORD attribute;
    // Each item is a tput request such as "setaf 9", resolved for the case's terminal. The views
    // point at string literals, which outlive the cases.
    std::vector<std::string_view> bytes;  // see e2e::Expected
};

// GoogleTest finds this overload through the namespace of the struct. Without it, a failure would
// print the raw bytes of the struct, pointers included.
void PrintTo(const SgrCase& c, std::ostream* os) {
    *os << c.name;
}

class Sgr : public testing::TestWithParam<SgrCase> {};

// Each expectation begins with sgr0, so a sequence never depends on the attribute shown before it.
// Colour 7 on either side adds nothing when it is the foreground: it means the terminal's default.
// 0xB7 on xterm-256color has background 11, blue plus green plus bright, which is ANSI 6 + 8 = 14;
// with eight colours the brightness of the background is dropped and 6 remains.
TEST_P(Sgr, NamesWindowsColoursInTheEntrysTerms) {
    const posixcon::TerminalCaps caps = posixcon::LookUpCaps(GetParam().term);
    EXPECT_EQ(posixcon::SgrSequence(GetParam().attribute, caps),
              e2e::Expected(GetParam().term, GetParam().bytes));
}

// Windows orders blue-green-red, ANSI red-green-blue; bright colours are
// 8 to 15 from 16 colours on (xterm-16color), bold below (xterm, linux).
INSTANTIATE_TEST_SUITE_P(
    Attributes, Sgr,
    testing::Values(SgrCase{"InitialIsTerminalDefault", "xterm-256color", 7, {"sgr0"}},
                    SgrCase{"BrightRed", "xterm-256color", 12, {"sgr0", "setaf 9"}},
                    SgrCase{"BrightYellow", "xterm-256color", 14, {"sgr0", "setaf 11"}},
                    SgrCase{"BrightWhite", "xterm-256color", 15, {"sgr0", "setaf 15"}},
                    SgrCase{"Blue", "xterm-256color", 1, {"sgr0", "setaf 4"}},
                    SgrCase{"Black", "xterm-256color", 0, {"sgr0", "setaf 0"}},
                    SgrCase{"WhiteOnBlue", "xterm-256color", 0x1F, {"sgr0", "setaf 15", "setab 4"}},
                    SgrCase{"BlackOnGrey", "xterm-256color", 0x70, {"sgr0", "setaf 0", "setab 7"}},
                    SgrCase{"DefaultOnBrightCyan", "xterm-256color", 0xB7, {"sgr0", "setab 14"}},
                    SgrCase{
                        "ReverseAndUnderscore", "xterm-256color", 0xC007, {"sgr0", "rev", "smul"}},
                    SgrCase{"SixteenColoursAreBright", "xterm-16color", 12, {"sgr0", "setaf 9"}},
                    SgrCase{"EightColoursAreBold", "xterm", 12, {"sgr0", "setaf 1", "bold"}},
                    SgrCase{"LinuxBrightRed", "linux", 12, {"sgr0", "setaf 1", "bold"}},
                    SgrCase{"LinuxBrightBackgroundIsBase", "linux", 0xB7, {"sgr0", "setab 6"}},
                    SgrCase{"LinuxNormalRed", "linux", 4, {"sgr0", "setaf 1"}},
                    SgrCase{"ScreenBrightWhite", "screen", 15, {"sgr0", "setaf 7", "bold"}},
                    SgrCase{"Vt100HasNoColours", "vt100", 0x1C, {"sgr0", "bold"}},
                    SgrCase{"Vt100Normal", "vt100", 0x14, {"sgr0"}}),
    [](const auto& info) { return info.param.name; });

// --- Cursor -----------------------------------------------------------------

struct CursorCase {
    const char* name;
    const char* term;
    // The size is the percentage of the character cell that the cursor fills, as in the Windows
    // console. The value 25 stands for the initial state and selects the terminal's own shape.
    DWORD size;
    bool visible;
    // An empty list means that nothing at all may be sent, as for a terminal that has neither
    // visibility nor shape sequences.
    std::vector<std::string_view> bytes;
};

void PrintTo(const CursorCase& c, std::ostream* os) {
    *os << c.name;
}

class Cursor : public testing::TestWithParam<CursorCase> {};

// The shape is sent even while the cursor is hidden, so "Hidden" expects civis and then Ss 1. A
// terminal that lacks one of the two parts gets only the other.
TEST_P(Cursor, ShowsVisibilityThenShape) {
    const posixcon::TerminalCaps caps = posixcon::LookUpCaps(GetParam().term);
    EXPECT_EQ(posixcon::CursorSequence(GetParam().size, GetParam().visible, caps),
              e2e::Expected(GetParam().term, GetParam().bytes));
}

// The border between the shapes lies at half a cell: 50 gives the block and 49 the underline. The
// initial 25 is the exception below it, since 10 gives the underline too.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Cursor,
    testing::Values(
        CursorCase{"InitialIsTerminalShape", "xterm-256color", 25, true, {"cnorm", "Ss 0"}},
        CursorCase{"FullIsBlock", "xterm-256color", 100, true, {"cnorm", "Ss 1"}},
        CursorCase{"HalfIsBlock", "xterm-256color", 50, true, {"cnorm", "Ss 1"}},
        CursorCase{"BelowHalfIsUnderline", "xterm-256color", 49, true, {"cnorm", "Ss 3"}},
        CursorCase{"SmallIsUnderline", "xterm-256color", 10, true, {"cnorm", "Ss 3"}},
        CursorCase{"Hidden", "xterm-256color", 100, false, {"civis", "Ss 1"}},
        CursorCase{"TmuxShape", "tmux-256color", 100, false, {"civis", "Ss 1"}},
        CursorCase{"LinuxHasNoShape", "linux", 100, false, {"civis"}},
        CursorCase{"ScreenHasNoShape", "screen", 10, true, {"cnorm"}},
        CursorCase{"Vt100HasNeither", "vt100", 100, false, {}}),
    [](const auto& info) { return info.param.name; });

// If an entry were missing on this machine, the lookup and tput could both come back empty and the
// comparisons above would agree on nothing. Literal bytes rule that out for one shape and one hide
// sequence.
TEST(Cursor, ExpectationsAreNotEmptyWhereTheEntryHasThem) {
    // Guards the oracle: tput must know these entries here.
    EXPECT_EQ(e2e::Tput("xterm-256color", "Ss 1"), "\x1b[1 q");
    EXPECT_EQ(e2e::Tput("linux", "civis"), "\x1b[?25l\x1b[?1c");
}

// --- Title ------------------------------------------------------------------

struct TitleStep {
    const char* title;
    // The exact bytes that this step must produce; "" means that the terminal is sent nothing.
    const char* bytes;
};

struct TitleCase {
    const char* name;
    const char* term;  // nullptr: a terminal with a title but no title stack
    // The steps run in order on one TitleState, because the bytes for a title depend on whether an
    // earlier step has already pushed the first one.
    std::vector<TitleStep> steps;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.name;
}

class Title : public testing::TestWithParam<TitleCase> {};

TEST_P(Title, UsesTheTitleStackWhereThereIsOne) {
    posixcon::TerminalCaps caps;
    if (GetParam().term != nullptr) {
        caps = posixcon::LookUpCaps(GetParam().term);
    } else {
        // This terminal is built by hand, with title strings but no mention of a stack; the case
        // relies on titleStack starting out false.
        caps.escapes = true;
        caps.titleStart = "<";
        caps.titleEnd = ">";
    }
    // The title given here is the one to return to. Changing back to exactly this text pops the
    // stack, where there is one, instead of writing the title out.
    posixcon::TitleState state("prog /x", caps);
    for (const TitleStep& step : GetParam().steps) {
        // On xterm-256color "A" pushes with 22;0t and then sets the title, "B" only sets it, and
        // "prog /x" pops with 23;0t alone. After that pop a further change has to push again.
        EXPECT_EQ(state.Change(step.title), step.bytes) << "setting " << step.title;
        // Held gives back the title as it was requested, even when control characters were removed
        // from what was sent or when the terminal has no title and got nothing.
        EXPECT_EQ(state.Held(), step.title);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Title,
    testing::Values(
        TitleCase{"UnchangedSendsNothing", "xterm-256color", {{"prog /x", ""}}},
        TitleCase{
            "FirstChangePushes",
            "xterm-256color",
            {{"A", "\x1b[22;0t\x1b]2;A\x07"}, {"B", "\x1b]2;B\x07"}, {"prog /x", "\x1b[23;0t"}}},
        TitleCase{"PopOnlyOnce",
                  "xterm-256color",
                  {{"A", "\x1b[22;0t\x1b]2;A\x07"}, {"prog /x", "\x1b[23;0t"}, {"prog /x", ""}}},
        TitleCase{"PushAgainAfterPop",
                  "xterm-256color",
                  {{"A", "\x1b[22;0t\x1b]2;A\x07"},
                   {"prog /x", "\x1b[23;0t"},
                   {"B", "\x1b[22;0t\x1b]2;B\x07"}}},
        TitleCase{"ControlsRemoved",
                  "xterm-256color",
                  {{"a\x1b]0;evil\x07z\n", "\x1b[22;0t\x1b]2;a]0;evilz\x07"}}},
        TitleCase{"TmuxStatusLineIsAnOscWithAStack",
                  "tmux-256color",
                  {{"A", "\x1b[22;0t\x1b]0;A\x07"}, {"prog /x", "\x1b[23;0t"}}},
        TitleCase{"NoStackSetsTheFirstTitleAgain",
                  nullptr,
                  {{"prog /x", ""}, {"A", "<A>"}, {"prog /x", "<prog /x>"}, {"prog /x", ""}}},
        TitleCase{"LinuxHasNoTitle", "linux", {{"A", ""}, {"prog /x", ""}}},
        TitleCase{"ScreenHasNoTitle", "screen", {{"A", ""}}}),
    [](const auto& info) { return info.param.name; });

// --- Modes ------------------------------------------------------------------

TEST(Modes, CookedTerminalReadsAsSevenAndThree) {
    // 7 is processed input (1), line input (2) and echo (4) together, the three Windows input mode
    // bits that these tests map to termios.
    EXPECT_EQ(posixcon::InputModeOf(e2e::CookedTermios()), 7u);
    // 3 is processed output (1) plus wrapping at the end of the line (2). termios has no setting
    // for wrapping, so the caller passes that state as the second argument.
    EXPECT_EQ(posixcon::OutputModeOf(e2e::CookedTermios(), true), 3u);
}

TEST(Modes, ModeZeroIsRawWithCtrlBreakLive) {
    termios cooked = e2e::CookedTermios();
    // On some systems VMIN shares its slot with the end-of-file character, so a value left there
    // by canonical mode must be overwritten; otherwise a read could wait for four bytes.
    cooked.c_cc[VMIN] = 4;  // whatever canonical mode left there
    termios raw = posixcon::InputTermios(cooked, cooked, 0);
    // IEXTEN goes as well, since it would keep keys such as Ctrl-V for the line discipline.
    // Likewise IXON, checked next, would swallow Ctrl-S and Ctrl-Q.
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ECHONL | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (INLCR | IGNCR | IXON), 0u);
    EXPECT_NE(raw.c_iflag & ICRNL, 0u) << "Enter is queued as NL, for lines typed ahead";
    // VMIN 1 with VTIME 0 makes a read block until at least one byte has arrived, with no timer.
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(raw.c_cc[VINTR], _POSIX_VDISABLE) << "Ctrl-C must arrive as the character 3";
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE) << "Ctrl-Z must arrive as a character";
    // ISIG switches all signal characters together, so it has to stay on for this one. That is why
    // VINTR and VSUSP are disabled one by one above.
    EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-\\ must still raise SIGQUIT (Ctrl-Break)";
    EXPECT_EQ(raw.c_cc[VQUIT], 0x1c);
    // Without NOFLSH a signal character would also discard the input and output still queued.
    EXPECT_NE(raw.c_lflag & NOFLSH, 0u);
    EXPECT_EQ(raw.c_oflag, cooked.c_oflag) << "input modes leave output alone";
    EXPECT_EQ(posixcon::InputModeOf(raw), 0u);
}

class InputBits : public testing::TestWithParam<DWORD> {};

TEST_P(InputBits, AmountToThemselvesAndRestoreExactly) {
    termios cooked = e2e::CookedTermios();
    termios changed = posixcon::InputTermios(cooked, cooked, GetParam());
    EXPECT_EQ(posixcon::InputModeOf(changed), GetParam());
    // The second argument is the snapshot from which settings are restored. Starting from the
    // changed state, mode 7 must bring back every compared setting of it, not just the three mode
    // bits.
    termios back = posixcon::InputTermios(changed, cooked, 7);
    EXPECT_TRUE(posixcon::SameTermios(back, cooked));
}

// Range leaves out its end, so this runs 0 to 7, each combination of the three bits.
INSTANTIATE_TEST_SUITE_P(AllCombinations, InputBits, testing::Range<DWORD>(0, 8));

TEST(Modes, RawSnapshotIsGivenBackFromAnyMode) {
    termios raw = e2e::CookedTermios();
    raw.c_lflag &= ~(ICANON | ECHO);
    // VMIN 0 with VTIME 3 is a read that gives up after 0.3 seconds. These values differ from the
    // 1 and 0 that raw mode sets by itself, so the last check shows whether the snapshot's own
    // values come back.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 3;
    DWORD read = posixcon::InputModeOf(raw);
    termios cooked = posixcon::InputTermios(raw, raw, 7);
    EXPECT_EQ(posixcon::InputModeOf(cooked), 7u);
    EXPECT_TRUE(posixcon::SameTermios(posixcon::InputTermios(cooked, raw, read), raw));
}

TEST(Modes, OutputBitsGovernPostProcessingOnly) {
    termios cooked = e2e::CookedTermios();
    termios bare = posixcon::OutputTermios(cooked, cooked, 0);
    // With both flags off a line feed is sent as it is, without the carriage return that ONLCR
    // would add.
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
    // These are c_iflag bits. They matter because the bytes were translated on arrival, before
    // they could be read raw.
    tcflag_t inputFlags;
    std::string queued;
    std::string typed;
};

class TypedAhead : public testing::TestWithParam<TypedAheadCase> {};

TEST_P(TypedAhead, GivesTheKeysAsTyped) {
    std::string typed;
    for (char byte : GetParam().queued) {
        // The byte goes through unsigned char first, so that one from 0x80 up is not passed on as
        // a negative number.
        typed += static_cast<char>(
            posixcon::TypedAheadByte(static_cast<unsigned char>(byte), GetParam().inputFlags));
    }
    EXPECT_EQ(typed, GetParam().typed);
}

// ICRNL stored Enter's CR as NL, so NL reads back as CR. ICRNL with INLCR swapped the two, and
// they are swapped back. With INLCR alone a queued CR may have been either key and is taken as
// Enter. Under IGNCR a typed CR never reached the queue, so NL stays NL, and with INLCR added a
// queued CR can only have been a typed NL.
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
    // Text with a NUL inside must be built with an explicit length, as "OtherC0AndDel" does with
    // 4; a plain literal would end at the NUL.
    std::string text;
    std::string shown;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class ShownText : public testing::TestWithParam<TextCase> {};

TEST_P(ShownText, NeverCarriesControls) {
    LocaleScope locale(GetParam().locale);
    ASSERT_TRUE(locale.ok()) << GetParam().locale;
    EXPECT_EQ(posixcon::ShowControls(GetParam().text), GetParam().shown);
}

// In UTF-8 a C0 control is shown as U+2400 plus its code, so 0x1B becomes U+241B; DEL is U+2421,
// and a C1 control or undecodable byte is U+FFFD. In the C locale the code is XORed with 0x40
// after a caret: 0x1B gives ^[ and 0x7F gives ^?. A C1 byte takes M- and the notation of its low
// seven bits, so 0x85 gives M-^E.
INSTANTIATE_TEST_SUITE_P(
    Locales, ShownText,
    testing::Values(
        TextCase{"Plain", "C.UTF-8", "Hello, world", "Hello, world"},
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
        TextCase{"MultibyteKept", "C.UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                 "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        TextCase{"CutCharacter", "C.UTF-8", "\xe2\x82", "\ufffd\ufffd"},
        TextCase{"CaretInAscii", "C", "a\x1b[2Jb\x7f", "a^[[2Jb^?"},
        TextCase{"C1ByteInAscii", "C",
                 "\x9b"
                 "1m\x85",
                 "M-^[1mM-^E"},
        TextCase{"HighBytesInAscii", "C", "\xe9\xff", "\xe9\xff"},
        // A plain ASCII locale on a UTF-8 terminal: UTF-8 passes
        // whole, never a byte that would make a C1 control.
        TextCase{"Utf8NameInAscii", "POSIX", "Zo\xc3\xab \xc5\x81ukasz \xe6\x97\xa5",
                 "Zo\xc3\xab \xc5\x81ukasz \xe6\x97\xa5"},
        TextCase{"EncodedC1InAscii", "C", "\xc2\x9b\xc2\x9f", "\xc2M-^[\xc2M-^_"},
        TextCase{"FirstAfterC2InAscii", "C", "\xc2\xa0", "\xc2\xa0"},
        TextCase{"ThreeBytesInAscii", "C", "\xe0\xa0\x80\xed\x9f\xbf", "\xe0\xa0\x80\xed\x9f\xbf"},
        TextCase{"OverlongAndSurrogateInAscii", "C", "\xe0\x9f\x80\xed\xa0",
                 "\xe0M-^_M-^@\xed\xa0"},
        TextCase{"FourBytesInAscii", "C", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
                 "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        TextCase{"BeyondUnicodeInAscii", "C", "\xf4\x90\x80\xf0\x8f", "\xf4M-^PM-^@\xf0M-^O"},
        TextCase{"CutByAControlInAscii", "C", "\xc3\x1b\x85", "\xc3^[M-^E"},
        TextCase{"UnfinishedInAscii", "C",
                 "\xf2\x96\xa0"
                 "e\xe2\xa0x",
                 "\xf2M-^V\xa0"
                 "e\xe2\xa0x"}),
    [](const auto& info) { return info.param.name; });

// The echo writes a character a byte at a time in a plain ASCII locale: a
// UTF-8 character cut between writes still passes, a stray byte does not.
TEST(ShownText, FollowsACharacterAcrossWrites) {
    LocaleScope locale("C");
    // The carry remembers which character the earlier bytes began. The same object must go into
    // each call for one stream, or every continuation byte would look stray.
    posixcon::TextCarry carry;
    std::string shown;
    for (char byte : std::string("\xc5\x81\xe2\x80\x9d\x81")) {
        shown += posixcon::ShowControls(std::string(1, byte), carry);
    }
    // 0x81 occurs twice with different results: after 0xC5 it completes a character and passes,
    // but after the finished E2 80 9D no character is open and it becomes M-^A.
    EXPECT_EQ(shown, "\xc5\x81\xe2\x80\x9dM-^A");
    EXPECT_EQ(posixcon::ShowControls("\x81"), "M-^A") << "a fresh carry";
}

// Where the locale's single-byte encoding has C1 controls (ISO 8859-1), they
// are controls: shown, whatever could follow.
TEST(ShownText, SingleByteLocaleShowsItsC1Controls) {
    LocaleScope locale("en_US.ISO-8859-1");
    ASSERT_TRUE(locale.ok()) << "no ISO-8859-1 locale: tools/install-deps.sh makes it (localedef)";
    posixcon::TextCarry carry;
    // 0xC5 then 0x81 would form a character in UTF-8, but here each byte stands alone: 0xC5, 0xA0
    // and 0xEB are printable and stay, while 0x81 and 0x9B are shown in M- notation.
    EXPECT_EQ(posixcon::ShowControls("\xc5\x81\x9b\xa0\xeb", carry), "\xc5M-^AM-^[\xa0\xeb");
}

TEST(StrippedText, KeepsNoControlForATitle) {
    LocaleScope locale("C.UTF-8");
    EXPECT_EQ(posixcon::StripControls("a\x1b]0;b\x07\tc\xc2\x9b\x9b\xc3\xa9"), "a]0;bc\xc3\xa9");
}

// --- Typed keys -------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::string bytes;
    // False means that more bytes may still come, so an unfinished sequence is left alone. True
    // means that the wait is over and what is there must be decoded as it stands.
    bool flush;
    // The number of bytes consumed from the front; the caller keeps the rest for the next call.
    // Dropped sequences count as used although they give no record.
    size_t used;
    // One entry per record: virtual-key code, character byte, bytes of the
    // character it begins.
    std::vector<std::tuple<WORD, unsigned, unsigned>> records;
    // Only the first record's modifiers are compared: 0x02 is left Alt, 0x08 left Ctrl and 0x10
    // Shift, so Alt with a capital letter is 0x12.
    DWORD firstState = 0;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class Keys : public testing::TestWithParam<KeyCase> {
  protected:
    // As a member of the fixture, the locale is set before the test body runs and put back after
    // it, so multibyte input is decoded as UTF-8 in each case.
    LocaleScope locale_{"C.UTF-8"};
};

TEST_P(Keys, DecodeIntoRecords) {
    const KeyCase& c = GetParam();
    std::vector<posixcon::KeyRecord> out;
    // 0x7F is passed as the terminal's erase character, which is why that byte is expected as
    // Backspace.
    EXPECT_EQ(posixcon::DecodeKeys(c.bytes, 0x7f, c.flush, out), c.used);
    ASSERT_EQ(out.size(), c.records.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const md::KEY_EVENT_RECORD& key = out[i].record.Event.KeyEvent;
        EXPECT_EQ(out[i].record.EventType, md::KEY_EVENT);
        EXPECT_EQ(key.bKeyDown, 1);
        EXPECT_EQ(key.wVirtualKeyCode, std::get<0>(c.records[i])) << "record " << i;
        // The cast keeps a byte such as 0xC3 from being compared as a negative number where char
        // is signed.
        EXPECT_EQ(static_cast<unsigned char>(key.uChar.AsciiChar), std::get<1>(c.records[i])) << i;
        EXPECT_EQ(out[i].charBytes, std::get<2>(c.records[i])) << "record " << i;
    }
    if (!out.empty()) {
        // The mask keeps the Alt, Ctrl and Shift bits and leaves out the lock states and the
        // enhanced-key flag.
        EXPECT_EQ(out[0].record.Event.KeyEvent.dwControlKeyState & 0x1f, c.firstState);
    }
}

// In "CtrlRight" the parameter 5 is 1 plus 4 for Ctrl. "UnknownSequenceDropped" uses six bytes for
// nothing and one for x, hence 7. ESC O may begin a function key, so it becomes Alt+O only after
// the wait, whereas ESC N is decoded at once. A two-byte character gives two records, the first
// with count 2 and the second with 0.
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

TEST(KeysInAscii, HighBytesAreCharactersOfTheirOwn) {
    LocaleScope locale("C");
    std::vector<posixcon::KeyRecord> out;
    // The two bytes that make one character under UTF-8 are consumed here without waiting, and
    // each record counts one byte.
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

TEST_P(Conversion, DecodesAndRoundTripsByteForByte) {
    LocaleScope locale(GetParam().locale);
    EXPECT_EQ(md::AnsiToWide(GetParam().narrow), GetParam().wide);
    // Returning the same bytes matters even for text that cannot be decoded. In UTF-8 such a byte
    // becomes U+DC00 plus its value, so 0xFF is U+DCFF, a lone surrogate that valid UTF-8 never
    // yields and that can therefore be turned back without doubt.
    EXPECT_EQ(md::WideToAnsi(md::AnsiToWide(GetParam().narrow)), GetParam().narrow);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, Conversion,
    testing::Values(ConversionCase{"Utf8", "C.UTF-8", "caf\xc3\xa9 \xe2\x82\xac",
                                   L"caf\u00e9 \u20ac"},
                    ConversionCase{"Utf8Undecodable", "C.UTF-8", "a\xff\xc3", L"a\xdcff\xdcc3"},
                    ConversionCase{"AsciiIsLatin1", "C", "\x80\xe9\xff", L"\u0080\u00e9\u00ff"}),
    [](const auto& info) { return info.param.name; });

TEST(TextConversion, CharacterOutsideTheEncodingBecomesQuestionMark) {
    LocaleScope locale("C");
    // This direction can lose data: U+20AC has no byte in the C locale, and a single question mark
    // takes its place while its neighbours stay.
    EXPECT_EQ(md::WideToAnsi(L"a\u20acb"), "a?b");
}

TEST(TextConversion, UCaseFollowsTheLocale) {
    LocaleScope locale("C.UTF-8");
    // The last letter goes from U+00E9 to U+00C9, which an ASCII-only conversion would leave
    // alone; the digits-free name and its dot show that other characters are not disturbed.
    EXPECT_EQ(md::UCase(L"in.txt caf\u00e9"), L"IN.TXT CAF\u00c9");
}

}  // namespace
