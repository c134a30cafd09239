// Start and end of the POSIX console backend (backend.h).
//
// The backend's process-wide objects, each made once and never destroyed
// (handler threads may outlive main), with the mutex that guards it:
//   handle table       handles.cpp   Table::mutex      slots, standard handles
//   terminal registry  terminal.cpp  g_registryMutex   adding a terminal and its
//                                                      termios snapshot (readers
//                                                      use the atomic count)
//   terminal output    terminal.cpp  OutputLock()      every write to a terminal,
//                                                      text or escape sequence,
//                                                      and every termios change
//   screen             output.cpp    Screen::mutex     attribute, cursor, title
//   input queues       input.cpp     Input::mutex      records, undecoded bytes
//   control routines   events.cpp    Routines::mutex   the handler list
//   routine turn       events.cpp    RoutineTurn()     one event's routines at a
//                                                      time; held by an event
//                                                      that ends the process
// Lock-free beside them: the registry's restore flags, the crash guard's saved
// actions, the count of control events in flight and the read interrupts.
//
// Order: a thread holding one of these mutexes takes at most the one below it
// in these pairs, never the other way round:
//   screen, then terminal output   (SetConsoleTextAttribute, ...CursorInfo,
//                                   SetConsoleTitleA emit under the screen lock)
//   handle table, then registry    (adding a handle looks up its terminal)
//   routine turn, then any other   (the routines run under the turn)
// No other mutex is taken while one is held: the input lock is given up
// before a read waits, the routine list is copied before routines run, and
// handles are looked up before the screen lock is taken. The restore guard
// and the job-control stop only try the output lock, for about a second, so a
// thread stopped inside a write cannot keep the terminal from being given
// back.
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "backend.h"
#include "posix/crash_guard.h"
#include "posix/events.h"
#include "posix/handles.h"
#include "posix/terminal.h"
#include "posix/translate.h"

namespace clsconsole::detail::posixcon {
namespace {

[[noreturn]] void OnTerminate() {
    RestoreTerminals();
    std::abort();
}

void RestoreAtExit() {
    RestoreTerminals();
}

}  // namespace
}  // namespace clsconsole::detail::posixcon

namespace clsconsole::detail::backend {

// Sets the locale from the environment (setlocale(LC_ALL, "")), looks up the
// terminal's entry in terminfo (TERM), enters the
// standard handles (taking the termios snapshot of their terminals), installs
// the crash guard, ignores SIGPIPE (a write to a closed pipe fails, as on
// Windows), starts the control-event watcher and arranges for the terminal
// to be given back at exit and on std::terminate. Once only; later calls do
// nothing.
void Start() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::setlocale(LC_ALL, "");
        // The terminal's entry, before anything may need it (the crash guard).
        posixcon::ProcessCaps();
        posixcon::InstallCrashGuard();
        std::signal(SIGPIPE, SIG_IGN);
        posixcon::EnsureStandardHandles();
        posixcon::StartWatcher();
        std::atexit(posixcon::RestoreAtExit);
        std::set_terminate(posixcon::OnTerminate);
    });
}

// The restore guard gives every terminal back, the cursor on a line of its
// own when written text left it after the first column.
void End() {
    posixcon::EndEventRoutines();
    posixcon::RestoreTerminals();
}

}  // namespace clsconsole::detail::backend
