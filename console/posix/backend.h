// Start and end of the POSIX console backend, for the programs' entry.
#pragma once

namespace posixcon {

// Sets the locale from the environment (setlocale(LC_ALL, "")), enters the
// standard handles (taking the termios snapshot of their terminals), installs
// the crash guard, ignores SIGPIPE (a write to a closed pipe fails, as on
// Windows), starts the control-event watcher and arranges for the terminal
// to be given back at exit and on std::terminate. Call it first in main,
// before any other thread starts. Once only; later calls do nothing.
void StartBackend();

// Gives every terminal back as it was found (the restore guard). Idempotent.
void RestoreTerminal();

}  // namespace posixcon
