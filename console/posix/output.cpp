// Console output: writes, text attributes, screen size, cursor and title.
//
// Escape sequences sent here, only to a terminal and only those its terminfo
// entry has (none with TERM unset, dumb or unknown; see TerminalCaps):
//   sgr0 setaf setab (bold)   SetConsoleTextAttribute (see SgrSequence)
//   cnorm / civis             cursor visible / hidden
//   Ss 0, 1, 3                cursor shape (the terminal's own, block,
//                             underline)
//   ESC [ 22 ; 0 t            push the terminal's title (before the first
//                             change, where it has a title stack)
//   OSC 2 <title> BEL         set the title (XT; else tsl <title> fsl),
//                             controls removed
//   ESC [ 23 ; 0 t            pop the title (when the first one is set back)
// Written text never carries escape sequences: on a terminal its control
// characters are shown as stand-ins (ShowControls). The count reported is
// always the caller's, whatever the stand-ins add.
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "modDeclarations.h"
#include "posix/handles.h"
#include "posix/last_error.h"
#include "posix/process.h"
#include "posix/terminal.h"
#include "posix/translate.h"

namespace posixcon = clsconsole::detail::posixcon;

namespace clsconsole::detail::posixcon {
namespace {

using modDeclarations::BOOL;
using modDeclarations::CONSOLE_CURSOR_INFO;
using modDeclarations::SHORT;

// The console's own state, shared by all its handles.
struct Screen {
    std::mutex mutex;
    WORD attribute = kInitialAttribute;
    CONSOLE_CURSOR_INFO cursor{kInitialCursorSize, 1};
    std::optional<TitleState> title;  // made at first use, from the command line
};

Screen& TheScreen() {
    static auto* screen = new Screen;  // never destroyed: handler threads may outlive main
    return *screen;
}

// A handle on which escape sequences may be sent: a terminal's output side.
std::optional<HandleEntry> ScreenHandle(modDeclarations::HANDLE handle) {
    std::optional<HandleEntry> entry = FindHandle(handle);
    if (!entry) return Fail(std::optional<HandleEntry>(), EBADF);
    if (!entry->IsTerminal() || entry->role != Role::kOutput)
        return Fail(std::optional<HandleEntry>(), ENOTTY);
    return entry;
}

// The terminal whose title the console shows.
int TitleTerminal() {
    int output = StartupOutputTerminal();
    return output >= 0 ? output : StartupInputTerminal();
}

TitleState& TitleOf(Screen& screen) {
    if (!screen.title) screen.title.emplace(ProcessCommandLine(), ProcessCaps());
    return *screen.title;
}

BOOL Write(const HandleEntry& entry, const void* buffer, DWORD count, DWORD* written) {
    if (count > 0 && buffer == nullptr) return Fail(0, EINVAL);
    std::string_view bytes(static_cast<const char*>(buffer), count);
    bool sent =
        entry.IsTerminal() ? WriteText(entry.terminal, entry.fd, bytes) : WriteAll(entry.fd, bytes);
    if (sent && written != nullptr) *written = count;
    return sent ? 1 : 0;
}

}  // namespace
}  // namespace clsconsole::detail::posixcon

namespace modDeclarations {

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, void* /*lpOverlapped*/) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    std::optional<posixcon::HandleEntry> entry = posixcon::FindHandle(hFile);
    if (!entry) return posixcon::Fail(0, EBADF);
    return posixcon::Write(*entry, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten);
}

// Fails with a count of 0 on a file or pipe: a console write needs a console.
BOOL WriteConsoleA(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                   DWORD* lpNumberOfCharsWritten, void* /*lpReserved*/) {
    if (lpNumberOfCharsWritten != nullptr) *lpNumberOfCharsWritten = 0;
    std::optional<posixcon::HandleEntry> entry = posixcon::ScreenHandle(hConsoleOutput);
    if (!entry) return 0;
    return posixcon::Write(*entry, lpBuffer, nNumberOfCharsToWrite, lpNumberOfCharsWritten);
}

BOOL SetConsoleTextAttribute(HANDLE hConsoleOutput, WORD wAttributes) {
    std::optional<posixcon::HandleEntry> entry = posixcon::ScreenHandle(hConsoleOutput);
    if (!entry) return 0;
    if (!posixcon::EscapesAllowed()) return posixcon::Fail(0, ENOTSUP);
    posixcon::Screen& screen = posixcon::TheScreen();
    std::lock_guard lock(screen.mutex);
    bool changed = wAttributes != posixcon::kInitialAttribute;
    if (!posixcon::EmitControl(entry->terminal,
                               posixcon::SgrSequence(wAttributes, posixcon::ProcessCaps()),
                               posixcon::Restore::kColours, changed)) {
        return 0;
    }
    screen.attribute = wAttributes;
    return 1;
}

// Size and window from TIOCGWINSZ (80 x 24 when the terminal does not say);
// the cursor position is not known and reported as 0, 0.
BOOL GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, CONSOLE_SCREEN_BUFFER_INFO* lpInfo) {
    std::optional<posixcon::HandleEntry> entry = posixcon::ScreenHandle(hConsoleOutput);
    if (!entry) return 0;
    if (lpInfo == nullptr) return posixcon::Fail(0, EINVAL);
    winsize size{};
    if (::ioctl(posixcon::TerminalFd(entry->terminal), TIOCGWINSZ, &size) != 0 ||
        size.ws_col == 0 || size.ws_row == 0) {
        size.ws_col = 80;
        size.ws_row = 24;
    }
    auto columns = static_cast<SHORT>(std::min<int>(size.ws_col, 0x7FFF));
    auto rows = static_cast<SHORT>(std::min<int>(size.ws_row, 0x7FFF));
    posixcon::Screen& screen = posixcon::TheScreen();
    std::lock_guard lock(screen.mutex);
    *lpInfo = {};
    lpInfo->dwSize = {columns, rows};
    lpInfo->wAttributes = screen.attribute;
    lpInfo->srWindow = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    lpInfo->dwMaximumWindowSize = {columns, rows};
    return 1;
}

BOOL GetConsoleCursorInfo(HANDLE hConsoleOutput, CONSOLE_CURSOR_INFO* lpInfo) {
    if (!posixcon::ScreenHandle(hConsoleOutput)) return 0;
    if (lpInfo == nullptr) return posixcon::Fail(0, EINVAL);
    posixcon::Screen& screen = posixcon::TheScreen();
    std::lock_guard lock(screen.mutex);
    *lpInfo = screen.cursor;
    return 1;
}

BOOL SetConsoleCursorInfo(HANDLE hConsoleOutput, const CONSOLE_CURSOR_INFO* lpInfo) {
    std::optional<posixcon::HandleEntry> entry = posixcon::ScreenHandle(hConsoleOutput);
    if (!entry) return 0;
    if (lpInfo == nullptr || lpInfo->dwSize < 1 || lpInfo->dwSize > 100)
        return posixcon::Fail(0, EINVAL);
    if (!posixcon::EscapesAllowed()) return posixcon::Fail(0, ENOTSUP);
    bool visible = lpInfo->bVisible != 0;
    bool changed = !visible || lpInfo->dwSize != posixcon::kInitialCursorSize;
    posixcon::Screen& screen = posixcon::TheScreen();
    std::lock_guard lock(screen.mutex);
    if (!posixcon::EmitControl(
            entry->terminal,
            posixcon::CursorSequence(lpInfo->dwSize, visible, posixcon::ProcessCaps()),
            posixcon::Restore::kCursor, changed)) {
        return 0;
    }
    screen.cursor = {lpInfo->dwSize, visible ? 1 : 0};
    return 1;
}

// Copies the held title, cut to nSize - 1 characters, and returns the count
// copied; 0 when the process has no terminal.
DWORD GetConsoleTitleA(char* lpConsoleTitle, DWORD nSize) {
    if (posixcon::TitleTerminal() < 0) return posixcon::Fail(0, ENOTTY);
    if (lpConsoleTitle == nullptr || nSize == 0) return posixcon::Fail(0, EINVAL);
    posixcon::Screen& screen = posixcon::TheScreen();
    std::lock_guard lock(screen.mutex);
    const std::string& title = posixcon::TitleOf(screen).Held();
    size_t copied = std::min<size_t>(title.size(), nSize - 1);
    std::memcpy(lpConsoleTitle, title.data(), copied);
    lpConsoleTitle[copied] = '\0';
    return static_cast<DWORD>(copied);
}

BOOL SetConsoleTitleA(const char* lpConsoleTitle) {
    int terminal = posixcon::TitleTerminal();
    if (terminal < 0) return posixcon::Fail(0, ENOTTY);
    if (lpConsoleTitle == nullptr) return posixcon::Fail(0, EINVAL);
    if (!posixcon::EscapesAllowed()) return posixcon::Fail(0, ENOTSUP);
    posixcon::Screen& screen = posixcon::TheScreen();
    std::lock_guard lock(screen.mutex);
    posixcon::TitleState next = posixcon::TitleOf(screen);
    std::string bytes = next.Change(lpConsoleTitle);
    if (!bytes.empty() &&
        !posixcon::EmitControl(terminal, bytes, posixcon::Restore::kTitlePushed, next.Pushed())) {
        return 0;
    }
    *screen.title = next;
    return 1;
}

}  // namespace modDeclarations
