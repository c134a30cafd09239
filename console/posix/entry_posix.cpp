// Process entry of the console programs on POSIX systems.
//
// The backend starts before Main (locale, terminal snapshot, crash guard,
// control-event watcher) and gives the terminal back when Main returns; an
// exception escaping Main gives it back too before the process ends as an
// uncaught exception ends it. Main returning ends the process only once the
// control-event routines in progress have returned.
#include "modConsole.h"
#include "posix/backend.h"
#include "posix/events.h"

int main() {
    posixcon::StartBackend();
    try {
        modConsole::Main();
    } catch (...) {
        posixcon::RestoreTerminal();
        throw;
    }
    posixcon::AwaitEventRoutines();
    posixcon::RestoreTerminal();
    return 0;
}
