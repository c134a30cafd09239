// TermiosState and the cooked termios that every session starts with.
#include <cstdio>

#include "PtySession.h"

namespace e2e {

// The separate speed fields of termios are not copied, so a difference found nowhere but there
// does not show in the result.
TermiosState TermiosState::Of(const termios& xudtTermios) {
    TermiosState udtState;
    udtState.lngIflag = xudtTermios.c_iflag;
    udtState.lngOflag = xudtTermios.c_oflag;
    udtState.lngCflag = xudtTermios.c_cflag;
    udtState.lngLflag = xudtTermios.c_lflag;
    for (int i = 0; i < NCCS; ++i) udtState.bytCc[i] = xudtTermios.c_cc[i];
    return udtState;
}

// Hex text in a fixed order: input, output, control and local flags, then the control characters
// by index. On Linux the flags from CookedTermios make it begin with 4500:5.
std::string TermiosState::ToString() const {
    char strPart[32];
    std::snprintf(strPart, sizeof strPart, "%x:%x:%x:%x", static_cast<unsigned>(lngIflag),
                  static_cast<unsigned>(lngOflag), static_cast<unsigned>(lngCflag),
                  static_cast<unsigned>(lngLflag));
    std::string strText = strPart;
    for (cc_t bytChar : bytCc) {
        std::snprintf(strPart, sizeof strPart, ":%x", static_cast<unsigned>(bytChar));
        strText += strPart;
    }
    return strText;
}

// googletest finds this overload through the argument's namespace and uses it to show the value in
// a failed comparison.
void PrintTo(const TermiosState& xudtState, std::ostream* xos) {
    *xos << xudtState.ToString();
}

termios CookedTermios() {
    // Zeroed first, so a control character not set below stays 0, which Linux reads as disabled.
    termios udtTermios{};
    udtTermios.c_iflag = ICRNL | IXON | IUTF8;
    // With ONLCR a program's "\n" reaches the master as "\r\n".
    udtTermios.c_oflag = OPOST | ONLCR;
    udtTermios.c_cflag = CS8 | CREAD;
    udtTermios.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
    udtTermios.c_cc[VINTR] = 0x03;     // Ctrl-C
    udtTermios.c_cc[VQUIT] = 0x1c;     // Ctrl-backslash
    udtTermios.c_cc[VERASE] = 0x7f;    // DEL, what the Backspace key sends
    udtTermios.c_cc[VKILL] = 0x15;     // Ctrl-U
    udtTermios.c_cc[VEOF] = 0x04;      // Ctrl-D
    udtTermios.c_cc[VSTART] = 0x11;    // Ctrl-Q
    udtTermios.c_cc[VSTOP] = 0x13;     // Ctrl-S
    udtTermios.c_cc[VSUSP] = 0x1a;     // Ctrl-Z
    udtTermios.c_cc[VREPRINT] = 0x12;  // Ctrl-R
    udtTermios.c_cc[VDISCARD] = 0x0f;  // Ctrl-O
    udtTermios.c_cc[VWERASE] = 0x17;   // Ctrl-W
    udtTermios.c_cc[VLNEXT] = 0x16;    // Ctrl-V
    // VMIN and VTIME count once a program turns ICANON off: a read then blocks until one byte is
    // there.
    udtTermios.c_cc[VMIN] = 1;
    udtTermios.c_cc[VTIME] = 0;
    cfsetispeed(&udtTermios, B38400);
    cfsetospeed(&udtTermios, B38400);
    return udtTermios;
}

// The code is tested first because 0 is a valid exit code; a negative code means the program did
// not exit by itself.
void PrintTo(const ExitStatus& xudtStatus, std::ostream* xos) {
    if (xudtStatus.intCode >= 0) {
        *xos << "exited with " << xudtStatus.intCode;
    } else if (xudtStatus.intSignal != 0) {
        *xos << "killed by signal " << xudtStatus.intSignal;
    } else {
        *xos << "still running";
    }
}

}  // namespace e2e
