// The terminals the backend has touched: their termios snapshots, the lock
// that serialises everything written to them, and the restore guard that
// gives each one back as it was found.
#pragma once

#include <termios.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace clsconsole::detail::posixcon {

inline constexpr int kMaxTerminals = 4;

// Registers the terminal that `fd` refers to and returns its index; -1 when
// `fd` is not a terminal (or too many are known). The first registration of
// a terminal takes its termios snapshot and opens a descriptor of the
// backend's own for it, which stays open when the program closes its handles.
int TerminalOf(int fd);

// The backend's own descriptor of a registered terminal.
int TerminalFd(int terminal);
const termios& TerminalSnapshot(int terminal);
int TerminalCount();

// False when TERM is unset, "dumb" or unknown to terminfo: no escape
// sequence is sent then (ProcessCaps).
bool EscapesAllowed();

// Terminal state that the restore guard puts back when it is left changed.
enum class Restore { kColours, kCursor, kWrapOff, kTitlePushed };
inline constexpr size_t kRestoreKinds = 4;

// Whether that state is changed now (kWrapOff: autowrap is off).
bool IsChanged(int terminal, Restore what);

// Sends an escape sequence of the backend's own, whole, under the terminal
// lock; `leftChanged` says whether `what` differs from the terminal's own
// state once it is sent. Fails without sending once the terminal has been
// given back for good. While it is given back for a stop, the change is kept
// and sent when the terminal is taken again.
bool EmitControl(int index, std::string_view bytes, Restore what, bool leftChanged);

// Writes text, its controls shown (ShowControls, following a character cut
// between writes), to a descriptor of that terminal under the same lock, so
// that it never lands inside an escape sequence. Notes whether
// the text ended in the middle of a line, for the restore guard.
bool WriteText(int index, int fd, std::string_view text);

// Reads the terminal's termios, lets `change` build the new state from it and
// applies that, all under the terminal lock. While the terminal is given back
// for a stop, `change` works on the program's state, which is applied when
// the terminal is taken again.
bool ChangeTermios(int index, const std::function<termios(const termios&)>& change);

// The restore guard. Puts every terminal back: a pending escape sequence is
// cancelled, then colours (SGR 0), the cursor moved to a new line when written
// text left it after the first column, cursor (visible, shape 0), autowrap and
// title (popped) are restored where they were left changed, and the termios
// snapshot where termios was changed. Runs once; afterwards the backend sends
// no more escape sequences and changes no more termios.
void RestoreTerminals();
// Job control. GiveTerminalsBack puts every terminal back as the restore
// guard does and keeps what the program had set (termios, colours, cursor,
// autowrap, title), so that TakeTerminalsBack can set it again; in between,
// no escape sequence is sent and termios is left alone (text is still
// written, as a job in the background writes). TakeTerminalsBack, while the
// process is in the background of a terminal it gave back, first stops the
// process as a job that touches its terminal from the background is stopped
// (SIGTTOU), until it is continued in the foreground; where that cannot be
// or may not be (SIGTTOU ignored, no shell, a signal pending that ends the
// run, mayStop false while a control event is under way) it does
// nothing: the terminal is the shell's. Called after a stop it was not given
// back for (SIGSTOP, or a job stopped in the background), it sets the
// program's termios again where the shell changed them. Neither does
// anything once the restore guard has run.
void GiveTerminalsBack();
void TakeTerminalsBack(bool mayStop);

// The same for a crash signal handler: async-signal-safe (pre-built byte
// strings, write and tcsetattr only, no lock).
void RestoreTerminalsFromSignal();

// Writes all the bytes, over short writes and EINTR.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace clsconsole::detail::posixcon
