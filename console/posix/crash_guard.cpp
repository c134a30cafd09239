// Crash signal handlers: restore the terminal, then let the crash proceed.
#include "posix/crash_guard.h"

#include <csignal>
#include <cstdlib>
#include <iterator>

#include "posix/terminal.h"

namespace clsconsole::detail::posixcon {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 64 * 1024;  // room for the handler after a stack overflow

struct sigaction g_previous[sizeof kCrashSignals / sizeof kCrashSignals[0]];

// Async-signal-safe.
void OnCrash(int signal) {
    RestoreTerminalsFromSignal();
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
    }
    // Delivered once this handler returns (the signal is blocked until then);
    // a fault raises itself again when the instruction is retried.
    ::raise(signal);
}

void InstallAltStack() {
    static char* stack = static_cast<char*>(std::malloc(kAltStackSize));
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = kAltStackSize;
    if (stack != nullptr) ::sigaltstack(&alternate, nullptr);
}

}  // namespace

void InstallCrashGuard() {
    InstallAltStack();
    struct sigaction action {};
    action.sa_handler = OnCrash;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        ::sigaction(kCrashSignals[i], &action, &g_previous[i]);
    }
}

}  // namespace clsconsole::detail::posixcon
