// What the signal watcher and the modes tell the input side.
#pragma once

#include <termios.h>

namespace clsconsole::detail::posixcon {

// A control event has been delivered (its routines have returned): a
// terminal read that waits ends at once with success and zero characters, as
// Windows ends a pending console read.
void InterruptReads();

// The terminal changed its size (SIGWINCH): each terminal's queue gets a
// WINDOW_BUFFER_SIZE_EVENT record with the new size, which ends a wait on
// console input.
void QueueResize();

// Raw input has just begun on a terminal whose modes before had the input
// flags `inputFlags`: the bytes queued now went through those, and are read
// back as the keys typed.
void NoteTypedAhead(int terminal, tcflag_t inputFlags);

// Raw input keeps ICRNL (Enter is queued as NL): while `enterIsNl`, a NL read
// from the terminal is handed over as the lone CR of a raw read.
void NoteEnterAsNl(int terminal, bool enterIsNl);

// Sleep: waits `milliseconds`, but ends as soon as a key can be taken in
// from a terminal whose queue holds records and no key (a size record
// only), or a control event or a new record wakes waiting reads; so the raw
// read's pass that saw only records without a character, and sleeps, takes
// the next key at once. With nothing queued it is a plain sleep.
void SleepUnlessKey(unsigned long milliseconds);

// While the terminals are given back (the job stopped, or not yet in front
// again), reads and waits take nothing from them: a line the shell's modes
// completed is not the program's to read until raw input is back and the
// keys in it are noted as typed ahead. ResumeReads wakes waiting reads.
void HoldReads();
void ResumeReads();

}  // namespace clsconsole::detail::posixcon
