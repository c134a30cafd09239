// Win32 backend of modDeclarations: the real kernel32 and user32 functions.
//
// Handles cross this boundary as 32-bit signed values (a HANDLE is 32 bits on
// i686); records are passed through as they are, since modDeclarations.h
// declares them in the platform's own layout (checked below).
//
// modDeclarations.h comes before <windows.h>: its constants carry the same
// names as the macros of windows.h, which would otherwise rewrite them.
#include "modDeclarations.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "win32/control_routines.h"

namespace md = modDeclarations;

static_assert(sizeof(void*) == 4, "the console programs are 32-bit Windows programs");
static_assert(sizeof(md::CONSOLE_SCREEN_BUFFER_INFO) == sizeof(::CONSOLE_SCREEN_BUFFER_INFO));
static_assert(offsetof(md::CONSOLE_SCREEN_BUFFER_INFO, wAttributes) ==
              offsetof(::CONSOLE_SCREEN_BUFFER_INFO, wAttributes));
static_assert(sizeof(md::CONSOLE_CURSOR_INFO) == sizeof(::CONSOLE_CURSOR_INFO));
static_assert(sizeof(md::INPUT_RECORD) == sizeof(::INPUT_RECORD));
static_assert(offsetof(md::INPUT_RECORD, Event) == offsetof(::INPUT_RECORD, Event));
static_assert(offsetof(md::KEY_EVENT_RECORD, uChar) == offsetof(::KEY_EVENT_RECORD, uChar));
static_assert(sizeof(md::OFSTRUCT) == sizeof(::OFSTRUCT));
static_assert(offsetof(md::OFSTRUCT, szPathName) == offsetof(::OFSTRUCT, szPathName));

namespace {

::HANDLE Native(md::HANDLE h) {
    return reinterpret_cast<::HANDLE>(static_cast<INT_PTR>(h));
}
md::HANDLE Ours(::HANDLE h) {
    return static_cast<md::HANDLE>(reinterpret_cast<INT_PTR>(h));
}

// The count out-parameters are DWORD (unsigned long) here and uint32_t in
// modDeclarations; both are 32 bits.
static_assert(sizeof(::DWORD) == sizeof(md::DWORD));
::DWORD* Native(md::DWORD* p) {
    return reinterpret_cast<::DWORD*>(p);
}

// The program's control-handler routines, newest first, as the console would
// call them. One trampoline stands for all of them with kernel32 and counts
// the routines in progress, which the process entry waits for before the
// process ends.
::SRWLOCK g_routinesLock = SRWLOCK_INIT;
std::vector<md::PHANDLER_ROUTINE> g_routines;
std::atomic<int> g_routinesInFlight{0};
bool g_trampolineRegistered = false;

std::vector<md::PHANDLER_ROUTINE> RoutinesNow() {
    ::AcquireSRWLockShared(&g_routinesLock);
    std::vector<md::PHANDLER_ROUTINE> routines = g_routines;
    ::ReleaseSRWLockShared(&g_routinesLock);
    return routines;
}

// Calls the routines until one handles the event; none handling it passes the
// event on to the next handler registered with kernel32 (the default one ends
// the process).
::BOOL WINAPI CallRoutines(::DWORD type) {
    g_routinesInFlight.fetch_add(1);
    ::BOOL handled = FALSE;
    for (md::PHANDLER_ROUTINE routine : RoutinesNow()) {
        if (routine(type) != 0) {
            handled = TRUE;
            break;
        }
    }
    g_routinesInFlight.fetch_sub(1);
    return handled;
}

::BOOL AddRoutine(md::PHANDLER_ROUTINE routine) {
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

// Removes the newest registration of the routine; one never added is an
// invalid parameter, as for kernel32.
::BOOL RemoveRoutine(md::PHANDLER_ROUTINE routine) {
    ::AcquireSRWLockExclusive(&g_routinesLock);
    const auto found = std::find(g_routines.begin(), g_routines.end(), routine);
    const bool known = found != g_routines.end();
    if (known) g_routines.erase(found);
    ::ReleaseSRWLockExclusive(&g_routinesLock);
    if (!known) ::SetLastError(ERROR_INVALID_PARAMETER);
    return known ? TRUE : FALSE;
}

}  // namespace

namespace win32con {

void AwaitControlRoutines() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_routinesInFlight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        ::Sleep(1);
    }
}

}  // namespace win32con

namespace modDeclarations {

HANDLE GetStdHandle(DWORD nStdHandle) {
    return Ours(::GetStdHandle(nStdHandle));
}

BOOL SetStdHandle(DWORD nStdHandle, HANDLE hHandle) {
    return ::SetStdHandle(nStdHandle, Native(hHandle));
}

HFILE OpenFile(const char* lpFileName, OFSTRUCT* lpReOpenBuff, uint32_t uStyle) {
    return ::OpenFile(lpFileName, reinterpret_cast<::OFSTRUCT*>(lpReOpenBuff), uStyle);
}

HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   void* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    return Ours(::CreateFileA(lpFileName, dwDesiredAccess, dwShareMode,
                              static_cast<LPSECURITY_ATTRIBUTES>(lpSecurityAttributes),
                              dwCreationDisposition, dwFlagsAndAttributes, Native(hTemplateFile)));
}

BOOL DeleteFileA(const char* lpFileName) {
    return ::DeleteFileA(lpFileName);
}

BOOL CloseHandle(HANDLE hObject) {
    return ::CloseHandle(Native(hObject));
}

BOOL GetConsoleMode(HANDLE hConsoleHandle, DWORD* lpMode) {
    return ::GetConsoleMode(Native(hConsoleHandle), Native(lpMode));
}

BOOL SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    return ::SetConsoleMode(Native(hConsoleHandle), dwMode);
}

BOOL GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, CONSOLE_SCREEN_BUFFER_INFO* lpInfo) {
    return ::GetConsoleScreenBufferInfo(Native(hConsoleOutput),
                                        reinterpret_cast<::CONSOLE_SCREEN_BUFFER_INFO*>(lpInfo));
}

BOOL SetConsoleTextAttribute(HANDLE hConsoleOutput, WORD wAttributes) {
    return ::SetConsoleTextAttribute(Native(hConsoleOutput), wAttributes);
}

BOOL GetConsoleCursorInfo(HANDLE hConsoleOutput, CONSOLE_CURSOR_INFO* lpInfo) {
    return ::GetConsoleCursorInfo(Native(hConsoleOutput),
                                  reinterpret_cast<::CONSOLE_CURSOR_INFO*>(lpInfo));
}

BOOL SetConsoleCursorInfo(HANDLE hConsoleOutput, const CONSOLE_CURSOR_INFO* lpInfo) {
    return ::SetConsoleCursorInfo(Native(hConsoleOutput),
                                  reinterpret_cast<const ::CONSOLE_CURSOR_INFO*>(lpInfo));
}

DWORD GetConsoleTitleA(char* lpConsoleTitle, DWORD nSize) {
    return ::GetConsoleTitleA(lpConsoleTitle, nSize);
}

BOOL SetConsoleTitleA(const char* lpConsoleTitle) {
    return ::SetConsoleTitleA(lpConsoleTitle);
}

// (nullptr, Add) switches the console's own handling of Ctrl-C and goes to
// kernel32 as it is; routines are kept in the trampoline's list.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    if (HandlerRoutine == nullptr) return ::SetConsoleCtrlHandler(nullptr, Add);
    return Add != 0 ? AddRoutine(HandlerRoutine) : RemoveRoutine(HandlerRoutine);
}

BOOL GetNumberOfConsoleInputEvents(HANDLE hConsoleInput, DWORD* lpcNumberOfEvents) {
    return ::GetNumberOfConsoleInputEvents(Native(hConsoleInput), Native(lpcNumberOfEvents));
}

BOOL PeekConsoleInputA(HANDLE hConsoleInput, INPUT_RECORD* lpBuffer, DWORD nLength,
                       DWORD* lpNumberOfEventsRead) {
    return ::PeekConsoleInputA(Native(hConsoleInput), reinterpret_cast<::INPUT_RECORD*>(lpBuffer),
                               nLength, Native(lpNumberOfEventsRead));
}

BOOL ReadConsoleA(HANDLE hConsoleInput, void* lpBuffer, DWORD nNumberOfCharsToRead,
                  DWORD* lpNumberOfCharsRead, void* pInputControl) {
    return ::ReadConsoleA(Native(hConsoleInput), lpBuffer, nNumberOfCharsToRead,
                          Native(lpNumberOfCharsRead),
                          static_cast<PCONSOLE_READCONSOLE_CONTROL>(pInputControl));
}

BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped) {
    return ::ReadFile(Native(hFile), lpBuffer, nNumberOfBytesToRead, Native(lpNumberOfBytesRead),
                      static_cast<LPOVERLAPPED>(lpOverlapped));
}

BOOL WriteConsoleA(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                   DWORD* lpNumberOfCharsWritten, void* lpReserved) {
    return ::WriteConsoleA(Native(hConsoleOutput), lpBuffer, nNumberOfCharsToWrite,
                           Native(lpNumberOfCharsWritten), lpReserved);
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, void* lpOverlapped) {
    return ::WriteFile(Native(hFile), lpBuffer, nNumberOfBytesToWrite,
                       Native(lpNumberOfBytesWritten), static_cast<LPOVERLAPPED>(lpOverlapped));
}

void Sleep(DWORD dwMilliseconds) {
    ::Sleep(dwMilliseconds);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return ::WaitForSingleObject(Native(hHandle), dwMilliseconds);
}

DWORD GetModuleFileNameA(HANDLE hModule, char* lpFilename, DWORD nSize) {
    return ::GetModuleFileNameA(reinterpret_cast<HMODULE>(Native(hModule)), lpFilename, nSize);
}

std::string GetCommandTail() {
    // The program's own name is the first token of the command line, quoted
    // or not; the blanks that separate it from the tail are not part of it.
    const char* p = ::GetCommandLineA();
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') ++p;
        if (*p == '"') ++p;
    } else {
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

char PathSeparator() {
    return '\\';
}

std::wstring AnsiToWide(std::string_view ansi) {
    if (ansi.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
    return wide;
}

// A DBCS code page's lead byte begins a pair; where the ANSI code page is
// UTF-8 (a choice Windows offers), a lead byte begins two to four bytes.
size_t AnsiCharLength(std::string_view ansi) {
    if (ansi.empty()) return 0;
    const auto first = static_cast<unsigned char>(ansi[0]);
    size_t length = 1;
    if (::GetACP() == CP_UTF8) {
        length = first >= 0xC2 && first <= 0xDF   ? 2
                 : first >= 0xE0 && first <= 0xEF ? 3
                 : first >= 0xF0 && first <= 0xF4 ? 4
                                                  : 1;
        for (size_t i = 1; i < length; ++i) {
            if (i == ansi.size()) return 0;
            if ((static_cast<unsigned char>(ansi[i]) & 0xC0) != 0x80) return 1;
        }
        return length;
    }
    if (::IsDBCSLeadByte(first) == FALSE) return 1;
    return ansi.size() >= 2 ? 2 : 0;
}

std::string WideToAnsi(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), n,
                          nullptr, nullptr);
    return ansi;
}

std::wstring UCase(std::wstring_view text) {
    std::wstring upper(text);
    if (!upper.empty()) ::CharUpperBuffW(upper.data(), static_cast<::DWORD>(upper.size()));
    return upper;
}

}  // namespace modDeclarations
