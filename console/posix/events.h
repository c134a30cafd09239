// Control events: signals turned into calls of the registered handler
// routines, as Windows delivers console control events; and job control.
#pragma once

namespace clsconsole::detail::posixcon {

// Blocks SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGWINCH, SIGTSTP and SIGCONT in
// the calling thread (and so in every thread it starts later) and starts the
// watcher thread that takes them with sigwait. Call it before any other
// thread exists. Once only.
void StartWatcher();

// From now on no event's routines begin. Waits, at most as long as a close
// event is given, until the routines in progress have returned, so that a
// process ending on its own (Main returned, which a routine's stop flag may
// have caused) does not cut a routine short: its log lines are written, the
// object it may hold is released. An event that ends the process keeps the
// wait going until it has.
void EndEventRoutines();

// The input terminal has hung up: a close event (CTRL_CLOSE_EVENT, ending
// the process by SIGHUP), delivered once, however often it is reported.
// Counted before it returns, so a Main that ends next still waits for it.
void ConsoleGoneAway();

}  // namespace clsconsole::detail::posixcon
