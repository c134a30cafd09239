// Control-handler routines of the Windows build.
//
// The console calls the program's routines on a thread of its own. The last
// reference to the console object may be dropped there, so that restoring the
// console runs on that thread; the process must not end under it.
#pragma once

namespace win32con {

// Returns once no control-handler routine is running, or after five seconds.
void AwaitControlRoutines();

}  // namespace win32con
