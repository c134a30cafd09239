// GetConsoleMode / SetConsoleMode: input modes as termios line discipline
// flags, output modes as termios output flags and autowrap.
//
// Escape sequences sent here: the entry's smam / rmam (autowrap on and off,
// ESC [ ? 7 h / l on xterm), only when ENABLE_WRAP_AT_EOL_OUTPUT changes; a
// terminal whose entry lacks them cannot have autowrap turned off. A
// terminal cannot be asked whether it wraps; it is taken to wrap at first,
// as terminals do.
#include <optional>

#include "modDeclarations.h"
#include "posix/handles.h"
#include "posix/input.h"
#include "posix/last_error.h"
#include "posix/terminal.h"
#include "posix/translate.h"

namespace posixcon = clsconsole::detail::posixcon;

namespace clsconsole::detail::posixcon {
namespace {

using modDeclarations::BOOL;
using modDeclarations::ENABLE_VIRTUAL_TERMINAL_PROCESSING;
using modDeclarations::ENABLE_WRAP_AT_EOL_OUTPUT;

// When line input ends, what is typed ahead went through the line
// discipline: the input side is told how, so it reads those keys as typed.
BOOL SetInputMode(int terminal, DWORD bits) {
    const termios& snapshot = TerminalSnapshot(terminal);
    std::optional<termios> before;
    bool raw = false;
    bool enterIsNl = false;
    BOOL done = ChangeTermios(terminal, [&](const termios& current) {
        termios wanted = InputTermios(current, snapshot, bits);
        before = current;
        raw = (current.c_lflag & ICANON) != 0 && (wanted.c_lflag & ICANON) == 0;
        enterIsNl = (wanted.c_lflag & ICANON) == 0 && (wanted.c_iflag & ICRNL) != 0 &&
                    (wanted.c_iflag & INLCR) == 0;
        return wanted;
    });
    if (done != 0) NoteEnterAsNl(terminal, enterIsNl);
    if (done != 0 && raw) NoteTypedAhead(terminal, before->c_iflag);
    return done;
}

bool SetAutowrap(int terminal, bool autowrap) {
    if (autowrap == !IsChanged(terminal, Restore::kWrapOff)) return true;
    const TerminalCaps& caps = ProcessCaps();
    if (!EscapesAllowed() || caps.wrapOff.empty() || caps.wrapOn.empty()) {
        return Fail(false, ENOTSUP);
    }
    return EmitControl(terminal, autowrap ? caps.wrapOn : caps.wrapOff, Restore::kWrapOff,
                       !autowrap);
}

// Written text never acts as terminal commands, so the virtual terminal bit
// is refused, as Windows versions without it refuse it.
BOOL SetOutputMode(int terminal, DWORD bits) {
    if ((bits & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return Fail(0, EINVAL);
    if (!SetAutowrap(terminal, (bits & ENABLE_WRAP_AT_EOL_OUTPUT) != 0)) return 0;
    const termios& snapshot = TerminalSnapshot(terminal);
    return ChangeTermios(
        terminal, [&](const termios& current) { return OutputTermios(current, snapshot, bits); });
}

}  // namespace
}  // namespace clsconsole::detail::posixcon

namespace modDeclarations {

// Fails on a file or pipe, as on Windows for a handle that is not a console.
BOOL GetConsoleMode(HANDLE hConsoleHandle, DWORD* lpMode) {
    std::optional<posixcon::HandleEntry> entry = posixcon::FindHandle(hConsoleHandle);
    if (!entry) return posixcon::Fail(0, EBADF);
    if (!entry->IsTerminal()) return posixcon::Fail(0, ENOTTY);
    if (lpMode == nullptr) return posixcon::Fail(0, EINVAL);
    termios state{};
    if (::tcgetattr(posixcon::TerminalFd(entry->terminal), &state) != 0)
        return posixcon::Fail(0, errno);
    bool autowrap = !posixcon::IsChanged(entry->terminal, posixcon::Restore::kWrapOff);
    *lpMode = entry->role == posixcon::Role::kInput ? posixcon::InputModeOf(state)
                                                    : posixcon::OutputModeOf(state, autowrap);
    return 1;
}

BOOL SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    std::optional<posixcon::HandleEntry> entry = posixcon::FindHandle(hConsoleHandle);
    if (!entry) return posixcon::Fail(0, EBADF);
    if (!entry->IsTerminal()) return posixcon::Fail(0, ENOTTY);
    if (entry->role == posixcon::Role::kInput)
        return posixcon::SetInputMode(entry->terminal, dwMode);
    return posixcon::SetOutputMode(entry->terminal, dwMode);
}

}  // namespace modDeclarations
