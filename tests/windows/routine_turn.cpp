// The routines' turn in the Windows build: a routine called through
// CallCtrlHandler, as the console class calls its own for Ctrl-C read as the
// character 3, begins only once the routine of another call in progress has
// returned, as it waits for the routines of a control event under way.
// Prints "ok <check>" or "FAILED <check>" and exits with the number of
// failures.
//
// modDeclarations.h comes before <windows.h>, whose macros carry the names of
// its constants.
#include "modDeclarations.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>
#include <cstdio>

namespace md = modDeclarations;

namespace {

// What the other call is given to show that it waits: a call made without
// the turn ends well within it.
constexpr ::DWORD kWaitShown = 300;
constexpr ::DWORD kAtMost = 10000;

::HANDLE g_entered = nullptr;
::HANDLE g_release = nullptr;
::HANDLE g_secondDone = nullptr;
std::atomic<bool> g_firstReturned{false};
std::atomic<bool> g_secondAfterFirst{false};

md::BOOL MOD_WINAPI First(md::DWORD /*type*/) {
    ::SetEvent(g_entered);
    ::WaitForSingleObject(g_release, kAtMost);
    g_firstReturned.store(true);
    return 1;
}

md::BOOL MOD_WINAPI Second(md::DWORD /*type*/) {
    g_secondAfterFirst.store(g_firstReturned.load());
    return 1;
}

::DWORD WINAPI CallFirst(void* /*unused*/) {
    md::CallCtrlHandler(First, CTRL_BREAK_EVENT);
    return 0;
}

::DWORD WINAPI CallSecond(void* /*unused*/) {
    md::CallCtrlHandler(Second, CTRL_C_EVENT);
    ::SetEvent(g_secondDone);
    return 0;
}

}  // namespace

int main() {
    g_entered = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_secondDone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::HANDLE first = ::CreateThread(nullptr, 0, CallFirst, nullptr, 0, nullptr);
    const bool entered = ::WaitForSingleObject(g_entered, kAtMost) == WAIT_OBJECT_0;
    ::HANDLE second = ::CreateThread(nullptr, 0, CallSecond, nullptr, 0, nullptr);
    const bool waited = ::WaitForSingleObject(g_secondDone, kWaitShown) == WAIT_TIMEOUT;
    ::SetEvent(g_release);
    const bool ended = ::WaitForSingleObject(second, kAtMost) == WAIT_OBJECT_0 &&
                       ::WaitForSingleObject(first, kAtMost) == WAIT_OBJECT_0;
    const bool passed = entered && waited && ended && g_secondAfterFirst.load();
    std::printf("%s second call waits for the first\n", passed ? "ok" : "FAILED");
    return passed ? 0 : 1;
}
