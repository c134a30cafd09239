// Terminal registry, serialised output and the restore guard.
//
// Escape sequences the restore guard sends, each only when needed and only
// where the terminal's entry has it (TerminalCaps, looked up at start):
//   CAN (0x18)          cancels a sequence left half-written by a crash
//   sgr0                default colours
//   CR LF               a new line, when written text left the cursor
//                       after the first column
//   cnorm               cursor visible
//   Ss 0                the terminal's own cursor shape
//   smam                autowrap on
//   ESC [ 23 ; 0 t      title popped from the terminal's title stack
// then tcsetattr with the snapshot taken when the terminal was first seen.
// A stop for job control sends the same and, when the process is continued
// in the foreground, the program's own again: title pushed and set, colours,
// cursor, autowrap off, termios, each where the program had changed it.
//
// The registry is a fixed array whose entries are complete before the count
// that publishes them is raised, so a signal handler can walk it; each flag
// is a lock-free atomic.
#include "posix/terminal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "posix/input.h"
#include "posix/last_error.h"
#include "posix/translate.h"

namespace clsconsole::detail::posixcon {
namespace {

struct Terminal {
    dev_t device = 0;
    int fd = -1;
    termios snapshot{};
    std::atomic<bool> termiosChanged{false};
    std::atomic<bool> colours{false};
    std::atomic<bool> cursor{false};
    std::atomic<bool> wrapOff{false};
    std::atomic<bool> titlePushed{false};
    std::atomic<bool> emitting{false};  // an escape sequence is being written
    std::atomic<bool> midLine{false};   // written text ended after the first column
    // Under the output lock: what the program has set, for taking the
    // terminal again after a stop.
    termios program{};                // its termios, as last set
    std::string sent[kRestoreKinds];  // the last sequence that left each change
    bool held[kRestoreKinds] = {};    // changed when the terminal was given back
    bool heldTermios = false;
    TextCarry carry;  // under the output lock: where written text left off
};

static_assert(std::atomic<bool>::is_always_lock_free);

Terminal g_terminals[kMaxTerminals];
// Given back for a stop, under the output lock.
bool g_givenBack = false;
std::atomic<int> g_count{0};
std::atomic<bool> g_restored{false};     // the guard has started
std::atomic<bool> g_restoreDone{false};  // and finished
std::mutex g_registryMutex;

// Never destroyed: threads may still wait for it while the process exits.
std::mutex& OutputLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Tries the lock for about a second.
bool LockSoon(std::unique_lock<std::mutex>& lock) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (lock.try_lock()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

size_t IndexOf(Restore what) {
    return static_cast<size_t>(what);
}

std::atomic<bool>& FlagOf(Terminal& terminal, Restore what) {
    switch (what) {
        case Restore::kColours:
            return terminal.colours;
        case Restore::kCursor:
            return terminal.cursor;
        case Restore::kWrapOff:
            return terminal.wrapOff;
        case Restore::kTitlePushed:
            return terminal.titlePushed;
    }
    return terminal.colours;
}

// A descriptor of the backend's own, for writing as well: the terminal is
// opened again by name, else the given descriptor is duplicated. Never one of
// the standard descriptors.
int OwnDescriptor(int fd) {
    char name[PATH_MAX];
    int own = -1;
    if (ttyname_r(fd, name, sizeof name) == 0) {
        do {
            own = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        } while (own < 0 && errno == EINTR);
    }
    if (own < 0) return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own >= 3) return own;
    int moved = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
    ::close(own);
    return moved;
}

int FindRegistered(dev_t device) {
    int count = g_count.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (g_terminals[i].device == device) return i;
    }
    return -1;
}

// Async-signal-safe.
void WriteRaw(int fd, const char* bytes) {
    size_t left = std::strlen(bytes);
    while (left > 0) {
        ssize_t written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        left -= static_cast<size_t>(written);
    }
}

// Async-signal-safe. CR LF reaches the terminal, however its output is
// translated now, so that the shell's prompt starts on a line of its own.
void NewLine(int fd) {
    termios now{};
    const bool translated =
        ::tcgetattr(fd, &now) == 0 && (now.c_oflag & OPOST) != 0 && (now.c_oflag & ONLCR) != 0;
    WriteRaw(fd, translated ? "\n" : "\r\n");
}

// Async-signal-safe: used by both restore paths.
void RestoreOne(Terminal& terminal, bool cancel) {
    if (cancel || terminal.emitting.load()) WriteRaw(terminal.fd, "\x18");
    // Made at start: no allocation here.
    const TerminalCaps& caps = ProcessCaps();
    if (terminal.colours.exchange(false)) WriteRaw(terminal.fd, caps.reset.c_str());
    if (terminal.midLine.exchange(false)) NewLine(terminal.fd);
    if (terminal.cursor.exchange(false)) {
        WriteRaw(terminal.fd, caps.show.c_str());
        WriteRaw(terminal.fd, caps.shapes[0].c_str());
    }
    if (terminal.wrapOff.exchange(false)) WriteRaw(terminal.fd, caps.wrapOn.c_str());
    if (terminal.titlePushed.exchange(false)) WriteRaw(terminal.fd, kTitlePop.data());
    if (terminal.termiosChanged.exchange(false)) {
        while (::tcsetattr(terminal.fd, TCSANOW, &terminal.snapshot) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

int TerminalOf(int fd) {
    struct stat status {};
    if (fd < 0 || !::isatty(fd) || ::fstat(fd, &status) != 0) return -1;
    std::lock_guard lock(g_registryMutex);
    int known = FindRegistered(status.st_rdev);
    if (known >= 0) return known;
    int index = g_count.load(std::memory_order_relaxed);
    if (index >= kMaxTerminals) return -1;
    Terminal& terminal = g_terminals[index];
    if (::tcgetattr(fd, &terminal.snapshot) != 0) return -1;
    terminal.fd = OwnDescriptor(fd);
    if (terminal.fd < 0) return -1;
    terminal.device = status.st_rdev;
    g_count.store(index + 1, std::memory_order_release);
    return index;
}

int TerminalFd(int terminal) {
    return g_terminals[terminal].fd;
}

const termios& TerminalSnapshot(int terminal) {
    return g_terminals[terminal].snapshot;
}

int TerminalCount() {
    return g_count.load(std::memory_order_acquire);
}

bool EscapesAllowed() {
    return ProcessCaps().escapes;
}

bool IsChanged(int terminal, Restore what) {
    return FlagOf(g_terminals[terminal], what).load();
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return Fail(false, errno);
        if (written == 0) return Fail(false, EIO);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool EmitControl(int index, std::string_view bytes, Restore what, bool leftChanged) {
    std::lock_guard lock(OutputLock());
    if (g_restored.load()) return Fail(false, EIO);
    Terminal& terminal = g_terminals[index];
    if (leftChanged) terminal.sent[IndexOf(what)] = bytes;
    if (g_givenBack) {
        terminal.held[IndexOf(what)] = leftChanged;
        return true;
    }
    std::atomic<bool>& flag = FlagOf(terminal, what);
    // Until the whole sequence is out, the guard must assume the change.
    if (leftChanged) flag.store(true);
    terminal.emitting.store(true);
    bool sent = WriteAll(terminal.fd, bytes);
    terminal.emitting.store(false);
    if (sent) flag.store(leftChanged);
    return sent;
}

bool WriteText(int index, int fd, std::string_view text) {
    std::lock_guard lock(OutputLock());
    const std::string bytes = ShowControls(text, g_terminals[index].carry);
    const bool sent = WriteAll(fd, bytes);
    // A text ending in CR or LF leaves the cursor in the first column.
    if (sent && !bytes.empty()) {
        g_terminals[index].midLine.store(bytes.back() != '\r' && bytes.back() != '\n');
    }
    return sent;
}

bool ChangeTermios(int index, const std::function<termios(const termios&)>& change) {
    std::lock_guard lock(OutputLock());
    if (g_restored.load()) return Fail(false, EIO);
    Terminal& terminal = g_terminals[index];
    if (g_givenBack) {
        terminal.program = change(terminal.program);
        terminal.heldTermios = !SameTermios(terminal.program, terminal.snapshot);
        return true;
    }
    termios current{};
    if (::tcgetattr(terminal.fd, &current) != 0) return Fail(false, errno);
    termios wanted = change(current);
    terminal.program = wanted;
    terminal.termiosChanged.store(true);
    int result = 0;
    do {
        result = ::tcsetattr(terminal.fd, TCSANOW, &wanted);
    } while (result < 0 && errno == EINTR);
    if (result < 0) KeepError(errno);
    termios now{};
    if (::tcgetattr(terminal.fd, &now) == 0) {
        terminal.program = now;
        terminal.termiosChanged.store(!SameTermios(now, terminal.snapshot));
    }
    return result == 0;
}

void RestoreTerminals() {
    if (g_restored.exchange(true)) {
        // Another thread gives the terminal back: the process must not end
        // (this caller may be on its way out) before that is done.
        for (int wait = 0; wait < 200 && !g_restoreDone.load(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return;
    }
    // A thread stuck in a write (output stopped by the user) must not keep
    // the terminal from being given back; without the lock the guard cancels
    // whatever sequence may be in flight.
    std::unique_lock lock(OutputLock(), std::defer_lock);
    bool locked = LockSoon(lock);
    int count = g_count.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) RestoreOne(g_terminals[i], !locked);
    g_restoreDone.store(true);
}

namespace {

// Whether the process may change the terminal: it is in the terminal's
// foreground, or the terminal is not one that job control hands round.
bool InForeground(const Terminal& terminal) {
    pid_t foreground = ::tcgetpgrp(terminal.fd);
    return foreground < 0 || foreground == ::getpgrp();
}

// Whether the calling thread would be stopped by SIGTTOU when it touches a
// terminal from the background: the signal is neither blocked nor ignored.
bool StoppedByTtou() {
    sigset_t blocked;
    struct sigaction action {};
    return ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
           sigismember(&blocked, SIGTTOU) == 0 && ::sigaction(SIGTTOU, nullptr, &action) == 0 &&
           action.sa_handler != SIG_IGN;
}

void OnContinue(int /*signal*/) {}

// Waits, stopped, while the process is in the terminal's background: tcdrain
// from the background raises SIGTTOU, which stops the job as any job that
// touches its terminal from the background is stopped. A shell's fg sends
// SIGCONT only to a stopped job (bash sends none to a job running in the
// background), so a job continued in the background must stop again for its
// fg to be seen at all. SIGCONT, let through on this thread to a handler that
// does nothing, ends the tcdrain when the job is continued, so that the loop
// looks again: in the foreground it returns true; a signal that ends the run
// (a shell's kill of a stopped job continues it), pending or taken already
// (mayStop false: an event is under way), makes it give up, the
// terminal staying the shell's and the watcher taking the signal; so do
// SIGTTOU ignored and an orphaned process group (no shell to continue it).
bool WaitForForeground(const Terminal& terminal, bool mayStop) {
    struct sigaction wake {};
    wake.sa_handler = OnContinue;
    sigemptyset(&wake.sa_mask);
    struct sigaction previous {};
    sigset_t cont;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    bool waited = true;
    bool armed = false;
    while (!InForeground(terminal)) {
        sigset_t pending;
        if (!mayStop || !StoppedByTtou() || ::sigpending(&pending) != 0) {
            waited = false;
            break;
        }
        bool ending = false;
        for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM})
            ending |= sigismember(&pending, signal) == 1;
        if (ending) {
            waited = false;
            break;
        }
        if (!armed) {
            armed = ::sigaction(SIGCONT, &wake, &previous) == 0;
            if (armed) ::pthread_sigmask(SIG_UNBLOCK, &cont, nullptr);
        }
        if (::tcdrain(terminal.fd) == 0) {
            if (!InForeground(terminal))
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(10));  // not stopped after all
        } else if (errno != EINTR && !InForeground(terminal)) {
            waited = false;  // an orphaned process group
            break;
        }
    }
    if (armed) {
        ::pthread_sigmask(SIG_BLOCK, &cont, nullptr);
        ::sigaction(SIGCONT, &previous, nullptr);
    }
    return waited;
}

void SetTermios(const Terminal& terminal, const termios& state) {
    while (::tcsetattr(terminal.fd, TCSANOW, &state) < 0 && errno == EINTR) {
    }
}

// Sends a change again; the flag is raised first, as EmitControl does.
void Resend(Terminal& terminal, Restore what, std::string_view bytes) {
    FlagOf(terminal, what).store(true);
    terminal.emitting.store(true);
    WriteAll(terminal.fd, bytes);
    terminal.emitting.store(false);
}

}  // namespace

void GiveTerminalsBack() {
    std::unique_lock lock(OutputLock(), std::defer_lock);
    if (!LockSoon(lock) || g_restored.load() || g_givenBack) return;
    int count = g_count.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        Terminal& terminal = g_terminals[i];
        for (Restore what :
             {Restore::kColours, Restore::kCursor, Restore::kWrapOff, Restore::kTitlePushed}) {
            terminal.held[IndexOf(what)] = FlagOf(terminal, what).load();
        }
        terminal.heldTermios = terminal.termiosChanged.load();
        // A terminal the shell has taken already is left as it is.
        if (InForeground(terminal)) {
            RestoreOne(terminal, false);
        } else {
            for (Restore what :
                 {Restore::kColours, Restore::kCursor, Restore::kWrapOff, Restore::kTitlePushed}) {
                FlagOf(terminal, what).store(false);
            }
            terminal.termiosChanged.store(false);
            terminal.midLine.store(false);
        }
    }
    g_givenBack = true;
    HoldReads();
}

namespace {

// The line modes a terminal was in when it was switched back to raw input.
struct LineModes {
    bool wasLine = false;
    tcflag_t inputFlags = 0;
};

// The modes, colours, cursor and title set again after a stop (the output
// lock held). `typedUnder` gets, per terminal switched back to raw input,
// the line modes the shell had left it in. False when a terminal is not in
// the foreground yet.
bool TakeBackLocked(int count, bool mayStop, LineModes* typedUnder) {
    const auto note = [&](int i, const termios& now) {
        if ((now.c_lflag & ICANON) != 0 && (g_terminals[i].program.c_lflag & ICANON) == 0) {
            typedUnder[i] = {true, now.c_iflag};
        }
    };
    if (!g_givenBack) {
        for (int i = 0; i < count; ++i) {
            Terminal& terminal = g_terminals[i];
            termios now{};
            if (!terminal.termiosChanged.load() || !InForeground(terminal) ||
                ::tcgetattr(terminal.fd, &now) != 0 || SameTermios(now, terminal.program)) {
                continue;
            }
            note(i, now);
            SetTermios(terminal, terminal.program);
        }
        return true;
    }
    for (int i = 0; i < count; ++i) {
        if (!WaitForForeground(g_terminals[i], mayStop)) return false;
    }
    for (int i = 0; i < count; ++i) {
        Terminal& terminal = g_terminals[i];
        if (terminal.held[IndexOf(Restore::kTitlePushed)]) {
            // The title was popped: push the terminal's own again, then set
            // the program's.
            std::string_view title = terminal.sent[IndexOf(Restore::kTitlePushed)];
            if (title.starts_with(kTitlePush)) title.remove_prefix(kTitlePush.size());
            Resend(terminal, Restore::kTitlePushed, std::string(kTitlePush) + std::string(title));
        }
        for (Restore what : {Restore::kColours, Restore::kCursor, Restore::kWrapOff}) {
            if (terminal.held[IndexOf(what)]) Resend(terminal, what, terminal.sent[IndexOf(what)]);
        }
        // The modes last: input that arrives raw finds the screen as the
        // program had it.
        if (terminal.heldTermios) {
            termios now{};
            if (::tcgetattr(terminal.fd, &now) == 0) note(i, now);
            terminal.termiosChanged.store(true);
            SetTermios(terminal, terminal.program);
        }
    }
    g_givenBack = false;
    return true;
}

}  // namespace

void TakeTerminalsBack(bool mayStop) {
    // Keys typed while the shell had the terminal went through its line
    // discipline: once raw again, the input side reads them back as typed.
    // It is told after the output lock is given up.
    LineModes typedUnder[kMaxTerminals];
    int count = 0;
    {
        std::unique_lock lock(OutputLock(), std::defer_lock);
        if (!LockSoon(lock) || g_restored.load()) return;
        count = g_count.load(std::memory_order_acquire);
        if (!TakeBackLocked(count, mayStop, typedUnder)) return;
    }
    for (int i = 0; i < count; ++i) {
        if (typedUnder[i].wasLine) NoteTypedAhead(i, typedUnder[i].inputFlags);
    }
    ResumeReads();
}

void RestoreTerminalsFromSignal() {
    if (g_restored.exchange(true)) return;
    int count = g_count.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) RestoreOne(g_terminals[i], false);
}

}  // namespace clsconsole::detail::posixcon
