// GetLastError: the errno of this thread's last failed call.
#include "posix/last_error.h"

#include "modDeclarations.h"

namespace clsconsole::detail::posixcon {
namespace {

// Zero until a call of this thread fails, as a new thread's last error is
// on Windows.
thread_local int g_lastError = 0;

}  // namespace

int KeepError(int error) {
    g_lastError = error;
    return error;
}

}  // namespace clsconsole::detail::posixcon

namespace modDeclarations {

DWORD GetLastError() {
    return static_cast<DWORD>(clsconsole::detail::posixcon::g_lastError);
}

}  // namespace modDeclarations
