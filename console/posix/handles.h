// The handle table: 32-bit handles for the descriptors the program uses.
#pragma once

#include <optional>

#include "modDeclarations.h"

namespace clsconsole::detail::posixcon {

// Which side of a console a handle stands for: it decides whether console
// mode calls speak of input modes or output modes.
enum class Role { kInput, kOutput };

struct HandleEntry {
    int fd;
    Role role;
    int terminal;  // index in the terminal registry; -1 for a file or pipe
    bool IsTerminal() const { return terminal >= 0; }
};

// The entry of an open handle.
std::optional<HandleEntry> FindHandle(modDeclarations::HANDLE handle);
// Enters an open descriptor; the handle is a multiple of 4, never 0 or -1.
modDeclarations::HANDLE AddHandle(int fd, Role role);

// Enters descriptors 0, 1 and 2 as the standard handles, once; the terminals
// behind them are registered (their termios snapshots taken) here.
void EnsureStandardHandles();

// The terminals of standard input and output as the process started (-1 for
// none). The console's title belongs to the output one, else the input one.
int StartupInputTerminal();
int StartupOutputTerminal();

}  // namespace clsconsole::detail::posixcon
