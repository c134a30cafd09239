// Console input: a queue of input records per terminal, fed from the
// terminal without blocking.
//
// The terminal is only read when the program asks (a count, a peek, a read),
// and only as far as the next key: one byte at a time through DecodeKeys
// until the bytes make a key, so what is typed after the keys the program
// takes stays in the terminal for whoever reads it next (the shell, once the
// program has ended). A tail that may still become an escape sequence or a
// multi-byte character waits kEscapeWaitMs for the rest before it is taken
// as typed. Bytes that were already queued when raw input began went
// through the line discipline in the modes before; they are read back as
// the keys typed (TypedAheadByte); raw input keeps ICRNL, and a NL read then
// is handed over as a CR (Enter). A read that waits polls the terminal and
// a wake-up pipe, which the signal watcher writes to when a control event
// ends pending reads; WaitForSingleObject on console input waits the same
// way for a record. A terminal that hangs up is the console going away (a
// close event). The descriptor is never made non-blocking: its open file is
// shared with the shell.
#include "posix/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "modDeclarations.h"
#include "posix/events.h"
#include "posix/handles.h"
#include "posix/keys.h"
#include "posix/last_error.h"
#include "posix/terminal.h"
#include "posix/translate.h"

namespace posixcon = clsconsole::detail::posixcon;

namespace clsconsole::detail::posixcon {
namespace {

using modDeclarations::BOOL;
using modDeclarations::DWORD;
using Clock = std::chrono::steady_clock;

constexpr auto kEscapeWait = std::chrono::milliseconds(kEscapeWaitMs);
// A started sequence this long is taken as typed: bounds one take-in.
constexpr size_t kLongestSequence = 32;

struct Queue {
    std::deque<KeyRecord> records;
    std::string pending;  // bytes not decoded yet
    Clock::time_point pendingSince;
    bool endOfInput = false;  // the terminal reported end of file or hung up
    // Bytes still to read that were queued before raw input began, and the
    // input flags of the modes they were queued under.
    long typedAhead = 0;
    tcflag_t typedAheadFlags = 0;
    bool enterIsNl = false;  // raw input with ICRNL: a NL read is a CR
    bool hungUp = false;     // for good: a close event is on its way
};

struct Input {
    std::mutex mutex;
    std::array<Queue, kMaxTerminals> queues;
    std::atomic<unsigned long> interrupts{0};
    std::atomic<bool> readsHeld{false};
    int wakeRead = -1;
    int wakeWrite = -1;
};

Input& TheInput() {
    static auto* input = [] {
        auto* made = new Input;  // never destroyed: the watcher may outlive main
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            made->wakeRead = ends[0];
            made->wakeWrite = ends[1];
        }
        return made;
    }();
    return *input;
}

unsigned char EraseOf(int terminal) {
    return TerminalSnapshot(terminal).c_cc[VERASE];
}

void Decode(Queue& queue, int terminal, bool flush) {
    std::vector<KeyRecord> decoded;
    size_t used = DecodeKeys(queue.pending, EraseOf(terminal), flush, decoded);
    queue.pending.erase(0, used);
    queue.records.insert(queue.records.end(), decoded.begin(), decoded.end());
}

bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Whether a read that gave `count` (0, or -1 with errno) ended because the
// terminal hung up, rather than at an end of file typed in line mode.
bool HungUp(int fd, ssize_t count) {
    if (count < 0) return errno == EIO;
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP) != 0;
}

// Whether a key record waits to be read (a size record is none).
bool HoldsKey(const Queue& queue) {
    return std::any_of(queue.records.begin(), queue.records.end(), [](const KeyRecord& key) {
        return key.record.EventType == modDeclarations::KEY_EVENT;
    });
}

// Takes in the bytes of the next key, without waiting, unless a key is
// queued already. Caller holds the mutex.
void TakeIn(Queue& queue, int fd, int terminal) {
    if (TheInput().readsHeld.load()) return;
    while (!HoldsKey(queue) && Readable(fd)) {
        char byte = 0;
        ssize_t count = ::read(fd, &byte, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) break;
        if (count <= 0) {
            queue.endOfInput = true;
            if (HungUp(fd, count)) {
                queue.hungUp = true;
                ConsoleGoneAway();
            }
            break;
        }
        if (queue.typedAhead > 0) {
            --queue.typedAhead;
            byte = static_cast<char>(
                TypedAheadByte(static_cast<unsigned char>(byte), queue.typedAheadFlags));
        } else if (queue.enterIsNl && byte == '\n') {
            byte = '\r';
        }
        queue.pending += byte;
        queue.pendingSince = Clock::now();
        Decode(queue, terminal, queue.pending.size() >= kLongestSequence);
    }
    if (!queue.pending.empty() && Clock::now() - queue.pendingSince >= kEscapeWait) {
        Decode(queue, terminal, true);
    }
}

// Moves whole characters into the buffer, discarding records that give no
// character. A character longer than the whole room gives its first bytes,
// and the rest waits for the next read, as a Windows console hands a DBCS
// pair to reads of one byte. Caller holds the mutex.
DWORD TakeCharacters(Queue& queue, char* buffer, DWORD room, DWORD taken) {
    while (!queue.records.empty()) {
        uint8_t length = queue.records.front().charBytes;
        if (length == 0) {
            queue.records.pop_front();
            continue;
        }
        if (taken + length > room) {
            if (taken > 0) break;
            length = static_cast<uint8_t>(room);
            queue.records[length].charBytes =
                static_cast<uint8_t>(queue.records.front().charBytes - length);
        }
        for (uint8_t i = 0; i < length; ++i) {
            buffer[taken++] = queue.records.front().record.Event.KeyEvent.uChar.AsciiChar;
            queue.records.pop_front();
        }
    }
    return taken;
}

// Milliseconds a waiting read may sleep: until the pending tail is due, or
// without end.
int WaitBudget(const Queue& queue) {
    if (queue.pending.empty()) return -1;
    auto left = kEscapeWait - (Clock::now() - queue.pendingSince);
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::max<long>(milliseconds, 1));
}

// Returns false when the descriptor is no longer open.
bool WaitForInput(int fd, int budget) {
    Input& input = TheInput();
    pollfd entries[2] = {{fd, POLLIN, 0}, {input.wakeRead, POLLIN, 0}};
    ::poll(entries, input.wakeRead >= 0 ? 2 : 1, budget);
    char drain[64];
    while (input.wakeRead >= 0 && ::read(input.wakeRead, drain, sizeof drain) > 0) {
    }
    if ((entries[0].revents & POLLNVAL) != 0) return Fail(false, EBADF);
    return true;
}

// A read of the terminal: returns as soon as at least one character is
// there, with the keys that follow it at once while they fit (no character
// cut in two, but for a first one longer than the room), at end of input, or
// when a control event arrives while it waits (success, zero characters).
// A terminal that has hung up is no end of input: the read waits for the
// close event that the hang-up raised.
BOOL ReadTerminal(const HandleEntry& entry, void* buffer, DWORD room, DWORD* read) {
    if (room == 0) return 1;
    if (buffer == nullptr) return Fail(0, EINVAL);
    Input& input = TheInput();
    unsigned long interrupts = input.interrupts.load();
    Queue& queue = input.queues[entry.terminal];
    auto* bytes = static_cast<char*>(buffer);
    std::unique_lock lock(input.mutex);
    while (true) {
        TakeIn(queue, entry.fd, entry.terminal);
        DWORD taken = TakeCharacters(queue, bytes, room, 0);
        for (DWORD before = 0; taken > before && taken < room;) {
            before = taken;
            TakeIn(queue, entry.fd, entry.terminal);
            taken = TakeCharacters(queue, bytes, room, taken);
        }
        // After a hang-up the read waits for the close event, which ends
        // it once the routines have returned (and then the process).
        if (taken > 0 || (!queue.hungUp && std::exchange(queue.endOfInput, false)) ||
            input.interrupts.load() != interrupts) {
            if (read != nullptr) *read = taken;
            return 1;
        }
        int budget = WaitBudget(queue);
        lock.unlock();
        if (!WaitForInput(queue.hungUp || input.readsHeld.load() ? -1 : entry.fd, budget)) {
            return 0;
        }
        lock.lock();
    }
}

// A wait on the terminal's queue: ends as soon as a record is queued or a
// control event has been delivered since the wait began (WAIT_OBJECT_0), else
// when the time is up (WAIT_TIMEOUT). A terminal that has hung up gives no
// more records: the wait then sleeps out its time on the wake-up pipe alone,
// so that a caller that waits again does not spin.
DWORD WaitForRecords(const HandleEntry& entry, DWORD milliseconds) {
    Input& input = TheInput();
    unsigned long interrupts = input.interrupts.load();
    Queue& queue = input.queues[entry.terminal];
    const bool forever = milliseconds == modDeclarations::INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(input.mutex);
    while (true) {
        TakeIn(queue, entry.fd, entry.terminal);
        if (!queue.records.empty() || input.interrupts.load() != interrupts) {
            return modDeclarations::WAIT_OBJECT_0;
        }
        int budget = -1;
        if (!forever) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return modDeclarations::WAIT_TIMEOUT;
            budget = static_cast<int>(std::min<long>(left.count(), 1 << 30));
        }
        if (int tail = WaitBudget(queue); tail >= 0 && (budget < 0 || tail < budget)) budget = tail;
        const bool hungUp = queue.endOfInput;
        lock.unlock();
        if (!WaitForInput(hungUp || input.readsHeld.load() ? -1 : entry.fd, budget)) {
            return modDeclarations::WAIT_FAILED;
        }
        lock.lock();
    }
}

std::optional<HandleEntry> InputHandle(modDeclarations::HANDLE handle) {
    std::optional<HandleEntry> entry = FindHandle(handle);
    if (!entry) return Fail(std::optional<HandleEntry>(), EBADF);
    if (!entry->IsTerminal() || entry->role != Role::kInput)
        return Fail(std::optional<HandleEntry>(), ENOTTY);
    return entry;
}

}  // namespace

namespace {

// Ends the poll of a waiting read or wait, which then looks again.
void WakeWaiters(Input& input) {
    if (input.wakeWrite >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = ::write(input.wakeWrite, &byte, 1);
    }
}

}  // namespace

void InterruptReads() {
    Input& input = TheInput();
    input.interrupts.fetch_add(1);
    WakeWaiters(input);
}

void NoteTypedAhead(int terminal, tcflag_t inputFlags) {
    Input& input = TheInput();
    std::lock_guard lock(input.mutex);
    int queued = 0;
    if (::ioctl(TerminalFd(terminal), FIONREAD, &queued) != 0) queued = 0;
    input.queues[terminal].typedAhead = queued;
    input.queues[terminal].typedAheadFlags = inputFlags;
}

void SleepUnlessKey(unsigned long milliseconds) {
    Input& input = TheInput();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::array<pollfd, kMaxTerminals + 1> entries{};
    nfds_t count = 0;
    int budget = -1;
    {
        std::lock_guard lock(input.mutex);
        // Wake-ups from before are old news: what they announced is queued.
        char drain[64];
        while (input.wakeRead >= 0 && ::read(input.wakeRead, drain, sizeof drain) > 0) {
        }
        for (int terminal = 0; terminal < TerminalCount() && !input.readsHeld.load(); ++terminal) {
            const Queue& queue = input.queues[static_cast<size_t>(terminal)];
            if (queue.records.empty() || HoldsKey(queue) || queue.endOfInput) continue;
            entries[count++] = {TerminalFd(terminal), POLLIN, 0};
            if (int tail = WaitBudget(queue); tail >= 0 && (budget < 0 || tail < budget)) {
                budget = tail;
            }
        }
    }
    if (count == 0 || input.wakeRead < 0) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    entries[count++] = {input.wakeRead, POLLIN, 0};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (budget < 0 || left < budget) budget = static_cast<int>(std::max<long>(left, 0));
    ::poll(entries.data(), count, budget);
}

void NoteEnterAsNl(int terminal, bool enterIsNl) {
    Input& input = TheInput();
    std::lock_guard lock(input.mutex);
    input.queues[terminal].enterIsNl = enterIsNl;
}

void HoldReads() {
    TheInput().readsHeld.store(true);
}

void ResumeReads() {
    Input& input = TheInput();
    input.readsHeld.store(false);
    WakeWaiters(input);
}

void QueueResize() {
    Input& input = TheInput();
    std::lock_guard lock(input.mutex);
    for (int terminal = 0; terminal < TerminalCount(); ++terminal) {
        winsize size{};
        if (::ioctl(TerminalFd(terminal), TIOCGWINSZ, &size) != 0) continue;
        input.queues[terminal].records.push_back({ResizeRecord(size.ws_col, size.ws_row), 0});
    }
    // A wait on console input ends on the new record, as on Windows.
    WakeWaiters(input);
}

}  // namespace clsconsole::detail::posixcon

namespace modDeclarations {

BOOL GetNumberOfConsoleInputEvents(HANDLE hConsoleInput, DWORD* lpcNumberOfEvents) {
    std::optional<posixcon::HandleEntry> entry = posixcon::InputHandle(hConsoleInput);
    if (!entry) return 0;
    if (lpcNumberOfEvents == nullptr) return posixcon::Fail(0, EINVAL);
    posixcon::Input& input = posixcon::TheInput();
    std::lock_guard lock(input.mutex);
    posixcon::Queue& queue = input.queues[entry->terminal];
    posixcon::TakeIn(queue, entry->fd, entry->terminal);
    *lpcNumberOfEvents = static_cast<DWORD>(queue.records.size());
    return 1;
}

BOOL PeekConsoleInputA(HANDLE hConsoleInput, INPUT_RECORD* lpBuffer, DWORD nLength,
                       DWORD* lpNumberOfEventsRead) {
    std::optional<posixcon::HandleEntry> entry = posixcon::InputHandle(hConsoleInput);
    if (!entry) return 0;
    if (lpNumberOfEventsRead == nullptr || (nLength > 0 && lpBuffer == nullptr))
        return posixcon::Fail(0, EINVAL);
    posixcon::Input& input = posixcon::TheInput();
    std::lock_guard lock(input.mutex);
    posixcon::Queue& queue = input.queues[entry->terminal];
    posixcon::TakeIn(queue, entry->fd, entry->terminal);
    DWORD count = std::min<DWORD>(nLength, static_cast<DWORD>(queue.records.size()));
    for (DWORD i = 0; i < count; ++i) lpBuffer[i] = queue.records[i].record;
    *lpNumberOfEventsRead = count;
    return 1;
}

// Console input waits for records (see WaitForRecords); any other open
// handle is signalled, as a file is on Windows.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    std::optional<posixcon::HandleEntry> entry = posixcon::FindHandle(hHandle);
    if (!entry) return posixcon::Fail(WAIT_FAILED, EBADF);
    if (!entry->IsTerminal() || entry->role != posixcon::Role::kInput) return WAIT_OBJECT_0;
    return posixcon::WaitForRecords(*entry, dwMilliseconds);
}

// Fails on a file or pipe (not a console); on the terminal, see ReadTerminal.
BOOL ReadConsoleA(HANDLE hConsoleInput, void* lpBuffer, DWORD nNumberOfCharsToRead,
                  DWORD* lpNumberOfCharsRead, void* /*pInputControl*/) {
    if (lpNumberOfCharsRead != nullptr) *lpNumberOfCharsRead = 0;
    std::optional<posixcon::HandleEntry> entry = posixcon::InputHandle(hConsoleInput);
    if (!entry) return 0;
    return posixcon::ReadTerminal(*entry, lpBuffer, nNumberOfCharsToRead, lpNumberOfCharsRead);
}

// A terminal is read as ReadConsoleA reads it; a file or pipe with a plain
// read (0 bytes at its end).
BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* /*lpOverlapped*/) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    std::optional<posixcon::HandleEntry> entry = posixcon::FindHandle(hFile);
    if (!entry) return posixcon::Fail(0, EBADF);
    if (nNumberOfBytesToRead > 0 && lpBuffer == nullptr) return posixcon::Fail(0, EINVAL);
    if (entry->IsTerminal()) {
        return posixcon::ReadTerminal(*entry, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
    }
    ssize_t count = 0;
    do {
        count = ::read(entry->fd, lpBuffer, nNumberOfBytesToRead);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return posixcon::Fail(0, errno);
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(count);
    return 1;
}

}  // namespace modDeclarations
