// Start-up and the restore guard's entry points.
#include "posix/backend.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "posix/crash_guard.h"
#include "posix/events.h"
#include "posix/handles.h"
#include "posix/terminal.h"

namespace posixcon {
namespace {

[[noreturn]] void OnTerminate() {
    RestoreTerminals();
    std::abort();
}

void RestoreAtExit() {
    RestoreTerminals();
}

}  // namespace

void StartBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::setlocale(LC_ALL, "");
        InstallCrashGuard();
        std::signal(SIGPIPE, SIG_IGN);
        EnsureStandardHandles();
        StartWatcher();
        std::atexit(RestoreAtExit);
        std::set_terminate(OnTerminate);
    });
}

void RestoreTerminal() {
    RestoreTerminals();
}

}  // namespace posixcon
