// Control-handler routines of the Windows build.
//
// One trampoline stands for all of the program's routines with kernel32. It
// lets one event's routines run at a time, so that the lines a routine logs
// stay together and a close event, which ends the process once its handler
// returns, never cuts another event's routine short: a second event waits
// until the first one's routines have returned, and after a close event, or
// once Main has returned, no routine begins.
// The console class's own call of its routine for Ctrl-C read as the
// character 3 (CallCtrlHandler) takes the same turn.
//
// A control event while the main thread waits in a console read (Ctrl-Break
// and close on Windows; Ctrl-C too under Wine, whose console delivers it as
// an event even in input mode 0) ends that read. Of what the console offers,
// CancelSynchronousIo on the reading thread is used:
//   - it ends exactly the one read under way, on the thread that waits, and
//     only while it waits (the cancel is tried again until the read has
//     ended); a read that had not begun yet when the event came ends before
//     it waits;
//   - it leaves the console's input buffer alone. An input record written
//     with WriteConsoleInput to wake the read would stay in the buffer for
//     the shell when no read takes it, and a record without a character
//     (all that could not show up as a key) wakes no read in input mode 0;
//   - CancelIoEx on the input handle would end any read of that handle,
//     also another thread's;
//   - a wait on the input handle (WaitForSingleObject) cannot help once the
//     read has begun: a pending key record without a character (an arrow
//     key, a key release) wakes the wait, and the read then waits for a
//     character.
// A wait of that thread on the console input (the raw read's wait for a
// key) ends as well: the wake-up event beside the handle is set once the
// routines have handled the event.
//
// Console reads are I/O of the console driver from Windows 8 on, and Wine's
// console cancels them too (ReadFile ends with ERROR_OPERATION_ABORTED,
// ReadConsoleA with a failure). The read is then reported as a success with
// zero characters, as Windows ends a pending read for Ctrl-C in line input:
// the console class reads that as nothing read and looks at its stop flag.
//
// modDeclarations.h comes before <windows.h>, whose macros carry the names of
// the platform header's constants.
#include "win32/control_routines.h"

#include "win32/handle_conversion.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace md = modDeclarations;

namespace {

// A control event may leave a read waiting this long for its cancel to take
// before the routine's thread gives up (a console that cannot cancel a read).
constexpr ::ULONGLONG kCancelWaitMs = 500;
constexpr ::ULONGLONG kEndWaitMs = 5000;

::SRWLOCK g_routinesLock = SRWLOCK_INIT;
std::vector<md::PHANDLER_ROUTINE> g_routines;  // newest first
bool g_trampolineRegistered = false;

::SRWLOCK g_turn = SRWLOCK_INIT;  // one event's routines at a time
std::atomic<int> g_routinesInFlight{0};
std::atomic<bool> g_ending{false};

// The reading thread; whether its console read is under way; the control
// events handled so far, and how many of them the reading thread has seen
// the end of a read since (its own).
::HANDLE g_readingThread = nullptr;
::DWORD g_readingThreadId = 0;
std::atomic<bool> g_readUnderWay{false};
std::atomic<uint32_t> g_eventsHandled{0};
uint32_t g_eventsSeen = 0;
std::atomic<bool> g_cancelling{false};  // a cancel is being sent to the reading thread
::HANDLE g_wake = nullptr;  // auto-reset: a handled event ends the reading thread's wait

std::vector<md::PHANDLER_ROUTINE> RoutinesNow() {
    ::AcquireSRWLockShared(&g_routinesLock);
    std::vector<md::PHANDLER_ROUTINE> routines = g_routines;
    ::ReleaseSRWLockShared(&g_routinesLock);
    return routines;
}

// Ends the reading thread's console read under way, if there is one; the
// event has been counted first. CancelSynchronousIo ends whatever synchronous
// I/O the thread does at that moment, so a cancel is only sent while the read
// is still under way, and the reading thread, once its read has returned,
// waits until no cancel is being sent before it does anything else (see
// ReadEndedByEvents). A read that begins after the count finds the event
// counted and does not wait at all.
void EndReadUnderWay() {
    if (g_readingThread == nullptr) return;
    const ::ULONGLONG deadline = ::GetTickCount64() + kCancelWaitMs;
    while (::GetTickCount64() < deadline) {
        g_cancelling.store(true);
        if (!g_readUnderWay.load()) {
            g_cancelling.store(false);
            return;
        }
        ::CancelSynchronousIo(g_readingThread);
        g_cancelling.store(false);
        ::Sleep(1);
    }
}

bool EndsTheProcess(::DWORD type) {
    return type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
}

// Calls the routines until one handles the event; none handling it passes the
// event on to the next handler registered with kernel32 (the default one ends
// the process). Once the process is on its way out the event counts as
// handled and no routine runs.
::BOOL WINAPI CallRoutines(::DWORD type) {
    g_routinesInFlight.fetch_add(1);
    ::AcquireSRWLockExclusive(&g_turn);
    ::BOOL handled = TRUE;
    if (!g_ending.load()) {
        handled = FALSE;
        for (md::PHANDLER_ROUTINE routine : RoutinesNow()) {
            if (routine(type) != 0) {
                handled = TRUE;
                break;
            }
        }
        if (handled != FALSE) {
            g_eventsHandled.fetch_add(1);
            EndReadUnderWay();
            if (g_wake != nullptr) ::SetEvent(g_wake);
        }
        if (EndsTheProcess(type)) g_ending.store(true);
    }
    ::ReleaseSRWLockExclusive(&g_turn);
    g_routinesInFlight.fetch_sub(1);
    return handled;
}

}  // namespace

namespace clsconsole::detail::win32con {

md::BOOL AddRoutine(md::PHANDLER_ROUTINE routine) {
    ::AcquireSRWLockExclusive(&g_routinesLock);
    ::BOOL result = TRUE;
    if (!g_trampolineRegistered) result = ::SetConsoleCtrlHandler(&CallRoutines, TRUE);
    if (result != FALSE) {
        g_trampolineRegistered = true;
        g_routines.insert(g_routines.begin(), routine);
    }
    ::ReleaseSRWLockExclusive(&g_routinesLock);
    return result;
}

// One never added is an invalid parameter, as for kernel32.
md::BOOL RemoveRoutine(md::PHANDLER_ROUTINE routine) {
    ::AcquireSRWLockExclusive(&g_routinesLock);
    const auto found = std::find(g_routines.begin(), g_routines.end(), routine);
    const bool known = found != g_routines.end();
    if (known) g_routines.erase(found);
    ::ReleaseSRWLockExclusive(&g_routinesLock);
    if (!known) ::SetLastError(ERROR_INVALID_PARAMETER);
    return known ? TRUE : FALSE;
}

md::BOOL CallInRoutinesTurn(md::PHANDLER_ROUTINE routine, md::DWORD type) {
    ::AcquireSRWLockExclusive(&g_turn);
    const md::BOOL result = routine(type);
    ::ReleaseSRWLockExclusive(&g_turn);
    return result;
}

void NoteReadingThread() {
    if (g_readingThread != nullptr) return;
    ::HANDLE thread = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                          &thread, 0, FALSE, DUPLICATE_SAME_ACCESS) != FALSE) {
        g_readingThreadId = ::GetCurrentThreadId();
        g_readingThread = thread;
        g_wake = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
}

// Whether the handle is a console's, asked once per handle: an idle prompt
// waits ten times a second, and under Wine each question is a round trip to
// the console host. Asked on the reading thread only.
static bool IsConsole(::HANDLE handle) {
    static ::HANDLE known = nullptr;
    static bool console = false;
    if (handle != known) {
        ::DWORD mode = 0;
        console = ::GetConsoleMode(handle, &mode) != FALSE;
        known = handle;
    }
    return console;
}

md::DWORD WaitEndedByEvents(md::HANDLE handle, md::DWORD milliseconds) {
    const ::HANDLE input = ToKernel(handle);
    if (g_wake == nullptr || ::GetCurrentThreadId() != g_readingThreadId || !IsConsole(input)) {
        return ::WaitForSingleObject(input, milliseconds);
    }
    const ::HANDLE both[2] = {input, g_wake};
    const ::DWORD result = ::WaitForMultipleObjects(2, both, FALSE, milliseconds);
    return result == WAIT_OBJECT_0 + 1 ? WAIT_OBJECT_0 : result;
}

// The program tests its stop flag before it reads, and a routine may set the
// flag and return just after that test, before the read has begun: an event
// handled since the reading thread's last read ended therefore ends the next
// read before it waits.
md::BOOL ReadEndedByEvents(const std::function<md::BOOL()>& read, md::DWORD* count) {
    if (g_readingThread == nullptr || ::GetCurrentThreadId() != g_readingThreadId) return read();
    const uint32_t seen = g_eventsSeen;
    g_readUnderWay.store(true);
    const bool ended = g_eventsHandled.load() != seen;
    const md::BOOL result = ended ? FALSE : read();
    g_readUnderWay.store(false);
    while (g_cancelling.load()) ::SwitchToThread();
    g_eventsSeen = g_eventsHandled.load();
    if (result == FALSE && g_eventsSeen != seen) {
        if (count != nullptr) *count = 0;
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return result;
}

void EndControlRoutines() {
    const ::ULONGLONG deadline = ::GetTickCount64() + kEndWaitMs;
    bool taken = false;
    while (!(taken = ::TryAcquireSRWLockExclusive(&g_turn) != FALSE) &&
           ::GetTickCount64() < deadline) {
        ::Sleep(1);
    }
    g_ending.store(true);
    if (taken) ::ReleaseSRWLockExclusive(&g_turn);
    while (g_routinesInFlight.load() > 0 && ::GetTickCount64() < deadline) ::Sleep(1);
}

}  // namespace clsconsole::detail::win32con
