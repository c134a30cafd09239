// The error that GetLastError reports: kept per thread by every call that
// fails, as kernel32 keeps its own.
#pragma once

#include <cerrno>

namespace clsconsole::detail::posixcon {

// Keeps the error as this thread's last one and returns it.
int KeepError(int error);
// Keeps the error and returns the failure result the call gives.
template <class Result>
Result Fail(Result failure, int error) {
    KeepError(error);
    return failure;
}

}  // namespace clsconsole::detail::posixcon
