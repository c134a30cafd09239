// Pure translations between Windows console terms and terminal terms: mode
// bits and termios, attributes and SGR, cursor info and DECSCUSR, the title
// stack, and written text made safe for a terminal. No system calls here, so
// each can be tested without a terminal.
#pragma once

#include <termios.h>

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
// ECHO and ECHONL off; ICRNL, INLCR, IGNCR off (Enter arrives as a lone CR);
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

// --- Attributes and cursor ------------------------------------------------

// The attribute reported at start. It stands for the terminal's own colours.
inline constexpr WORD kInitialAttribute = 7;
inline constexpr WORD kReverseVideo = 0x4000;  // COMMON_LVB_REVERSE_VIDEO
inline constexpr WORD kUnderscore = 0x8000;    // COMMON_LVB_UNDERSCORE

// The SGR sequence for a text attribute. It starts from SGR 0; a foreground
// of 7 or a background of 0 (those of kInitialAttribute) stay the terminal's
// defaults, any other colour is named (Windows orders blue-green-red, ANSI
// red-green-blue; intensity picks the bright range 90-97 / 100-107). So
// kInitialAttribute gives ESC [ 0 m, 12 gives ESC [ 0 ; 91 m.
std::string SgrSequence(WORD attribute);

// The cursor reported at start: the Windows default, 25 percent and visible.
inline constexpr DWORD kInitialCursorSize = 25;
// DECTCEM for visibility, then DECSCUSR for the shape: kInitialCursorSize
// gives shape 0 (the terminal's own), 50 to 100 a blinking block (1), other
// sizes a blinking underline (3).
std::string CursorSequence(DWORD size, bool visible);

// --- Title ------------------------------------------------------------------

// The title the backend holds and what to send to change it. The first change
// pushes the terminal's title (XTWINOPS 22) before setting the new one with
// OSC 2; setting the first title back pops it (XTWINOPS 23), giving the
// user's real title back; setting the first title while nothing was pushed
// sends nothing.
class TitleState {
  public:
    explicit TitleState(std::string initial) : initial_(initial), held_(std::move(initial)) {}
    const std::string& Held() const { return held_; }
    bool Pushed() const { return pushed_; }
    // Updates the state and returns the bytes that make the terminal show it.
    std::string Change(std::string_view title);

  private:
    std::string initial_;
    std::string held_;
    bool pushed_ = false;
};

inline constexpr std::string_view kTitlePush = "\x1b[22;0t";
inline constexpr std::string_view kTitlePop = "\x1b[23;0t";

// --- Text for a terminal ----------------------------------------------------

// Written text with every control character shown instead of obeyed: ESC and
// the other C0 controls, DEL and the C1 controls become visible stand-ins,
// while BEL, BS, TAB, LF and CR pass. In a UTF-8 locale the stand-in of a C0
// control is its Unicode control picture (U+2400 + code, one cell, as a
// Windows console shows one glyph), of DEL U+2421, of a C1 control (U+0080 to
// U+009F) and of every byte that is not valid UTF-8 U+FFFD; the output is
// valid UTF-8. In other locales C0 and DEL are shown in caret notation (^[,
// ^?) and the bytes 0x80 to 0x9F that form no character, or a C1 one, as
// M-^@ to M-^_ (as `cat -v` shows them). Valid characters pass unchanged.
std::string ShowControls(std::string_view text);

// The text without any control character (C0, DEL, C1) and, in a UTF-8
// locale, without bytes that are not valid UTF-8: safe inside OSC 2.
std::string StripControls(std::string_view text);

}  // namespace clsconsole::detail::posixcon
