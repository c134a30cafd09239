// Control events: signals turned into calls of the registered handler
// routines, as Windows delivers console control events.
#pragma once

namespace posixcon {

// Blocks SIGINT, SIGQUIT, SIGHUP, SIGTERM and SIGWINCH in the calling thread
// (and so in every thread it starts later) and starts the watcher thread that
// takes them with sigwait. Call it before any other thread exists. Once only.
void StartWatcher();

}  // namespace posixcon
