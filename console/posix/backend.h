// Start and end of the POSIX console backend, for the programs' entry.
//
// The backend's process-wide objects, each made once and never destroyed
// (handler threads may outlive main), with the mutex that guards it:
//   handle table       handles.cpp   Table::mutex      slots, standard handles
//   terminal registry  terminal.cpp  g_registryMutex   adding a terminal and its
//                                                      termios snapshot (readers
//                                                      use the atomic count)
//   terminal output    terminal.cpp  OutputLock()      every write to a terminal,
//                                                      text or escape sequence
//   screen             output.cpp    Screen::mutex     attribute, cursor, title
//   input queues       input.cpp     Input::mutex      records, undecoded bytes
//   control routines   events.cpp    Routines::mutex   the handler list
// Lock-free beside them: the registry's restore flags, the crash guard's saved
// actions, the count of control events in flight and the read interrupts.
//
// Order: a thread holding one of these mutexes takes at most the one below it
// in these two pairs, never the other way round:
//   screen, then terminal output   (SetConsoleTextAttribute, ...CursorInfo,
//                                   SetConsoleTitleA emit under the screen lock)
//   handle table, then registry    (adding a handle looks up its terminal)
// No other mutex is taken while one is held: the input lock is given up
// before a read waits, the routine list is copied before routines run, and
// handles are looked up before the screen lock is taken. The restore guard
// only tries the output lock, for about a second, so a thread stopped inside a
// write cannot keep the terminal from being given back.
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
