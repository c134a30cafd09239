// The handle table and the standard handles.
//
// Handles are (slot + 1) * 4, as Windows numbers its handles: never 0 (the
// console class's "never taken") and never -1 (its "failed open"), and not
// the descriptor itself, since standard input is descriptor 0.
#include "posix/handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include "posix/last_error.h"
#include "posix/terminal.h"

namespace posixcon = clsconsole::detail::posixcon;

namespace clsconsole::detail::posixcon {
namespace {

using modDeclarations::DWORD;
using modDeclarations::HANDLE;

constexpr DWORD kStdError = static_cast<DWORD>(-12);  // STD_ERROR_HANDLE

struct Table {
    std::mutex mutex;
    std::vector<std::optional<HandleEntry>> slots;
    std::array<HANDLE, 3> standard{};  // input, output, error; 0 when none
    int startupInput = -1;
    int startupOutput = -1;
};

Table& TheTable() {
    static auto* table = new Table;  // never destroyed: used until the very end
    return *table;
}

HANDLE HandleOfSlot(size_t slot) {
    return static_cast<HANDLE>((slot + 1) * 4);
}

std::optional<size_t> SlotOfHandle(HANDLE handle) {
    if (handle <= 0 || handle % 4 != 0) return std::nullopt;
    return static_cast<size_t>(handle / 4 - 1);
}

// Caller holds the table's mutex.
HANDLE AddLocked(Table& table, int fd, Role role) {
    HandleEntry entry{fd, role, TerminalOf(fd)};
    for (size_t slot = 0; slot < table.slots.size(); ++slot) {
        if (!table.slots[slot]) {
            table.slots[slot] = entry;
            return HandleOfSlot(slot);
        }
    }
    table.slots.push_back(entry);
    return HandleOfSlot(table.slots.size() - 1);
}

HANDLE AddStandard(Table& table, int fd, Role role) {
    if (::fcntl(fd, F_GETFD) < 0) return 0;  // not open: no standard handle
    return AddLocked(table, fd, role);
}

int StandardIndex(DWORD which) {
    if (which == modDeclarations::STD_INPUT_HANDLE) return 0;
    if (which == modDeclarations::STD_OUTPUT_HANDLE) return 1;
    if (which == kStdError) return 2;
    return -1;
}

}  // namespace

void EnsureStandardHandles() {
    static std::once_flag once;
    std::call_once(once, [] {
        Table& table = TheTable();
        std::lock_guard lock(table.mutex);
        table.standard[0] = AddStandard(table, STDIN_FILENO, Role::kInput);
        table.standard[1] = AddStandard(table, STDOUT_FILENO, Role::kOutput);
        table.standard[2] = AddStandard(table, STDERR_FILENO, Role::kOutput);
        table.startupInput = TerminalOf(STDIN_FILENO);
        table.startupOutput = TerminalOf(STDOUT_FILENO);
    });
}

std::optional<HandleEntry> FindHandle(HANDLE handle) {
    EnsureStandardHandles();
    std::optional<size_t> slot = SlotOfHandle(handle);
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    if (!slot || *slot >= table.slots.size()) return std::nullopt;
    return table.slots[*slot];
}

HANDLE AddHandle(int fd, Role role) {
    EnsureStandardHandles();
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    return AddLocked(table, fd, role);
}

int StartupInputTerminal() {
    EnsureStandardHandles();
    return TheTable().startupInput;
}

int StartupOutputTerminal() {
    EnsureStandardHandles();
    return TheTable().startupOutput;
}

}  // namespace clsconsole::detail::posixcon

namespace modDeclarations {

HANDLE GetStdHandle(DWORD nStdHandle) {
    posixcon::EnsureStandardHandles();
    int index = posixcon::StandardIndex(nStdHandle);
    if (index < 0) return posixcon::Fail(INVALID_HANDLE_VALUE, EINVAL);
    posixcon::Table& table = posixcon::TheTable();
    std::lock_guard lock(table.mutex);
    return table.standard[index];
}

// Any value is installed, -1 included, as on Windows.
BOOL SetStdHandle(DWORD nStdHandle, HANDLE hHandle) {
    posixcon::EnsureStandardHandles();
    int index = posixcon::StandardIndex(nStdHandle);
    if (index < 0) return posixcon::Fail(0, EINVAL);
    posixcon::Table& table = posixcon::TheTable();
    std::lock_guard lock(table.mutex);
    table.standard[index] = hHandle;
    return 1;
}

// Closes the descriptor and frees the slot; an unknown handle (0, -1, one
// already closed) fails and nothing else happens.
BOOL CloseHandle(HANDLE hObject) {
    posixcon::EnsureStandardHandles();
    std::optional<size_t> slot = posixcon::SlotOfHandle(hObject);
    posixcon::Table& table = posixcon::TheTable();
    std::lock_guard lock(table.mutex);
    if (!slot || *slot >= table.slots.size() || !table.slots[*slot])
        return posixcon::Fail(0, EBADF);
    int fd = table.slots[*slot]->fd;
    table.slots[*slot].reset();
    // Linux frees the descriptor even when close reports EINTR: no retry.
    if (::close(fd) != 0 && errno != EINTR) return posixcon::Fail(0, errno);
    return 1;
}

}  // namespace modDeclarations
