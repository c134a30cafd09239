// The terminal given back when the process crashes.
#pragma once

namespace clsconsole::detail::posixcon {

// Handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, on an alternate
// stack: they restore the terminal (async-signal-safe), put back the
// handler that was there before and raise the signal again, so the process
// still ends as it would have, with its core file and exit status.
void InstallCrashGuard();

}  // namespace clsconsole::detail::posixcon
