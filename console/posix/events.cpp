// Control events.
//
//   SIGINT            CTRL_C_EVENT unless Ctrl-C is ignored (SetConsoleCtrl-
//                     Handler(NULL, TRUE), or SIGINT ignored when the
//                     program started, as Windows passes the ignoring on to a
//                     child; that one for the whole run, as a Unix program
//                     keeps the SIGINT that nohup or a shell's background
//                     job ignores for it, although the console class asks
//                     for normal processing at the start of every run); the
//                     terminal sends it only while the console
//                     input processes Ctrl-C (ISIG with a live VINTR), in
//                     input mode 0 Ctrl-C is the character 3. The mode is not
//                     looked at when the signal is taken: a Ctrl-C typed just
//                     before the program set mode 0 would be lost, and a
//                     SIGINT sent with kill is an event as
//                     GenerateConsoleCtrlEvent's is on Windows
//   SIGQUIT (Ctrl-\)  CTRL_BREAK_EVENT
//   SIGHUP, SIGTERM   CTRL_CLOSE_EVENT (a closed window, an "end task")
//   SIGWINCH          a WINDOW_BUFFER_SIZE_EVENT record, no event
//   SIGTSTP, SIGCONT  job control, no event (see below)
//
// No work is done in a signal handler: the signals stay blocked and a watcher
// thread takes them with sigwait. Each event runs the routines, newest
// first, on a new thread of its own until one returns true, and then ends the
// terminal reads that wait. A read ends only after the routines, so a program
// whose read returns finds what its routine did (a stop flag set, a log line
// written) and does not run ahead and end before the routine has run. When none does, or after a
// close event whatever they returned, the process ends as Windows ends it: the terminal is given
// back, then the signal is raised again with its default action, so the parent sees the process
// ended by SIGINT, SIGQUIT, SIGHUP or SIGTERM (the POSIX counterpart of STATUS_CONTROL_C_EXIT; a
// shell shows 130, 131, 129, 143). SIGQUIT then leaves no core file. Like Windows, a close event
// whose routines have not returned after kCloseWait ends the process anyway.
//
// The events take turns: one event's routines run to their end before the
// next event's begin, so the lines a routine logs stay together, and two
// close events at once (a terminal that goes away sends SIGHUP to the whole
// group) end the process once the first one's routines have returned, none
// of the second's having begun. Once the process is on its way out (an event
// ends it, or Main has returned) no routine begins. The console class's own
// call of its routine for the character 3 takes the same turn.
//
// A hang-up of the input terminal (POLLHUP, EIO), which a terminal without
// its session, or a program without a controlling terminal, sees in place of
// SIGHUP, is the console going away: a close event, as SIGHUP is, which
// ends the process by SIGHUP once the routines have returned.
//
// Job control: SIGTSTP (kill -TSTP, or Ctrl-Z while the terminal sends it)
// gives the terminals back as the restore guard does and then stops the
// process with SIGTSTP itself, so the shell reports it as stopped; SIGCONT
// takes them again as the program had set them, once the process is in the
// terminal's foreground. A job continued in the background stops again at
// once, as a job that touches its terminal from the background does (see
// TakeTerminalsBack), so that the shell's fg, which sends SIGCONT only to a
// stopped job, always continues it in the foreground. A process
// stopped some other way (SIGSTOP, or SIGTTIN / SIGTTOU for a job in the
// background, which keep their default action) gets its terminal modes back
// when it is continued in the foreground.
#include "posix/events.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "modDeclarations.h"
#include "posix/input.h"
#include "posix/last_error.h"
#include "posix/terminal.h"

namespace posixcon = clsconsole::detail::posixcon;

namespace clsconsole::detail::posixcon {
namespace {

using modDeclarations::BOOL;
using modDeclarations::DWORD;
using modDeclarations::PHANDLER_ROUTINE;

constexpr auto kCloseWait = std::chrono::seconds(5);

bool IgnoredAtStart(int signal) {
    struct sigaction action {};
    return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

struct Routines {
    std::mutex mutex;
    std::vector<PHANDLER_ROUTINE> list;  // oldest first
    const bool ignoredAtStart = IgnoredAtStart(SIGINT);
    bool ignoreCtrlC = ignoredAtStart;
};

// Made by StartWatcher, before the signals are blocked, so that it sees the
// dispositions the program was started with.
Routines& TheRoutines() {
    static auto* routines = new Routines;  // never destroyed: handler threads outlive main
    return *routines;
}

sigset_t EventSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGWINCH, SIGTSTP, SIGCONT})
        sigaddset(&set, signal);
    return set;
}

[[noreturn]] void EndProcess(int signal) {
    RestoreTerminals();
    if (signal == SIGQUIT) {
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    }
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

bool RunRoutines(DWORD type) {
    std::vector<PHANDLER_ROUTINE> list;
    {
        Routines& routines = TheRoutines();
        std::lock_guard lock(routines.mutex);
        list = routines.list;
    }
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if ((*it)(type) != 0) return true;
    }
    return false;
}

// Events whose routines have not returned yet, or that end the process.
std::atomic<int> g_eventsInFlight{0};
// Set once the process is on its way out: no routine begins after that.
std::atomic<bool> g_ending{false};

// Never destroyed: event threads may still wait for it while the process
// exits.
std::mutex& RoutineTurn() {
    static auto* turn = new std::mutex;
    return *turn;
}

// Runs on the event's own thread; Deliver has counted the event in flight.
// An event that ends the process keeps the turn, so no routine begins after
// its own have returned.
void HandleEvent(DWORD type, int signal) {
    std::unique_lock turn(RoutineTurn());
    if (g_ending.load()) {
        g_eventsInFlight.fetch_sub(1);
        return;
    }
    bool handled = RunRoutines(type);
    if (!handled || type == modDeclarations::CTRL_CLOSE_EVENT) {
        g_ending.store(true);
        InterruptReads();
        EndProcess(signal);
    }
    g_eventsInFlight.fetch_sub(1);
    turn.unlock();
    InterruptReads();
}

void StartThread(void (*body)(DWORD, int), DWORD type, int signal) {
    try {
        std::thread(body, type, signal).detach();
    } catch (const std::system_error&) {
        body(type, signal);  // no thread to be had: run it here
    }
}

// A close event whose routines have not returned in time ends the process
// all the same, as on Windows.
void EndAfterCloseWait(DWORD /*type*/, int signal) {
    std::this_thread::sleep_for(kCloseWait);
    EndProcess(signal);
}

void Deliver(DWORD type, int signal) {
    g_eventsInFlight.fetch_add(1);  // before the thread exists, so Main's end waits for it
    StartThread(HandleEvent, type, signal);
    if (type == modDeclarations::CTRL_CLOSE_EVENT) StartThread(EndAfterCloseWait, type, signal);
}

bool CtrlCDelivered() {
    Routines& routines = TheRoutines();
    std::lock_guard lock(routines.mutex);
    return !routines.ignoreCtrlC;
}

// Whether taking the terminals back may stop the process to wait for the
// foreground: not while an event's routines are under way or the process
// ends, since a stop would hold them.
bool MayStop() {
    return g_eventsInFlight.load() == 0 && !g_ending.load();
}

// Gives the terminals back, then stops the process with SIGTSTP on this
// thread, where it is unblocked for the moment; the stop's default action
// stops every thread. Continued (or not stopped at all: the stop of a process
// group without a shell to continue it is discarded), the terminals are taken
// again. A SIGTSTP ignored when the program started never arrives here.
void StopForJobControl() {
    GiveTerminalsBack();
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_BLOCK, &one, nullptr);
    TakeTerminalsBack(MayStop());
}

void Watch() {
    sigset_t set = EventSignals();
    while (true) {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0) continue;
        switch (signal) {
            case SIGWINCH:
                QueueResize();
                break;
            case SIGINT:
                if (CtrlCDelivered()) Deliver(modDeclarations::CTRL_C_EVENT, signal);
                break;
            case SIGQUIT:
                Deliver(modDeclarations::CTRL_BREAK_EVENT, signal);
                break;
            case SIGTSTP:
                StopForJobControl();
                break;
            case SIGCONT:
                TakeTerminalsBack(MayStop());
                break;
            default:
                Deliver(modDeclarations::CTRL_CLOSE_EVENT, signal);
                break;
        }
    }
}

}  // namespace

void EndEventRoutines() {
    auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    // Tried, not waited for, so that the wait stays bounded by the deadline.
    std::unique_lock turn(RoutineTurn(), std::defer_lock);
    while (!turn.try_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_ending.store(true);
    if (turn.owns_lock()) turn.unlock();
    while (g_eventsInFlight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Reported by a reader that holds the input lock: the event's routines must
// not run on its thread, so without a thread to be had the watcher delivers
// the event, as the SIGHUP it stands for.
void ConsoleGoneAway() {
    static std::atomic<bool> once{false};
    if (once.exchange(true)) return;
    g_eventsInFlight.fetch_add(1);
    try {
        std::thread(HandleEvent, modDeclarations::CTRL_CLOSE_EVENT, SIGHUP).detach();
    } catch (const std::system_error&) {
        g_eventsInFlight.fetch_sub(1);
        ::kill(::getpid(), SIGHUP);
        return;
    }
    StartThread(EndAfterCloseWait, modDeclarations::CTRL_CLOSE_EVENT, SIGHUP);
}

void StartWatcher() {
    TheRoutines();
    sigset_t set = EventSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Watch).detach();
}

}  // namespace clsconsole::detail::posixcon

namespace modDeclarations {

// (nullptr, TRUE) ignores Ctrl-C and (nullptr, FALSE) restores its normal
// processing, but for a program started with SIGINT ignored, which keeps
// Ctrl-C ignored (and SIGINT ignored for the programs it starts) for the
// whole run; (routine, TRUE) adds a routine, (routine, FALSE) removes it.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    posixcon::Routines& routines = posixcon::TheRoutines();
    std::lock_guard lock(routines.mutex);
    if (HandlerRoutine == nullptr) {
        routines.ignoreCtrlC = Add != 0 || routines.ignoredAtStart;
        return 1;
    }
    if (Add != 0) {
        routines.list.push_back(HandlerRoutine);
        return 1;
    }
    auto found = std::find(routines.list.rbegin(), routines.list.rend(), HandlerRoutine);
    if (found == routines.list.rend()) return posixcon::Fail(0, EINVAL);
    routines.list.erase(std::next(found).base());
    return 1;
}

BOOL CallCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, DWORD dwCtrlType) {
    std::lock_guard turn(posixcon::RoutineTurn());
    return HandlerRoutine(dwCtrlType);
}

}  // namespace modDeclarations
