// Control-handler routines of the Windows build, and what a control event
// does to a console read under way.
//
// The console calls the program's routines on a thread of its own, one
// thread per event. The last reference to the console object may be dropped
// there, so that restoring the console runs on that thread; the process must
// not end under it.
#pragma once

#include <functional>

#include "modDeclarations.h"

namespace clsconsole::detail::win32con {

// SetConsoleCtrlHandler with a routine: adds it (newest first) or removes its
// newest registration.
modDeclarations::BOOL AddRoutine(modDeclarations::PHANDLER_ROUTINE routine);
modDeclarations::BOOL RemoveRoutine(modDeclarations::PHANDLER_ROUTINE routine);

// Calls the routine in the routines' turn, as an event's routines are
// called (CallCtrlHandler).
modDeclarations::BOOL CallInRoutinesTurn(modDeclarations::PHANDLER_ROUTINE routine,
                                         modDeclarations::DWORD type);

// Notes the calling thread (the main thread, at start) as the one whose
// console reads a control event ends.
void NoteReadingThread();

// Runs `read`, a console read of that thread. When a control event that a
// routine handled arrives while it waits, the read is ended and reported as
// a success with zero characters in `count`, as the POSIX backend ends a
// waiting terminal read. Reads of other threads, and of files and pipes, are
// left alone.
modDeclarations::BOOL ReadEndedByEvents(const std::function<modDeclarations::BOOL()>& read,
                                        modDeclarations::DWORD* count);

// WaitForSingleObject on console input by that thread: also ends, with
// WAIT_OBJECT_0, when a control event that a routine handled arrives while it
// waits, as the POSIX backend's wait does; other waits are left alone.
modDeclarations::DWORD WaitEndedByEvents(modDeclarations::HANDLE handle,
                                         modDeclarations::DWORD milliseconds);

// From now on no routine begins. Returns once the routines in progress have
// returned, or after five seconds.
void EndControlRoutines();

}  // namespace clsconsole::detail::win32con
