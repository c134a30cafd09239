// Win32 backend of modDeclarations: the real kernel32 and user32 functions.
//
// Handles cross this boundary as 32-bit signed values, converted in
// handle_conversion.h (on x86_64 a kernel handle is pointer-sized, of which
// the low 32 bits count); records are passed through as they are, since
// modDeclarations.h declares them in the platform's own layout, the same on
// i686 and x86_64 (checked below).
//
// modDeclarations.h comes before <windows.h>: its constants carry the same
// names as the macros of windows.h, which would otherwise rewrite them.
#include "modDeclarations.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "utf8_length.h"
#include "win32/character_reads.h"
#include "win32/control_routines.h"
#include "win32/handle_conversion.h"

namespace consoletext = clsconsole::detail::consoletext;
namespace win32con = clsconsole::detail::win32con;

namespace md = modDeclarations;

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
    return win32con::ToKernel(h);
}
md::HANDLE Ours(::HANDLE h) {
    return win32con::FromKernel(h);
}

// The count out-parameters are DWORD (unsigned long) here and uint32_t in
// modDeclarations; both are 32 bits.
static_assert(sizeof(::DWORD) == sizeof(md::DWORD));
::DWORD* Native(md::DWORD* p) {
    return reinterpret_cast<::DWORD*>(p);
}

}  // namespace

namespace modDeclarations {

HANDLE GetStdHandle(DWORD nStdHandle) {
    return Ours(::GetStdHandle(nStdHandle));
}

BOOL SetStdHandle(DWORD nStdHandle, HANDLE hHandle) {
    return ::SetStdHandle(nStdHandle, Native(hHandle));
}

// OpenFile keeps the full path in its record's 128 characters and fails on a
// longer one. Such a name is opened with CreateFileA instead, with the same
// meaning for the styles that the console class uses (read; write, creating
// or emptying with OF_CREATE), and the record is filled as OpenFile fills it.
HFILE OpenFile(const char* lpFileName, OFSTRUCT* lpReOpenBuff, uint32_t uStyle) {
    char full[MAX_PATH * 4];
    const ::DWORD length = ::GetFullPathNameA(lpFileName, sizeof full, full, nullptr);
    if (length < OFS_MAXPATHNAME || length >= sizeof full || lpReOpenBuff == nullptr) {
        return ::OpenFile(lpFileName, reinterpret_cast<::OFSTRUCT*>(lpReOpenBuff), uStyle);
    }
    ::DWORD access = GENERIC_READ;
    if ((uStyle & OF_READWRITE) != 0) {
        access = GENERIC_READ | GENERIC_WRITE;
    } else if ((uStyle & OF_WRITE) != 0) {
        access = GENERIC_WRITE;
    }
    const ::DWORD disposition = (uStyle & OF_CREATE) != 0 ? CREATE_ALWAYS : OPEN_EXISTING;
    const ::HANDLE file = ::CreateFileA(full, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    lpReOpenBuff->cBytes = sizeof(OFSTRUCT);
    const bool opened = Ours(file) != INVALID_HANDLE_VALUE;
    lpReOpenBuff->nErrCode = opened ? 0 : static_cast<WORD>(::GetLastError());
    std::memcpy(lpReOpenBuff->szPathName, full, OFS_MAXPATHNAME - 1);
    lpReOpenBuff->szPathName[OFS_MAXPATHNAME - 1] = '\0';
    return opened ? static_cast<HFILE>(Ours(file)) : HFILE_ERROR;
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

// Setting the title the console already shows changes nothing on Windows and
// is left out: Wine's console would send it to the terminal all the same,
// and as it reads the terminal's title back empty, a program that only puts
// back the title it found (Ulmaro) would leave the terminal's title empty.
BOOL SetConsoleTitleA(const char* lpConsoleTitle) {
    if (lpConsoleTitle != nullptr) {
        char now[1024];
        ::SetLastError(ERROR_SUCCESS);
        const ::DWORD length = ::GetConsoleTitleA(now, sizeof now);
        const bool known = length > 0 || ::GetLastError() == ERROR_SUCCESS;
        if (known && length < sizeof now - 1 && std::strlen(lpConsoleTitle) == length &&
            std::memcmp(now, lpConsoleTitle, length) == 0) {
            return TRUE;
        }
    }
    return ::SetConsoleTitleA(lpConsoleTitle);
}

// (nullptr, Add) switches the console's own handling of Ctrl-C and goes to
// kernel32 as it is; routines are kept in the trampoline's list.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    if (HandlerRoutine == nullptr) return ::SetConsoleCtrlHandler(nullptr, Add);
    return Add != 0 ? win32con::AddRoutine(HandlerRoutine)
                    : win32con::RemoveRoutine(HandlerRoutine);
}

BOOL CallCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, DWORD dwCtrlType) {
    return win32con::CallInRoutinesTurn(HandlerRoutine, dwCtrlType);
}

BOOL GetNumberOfConsoleInputEvents(HANDLE hConsoleInput, DWORD* lpcNumberOfEvents) {
    return ::GetNumberOfConsoleInputEvents(Native(hConsoleInput), Native(lpcNumberOfEvents));
}

BOOL PeekConsoleInputA(HANDLE hConsoleInput, INPUT_RECORD* lpBuffer, DWORD nLength,
                       DWORD* lpNumberOfEventsRead) {
    return ::PeekConsoleInputA(Native(hConsoleInput), reinterpret_cast<::INPUT_RECORD*>(lpBuffer),
                               nLength, Native(lpNumberOfEventsRead));
}

// A console read that a control event ends reports success and zero
// characters (control_routines.h).
BOOL ReadConsoleA(HANDLE hConsoleInput, void* lpBuffer, DWORD nNumberOfCharsToRead,
                  DWORD* lpNumberOfCharsRead, void* pInputControl) {
    return win32con::ReadEndedByEvents(
        [&] {
            return win32con::ReadCharacterBytes(
                hConsoleInput, lpBuffer, nNumberOfCharsToRead, lpNumberOfCharsRead, [&] {
                    return ::ReadConsoleA(Native(hConsoleInput), lpBuffer, nNumberOfCharsToRead,
                                          Native(lpNumberOfCharsRead),
                                          static_cast<PCONSOLE_READCONSOLE_CONTROL>(pInputControl));
                });
        },
        lpNumberOfCharsRead);
}

// On a console as ReadConsoleA; a file or pipe is read as it is.
BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped) {
    auto read = [&] {
        return ::ReadFile(Native(hFile), lpBuffer, nNumberOfBytesToRead,
                          Native(lpNumberOfBytesRead), static_cast<LPOVERLAPPED>(lpOverlapped));
    };
    ::DWORD mode = 0;
    if (::GetConsoleMode(Native(hFile), &mode) == FALSE) return read();
    return win32con::ReadEndedByEvents(
        [&] {
            return win32con::ReadCharacterBytes(hFile, lpBuffer, nNumberOfBytesToRead,
                                                lpNumberOfBytesRead, read);
        },
        lpNumberOfBytesRead);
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

DWORD GetLastError() {
    return ::GetLastError();
}

void Sleep(DWORD dwMilliseconds) {
    ::Sleep(dwMilliseconds);
}

// A wait on console input that a control event ends (control_routines.h).
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return win32con::WaitEndedByEvents(hHandle, dwMilliseconds);
}

// The console class passes 0, the running program; a module handle is its
// base address, which on x86_64 lies above 4 GB and would not survive the
// 32-bit value.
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
    if (::GetACP() == CP_UTF8) return consoletext::Utf8CharLength(ansi);
    if (::IsDBCSLeadByte(static_cast<unsigned char>(ansi[0])) == FALSE) return 1;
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
