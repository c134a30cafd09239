// What the signal watcher tells the input side.
#pragma once

namespace clsconsole::detail::posixcon {

// A control event has been delivered (its routines have returned): a
// terminal read that waits ends at once with success and zero characters, as
// Windows ends a pending console read.
void InterruptReads();

// The terminal changed its size (SIGWINCH): each terminal's queue gets a
// WINDOW_BUFFER_SIZE_EVENT record with the new size, which ends a wait on
// console input.
void QueueResize();

}  // namespace clsconsole::detail::posixcon
