// TermiosState and the cooked termios that every session starts with.
#include <cstdio>

#include "pty_session.h"

namespace e2e {

// Turns termios settings into values that tests can compare and print, and builds the settings a
// session's terminal starts with. Of copies the flag words and control characters out of a
// termios, and ToString renders that copy as text. The PrintTo overloads are what GoogleTest calls
// to show these values in failure messages.
TermiosState TermiosState::Of(const termios& termios) {
    TermiosState state;
    state.iflag = termios.c_iflag;
    state.oflag = termios.c_oflag;
    state.cflag = termios.c_cflag;
    state.lflag = termios.c_lflag;
    for (int i = 0; i < NCCS; ++i) state.cc[i] = termios.c_cc[i];
    return state;
}

// Values are printed without leading zeros, so on Linux the cooked state begins 4500:5: and Ctrl-C
// appears as 3.
std::string TermiosState::ToString() const {
    char part[32];
    std::snprintf(part, sizeof part, "%x:%x:%x:%x", static_cast<unsigned>(iflag),
                  static_cast<unsigned>(oflag), static_cast<unsigned>(cflag),
                  static_cast<unsigned>(lflag));
    std::string text = part;
    for (cc_t ch : cc) {
        std::snprintf(part, sizeof part, ":%x", static_cast<unsigned>(ch));
        text += part;
    }
    return text;
}

void PrintTo(const TermiosState& state, std::ostream* os) {
    *os << state.ToString();
}

termios CookedTermios() {
    // Zeroed first, so that flags and control characters not set below have a known value.
    termios termios{};
    termios.c_iflag = ICRNL | IXON | IUTF8;
    termios.c_oflag = OPOST | ONLCR;
    termios.c_cflag = CS8 | CREAD;
    termios.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
    termios.c_cc[VINTR] = 0x03;     // Ctrl-C
    termios.c_cc[VQUIT] = 0x1c;     // Ctrl-backslash
    termios.c_cc[VERASE] = 0x7f;    // DEL, what the Backspace key sends
    termios.c_cc[VKILL] = 0x15;     // Ctrl-U
    termios.c_cc[VEOF] = 0x04;      // Ctrl-D
    termios.c_cc[VSTART] = 0x11;    // Ctrl-Q
    termios.c_cc[VSTOP] = 0x13;     // Ctrl-S
    termios.c_cc[VSUSP] = 0x1a;     // Ctrl-Z
    termios.c_cc[VREPRINT] = 0x12;  // Ctrl-R
    termios.c_cc[VDISCARD] = 0x0f;  // Ctrl-O
    termios.c_cc[VWERASE] = 0x17;   // Ctrl-W
    termios.c_cc[VLNEXT] = 0x16;    // Ctrl-V
    // These two count only once a program turns ICANON off: a read then blocks until one byte
    // arrives, with no timeout.
    termios.c_cc[VMIN] = 1;
    termios.c_cc[VTIME] = 0;
    // Set after c_cflag, because Linux can keep speed bits in that word and a later assignment
    // would erase them.
    cfsetispeed(&termios, B38400);
    cfsetospeed(&termios, B38400);
    return termios;
}

void PrintTo(const ExitStatus& status, std::ostream* os) {
    // Zero is a real exit code, so only a negative one means the program did not exit by itself.
    if (status.code >= 0) {
        *os << "exited with " << status.code;
    } else if (status.signal != 0) {
        *os << "killed by signal " << status.signal;
    } else {
        *os << "still running";
    }
}

}  // namespace e2e
