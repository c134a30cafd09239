// Start and end of the platform backend, the one shape both builds give the
// process entry (entry.cpp):
//
//   Start   first thing in main, before any other thread exists;
//   End     once Main has returned, or an exception has left it.
//
// End lets no control-event routine begin any more and waits, at most as
// long as Windows gives a close event (5 s), until the routines in progress
// have returned, so that their log lines are whole and the object one of
// them may hold is released; then it gives the console or terminal back as
// the platform needs and leaves the cursor at the start of a line for the
// shell. It may be called more than once.
#pragma once

namespace clsconsole::detail::backend {

void Start();
void End();

}  // namespace clsconsole::detail::backend
