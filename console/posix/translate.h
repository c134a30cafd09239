// Pure translations between Windows console terms and terminal terms: mode
// bits and termios, attributes and SGR, cursor info and DECSCUSR, the title
// stack, and written text made safe for a terminal. No system calls here, so
// each can be tested without a terminal.
#pragma once

#include <termios.h>

#include <array>
#include <string>
#include <string_view>

#include "modDeclarations.h"

namespace clsconsole::detail::posixcon {

using modDeclarations::DWORD;
using modDeclarations::WORD;

// --- Input and output modes -----------------------------------------------

// The input mode bits a termios state amounts to: ENABLE_PROCESSED_INPUT when
// the interrupt character raises SIGINT, ENABLE_LINE_INPUT for ICANON,
// ENABLE_ECHO_INPUT for ECHO.
DWORD InputModeOf(const termios& state);

// The termios state for input mode bits. Flags the bits do not govern come
// from `current`. Each group of governed flags is copied from `snapshot` when
// the snapshot's own bits agree with `bits` for that group, else set to the
// group's fixed setting; so asking for the bits read from the snapshot gives
// the snapshot back exactly. Mode 0 is: ICANON off with VMIN 1 and VTIME 0;
// ECHO and ECHONL off; ICRNL on and INLCR, IGNCR off (Enter is queued as NL,
// so that keys typed after the program's last read end their line as typed
// when the shell reads them; a raw read gives the NL as a lone CR, so
// Ctrl-J reads as Enter too);
// VINTR and VSUSP disabled, IXON and IEXTEN off (Ctrl-C, Ctrl-Z, Ctrl-S,
// Ctrl-Q and Ctrl-V arrive as characters); ISIG stays on with VQUIT live and
// NOFLSH set, so Ctrl-\ still raises SIGQUIT (Ctrl-Break) without discarding
// what the terminal holds.
termios InputTermios(const termios& current, const termios& snapshot, DWORD bits);

// Output mode bits: ENABLE_PROCESSED_OUTPUT while OPOST and ONLCR are on,
// ENABLE_WRAP_AT_EOL_OUTPUT while the terminal wraps (DECAWM).
DWORD OutputModeOf(const termios& state, bool autowrap);
// OPOST and ONLCR for ENABLE_PROCESSED_OUTPUT, by the rule of InputTermios.
termios OutputTermios(const termios& current, const termios& snapshot, DWORD bits);

// True when typing the interrupt character raises SIGINT.
bool ProcessesCtrlC(const termios& state);

// The fields `stty -g` shows: equal states are the same terminal setting.
bool SameTermios(const termios& a, const termios& b);

// --- Keys typed ahead ---------------------------------------------------------

// A byte that was already in the terminal's input queue when raw input
// began went through the line discipline under the input flags of the modes
// before (`inputFlags`, a c_iflag): the byte the key sent. An Enter that
// ICRNL made a NL is CR again, a NL that INLCR made a CR is NL again (Enter
// first when either key could have given the byte, as under INLCR alone);
// under IGNCR a NL was typed as NL. Every other byte is as typed.
unsigned char TypedAheadByte(unsigned char queued, tcflag_t inputFlags);

// --- What the terminal understands ---------------------------------------

// The sequences of the terminal's terminfo entry that the backend uses, with
// their parameters filled in (LookUpCaps, terminfo.cpp) and any padding
// removed. An empty string is a capability the entry lacks: nothing is sent
// for it.
struct TerminalCaps {
    // False for TERM unset, "dumb" or unknown to terminfo: a plain terminal,
    // to which no escape sequence is sent at all.
    bool escapes = false;
    int colours = 0;  // colors, 0 without setaf
    // setaf and setab for the ANSI colours 0 to 15, as far as the entry has
    // colours (the first 8 where it has 8 to 15).
    std::array<std::string, 16> foreground;
    std::array<std::string, 16> background;
    std::string reset;      // sgr0
    std::string bold;       // bold
    std::string reverse;    // rev
    std::string underline;  // smul
    std::string hide;       // civis
    std::string show;       // cnorm
    // Ss with 0 (the terminal's own shape), 1 (block) and 3 (underline);
    // empty where the entry has no Ss. Se is not used: xterm's and tmux's
    // entries make it a steady block, not the user's own shape.
    std::array<std::string, 3> shapes;
    std::string wrapOn;   // smam
    std::string wrapOff;  // rmam
    // Around a title: OSC 2 and BEL where the entry has XT, else tsl and fsl
    // where it has hs; both empty where the entry sets no title.
    std::string titleStart;
    std::string titleEnd;
    // The terminal keeps a title stack (XTWINOPS 22 and 23): taken to be
    // so where it is xterm-like, that is the entry has XT or its title is
    // set with an OSC (tmux-256color's tsl is OSC 0).
    bool titleStack = false;
};

// The entry of `term` (TERM; nullptr when unset), looked up in the terminfo
// database. No sequences for nullptr, "dumb" and names terminfo does not know.
TerminalCaps LookUpCaps(const char* term);

// The process's, looked up once from TERM at start.
const TerminalCaps& ProcessCaps();

// A terminfo string without its padding ($<5>, $<2*/>).
std::string WithoutPadding(std::string_view capability);

// --- Attributes and cursor ------------------------------------------------

// The attribute reported at start. It stands for the terminal's own colours.
inline constexpr WORD kInitialAttribute = 7;
inline constexpr WORD kReverseVideo = 0x4000;  // COMMON_LVB_REVERSE_VIDEO
inline constexpr WORD kUnderscore = 0x8000;    // COMMON_LVB_UNDERSCORE

// The sequence for a text attribute: the entry's sgr0, then the colours; a
// foreground of 7 or a background of 0 (those of kInitialAttribute) stay the
// terminal's defaults, any other colour is named with setaf / setab (Windows
// orders blue-green-red, ANSI red-green-blue). Intensity picks the bright
// colours 8 to 15 where the entry has 16 or more; with fewer, an intense
// foreground is bold in its base colour and an intense background is the
// base colour. Then rev and smul for reverse video and underscore. So on
// xterm-256color kInitialAttribute gives sgr0 alone and 12 sgr0 ESC [ 91 m;
// on linux 12 gives sgr0 ESC [ 31 m ESC [ 1 m.
std::string SgrSequence(WORD attribute, const TerminalCaps& caps);

// The cursor reported at start: the Windows default, 25 percent and visible.
inline constexpr DWORD kInitialCursorSize = 25;
// cnorm or civis for visibility, then Ss for the shape where the entry has
// it: kInitialCursorSize gives shape 0 (the terminal's own), 50 to 100 a
// blinking block (1), other sizes a blinking underline (3).
std::string CursorSequence(DWORD size, bool visible, const TerminalCaps& caps);

// --- Title ------------------------------------------------------------------

// The title the backend holds and what to send to change it. The first change
// pushes the terminal's title (XTWINOPS 22) before setting the new one
// (titleStart, the title, titleEnd); setting the first title back pops it
// (XTWINOPS 23), giving the user's real title back; setting the first title
// while nothing was pushed sends nothing. Without a title stack the first
// title is set as any other once the title was changed, and nothing is
// pushed or popped.
class TitleState {
  public:
    TitleState(std::string initial, const TerminalCaps& caps)
        : initial_(initial), held_(std::move(initial)), caps_(&caps) {}
    const std::string& Held() const { return held_; }
    bool Pushed() const { return pushed_; }
    // Updates the state and returns the bytes that make the terminal show it.
    std::string Change(std::string_view title);

  private:
    std::string initial_;
    std::string held_;
    const TerminalCaps* caps_;
    bool pushed_ = false;   // the terminal's title is on its stack
    bool changed_ = false;  // without a stack: a title other than the first was sent
};

inline constexpr std::string_view kTitlePush = "\x1b[22;0t";
inline constexpr std::string_view kTitlePop = "\x1b[23;0t";

// --- Text for a terminal ----------------------------------------------------

// Where the text written to a terminal so far left a UTF-8 character
// unfinished, in a plain ASCII locale: the bytes it still needs and the range
// the next one must fall in.
struct TextCarry {
    int left = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Its bytes from the first 0x80 to 0x9F on, held back until it is
    // finished (a C1 control to a terminal that takes 8-bit controls).
    std::array<unsigned char, 3> held{};
    int heldCount = 0;
};

// Written text with every control character shown instead of obeyed: ESC and
// the other C0 controls, DEL and the C1 controls become visible stand-ins,
// while BEL, BS, TAB, LF and CR pass. In a UTF-8 locale the stand-in of a C0
// control is its Unicode control picture (U+2400 + code, one cell, as a
// Windows console shows one glyph), of DEL U+2421, of a C1 control (U+0080 to
// U+009F) and of every byte that is not valid UTF-8 U+FFFD; the output is
// valid UTF-8. In other locales C0 and DEL are shown in caret notation (^[,
// ^?) and a C1 control of a single-byte encoding that has them (0x80 to
// 0x9F in ISO 8859), or a byte 0x80 to 0x9F that forms no character, as M-^@
// to M-^_ (as `cat -v` shows them). Valid characters pass unchanged.
//
// A plain ASCII locale ("C", "POSIX") has no characters above 127 and says
// nothing of the terminal's encoding, which is most often UTF-8: bytes 0x80
// to 0xFF pass as they came, so a name typed on a UTF-8 terminal echoes as
// typed, except a byte 0x80 to 0x9F that is not inside a whole UTF-8
// character, which would be a C1 control to a terminal that takes 8-bit
// controls (`carry` follows a character across writes, as the echo writes a
// byte at a time; such a byte is held back until its character is whole,
// and shown as a stand-in when it never is), and the UTF-8 forms of the C1
// controls (0xC2 0x80 to 0x9F), whose second byte is shown then.
std::string ShowControls(std::string_view text, TextCarry& carry);
std::string ShowControls(std::string_view text);

// The text without any control character (C0, DEL, C1) and, in a UTF-8
// locale, without bytes that are not valid UTF-8: safe inside OSC 2.
std::string StripControls(std::string_view text);

}  // namespace clsconsole::detail::posixcon
