// modDeclarations: the console platform operations, shaped like the ANSI
// kernel32 functions of 32-bit Windows.
//
// clsConsole reaches the platform only through this header. Three
// implementations exist, chosen by the build:
//   console/win32/  the real kernel32 (and user32) functions;
//   console/posix/  Windows console semantics on a Unix terminal;
//   tests/          a recording fake for unit tests of the console class.
//
// Handles, counts and results are 32-bit; a nonzero BOOL means success.
// A valid handle is never 0 (never taken) and never -1 (failed open). On
// 64-bit Windows, whose kernel handles are pointer-sized with only their low
// 32 bits significant, the Windows backend converts at its edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Every header of the console class includes this one, and they use C++20
// (constraints, ends_with). A program's build sets the standard (CMake's
// cxx_std_20 as a minimum, or its own -std); pkg-config does not.
#if __cplusplus < 202002L
#error "the clsConsole headers need C++20 or later: compile with -std=c++20, c++23, gnu++20, ..."
#endif

#if defined(_WIN32)
#define MOD_WINAPI __stdcall
#else
#define MOD_WINAPI
#endif

namespace modDeclarations {

using BYTE = uint8_t;
using WORD = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;
using HANDLE = int32_t;  // 32-bit signed, as the console class stores it
using HFILE = int32_t;

// Truth values of the console programs: 16-bit, true is -1, false is 0.
using VBBool = int16_t;
inline constexpr VBBool kTrue = -1;
inline constexpr VBBool kFalse = 0;

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;
inline constexpr HFILE HFILE_ERROR = -1;

// WaitForSingleObject: the time that waits without end, and its results.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// OpenFile styles.
inline constexpr uint32_t OF_READ = 0x0000;
inline constexpr uint32_t OF_WRITE = 0x0001;
inline constexpr uint32_t OF_READWRITE = 0x0002;
inline constexpr uint32_t OF_CREATE = 0x1000;

// CreateFileA access, sharing, disposition.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004u;
inline constexpr DWORD FILE_SHARE_READ = 0x1u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2u;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80u;

// Console input mode bits.
inline constexpr DWORD ENABLE_PROCESSED_INPUT = 0x0001;
inline constexpr DWORD ENABLE_LINE_INPUT = 0x0002;
inline constexpr DWORD ENABLE_ECHO_INPUT = 0x0004;
// Console output mode bits.
inline constexpr DWORD ENABLE_PROCESSED_OUTPUT = 0x0001;
inline constexpr DWORD ENABLE_WRAP_AT_EOL_OUTPUT = 0x0002;
inline constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;

// Text attribute bits.
inline constexpr WORD FOREGROUND_BLUE = 0x0001;
inline constexpr WORD FOREGROUND_GREEN = 0x0002;
inline constexpr WORD FOREGROUND_RED = 0x0004;
inline constexpr WORD FOREGROUND_INTENSITY = 0x0008;

// Control types handed to a handler routine.
inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;

// Input record kinds. The platform delivers other kinds too (mouse, menu);
// like every record but a key's, they are passed over.
inline constexpr WORD KEY_EVENT = 0x0001;
inline constexpr WORD WINDOW_BUFFER_SIZE_EVENT = 0x0004;
inline constexpr WORD FOCUS_EVENT = 0x0010;

// Records, in the platform's layout.
struct COORD {
    SHORT X;
    SHORT Y;
};
struct SMALL_RECT {
    SHORT Left;
    SHORT Top;
    SHORT Right;
    SHORT Bottom;
};
struct CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
};
struct CONSOLE_CURSOR_INFO {
    DWORD dwSize;  // cursor height in percent of a cell, 1 to 100
    BOOL bVisible;
};
struct KEY_EVENT_RECORD {
    BOOL bKeyDown;
    WORD wRepeatCount;
    WORD wVirtualKeyCode;
    WORD wVirtualScanCode;
    union {
        WORD UnicodeChar;
        char AsciiChar;
    } uChar;
    DWORD dwControlKeyState;
};
struct WINDOW_BUFFER_SIZE_RECORD {
    COORD dwSize;
};
struct FOCUS_EVENT_RECORD {
    BOOL bSetFocus;
};
// The key record is the largest kind: the record keeps kernel32's 20 bytes
// without the mouse and menu records, which nothing reads.
struct INPUT_RECORD {
    WORD EventType;
    union {
        KEY_EVENT_RECORD KeyEvent;
        WINDOW_BUFFER_SIZE_RECORD WindowBufferSizeEvent;
        FOCUS_EVENT_RECORD FocusEvent;
    } Event;
};
inline constexpr size_t OFS_MAXPATHNAME = 128;
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    WORD Reserved1;
    WORD Reserved2;
    char szPathName[OFS_MAXPATHNAME];
};

static_assert(sizeof(COORD) == 4);
static_assert(sizeof(CONSOLE_SCREEN_BUFFER_INFO) == 22);
static_assert(offsetof(CONSOLE_SCREEN_BUFFER_INFO, wAttributes) == 8);
static_assert(sizeof(CONSOLE_CURSOR_INFO) == 8);
static_assert(sizeof(KEY_EVENT_RECORD) == 16);
static_assert(offsetof(KEY_EVENT_RECORD, uChar) == 10);
static_assert(sizeof(INPUT_RECORD) == 20);
static_assert(offsetof(INPUT_RECORD, Event) == 4);
static_assert(sizeof(OFSTRUCT) == 136);

using PHANDLER_ROUTINE = BOOL(MOD_WINAPI*)(DWORD CtrlType);

// --- Console and file handles -------------------------------------------
HANDLE GetStdHandle(DWORD nStdHandle);
BOOL SetStdHandle(DWORD nStdHandle, HANDLE hHandle);
// Returns the handle, or HFILE_ERROR (-1) when the file cannot be opened.
HFILE OpenFile(const char* lpFileName, OFSTRUCT* lpReOpenBuff, uint32_t uStyle);
// Returns INVALID_HANDLE_VALUE (-1) on failure.
HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   void* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL DeleteFileA(const char* lpFileName);
BOOL CloseHandle(HANDLE hObject);

// --- Modes, attributes, cursor, title -----------------------------------
BOOL GetConsoleMode(HANDLE hConsoleHandle, DWORD* lpMode);
BOOL SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode);
BOOL GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, CONSOLE_SCREEN_BUFFER_INFO* lpInfo);
BOOL SetConsoleTextAttribute(HANDLE hConsoleOutput, WORD wAttributes);
BOOL GetConsoleCursorInfo(HANDLE hConsoleOutput, CONSOLE_CURSOR_INFO* lpInfo);
BOOL SetConsoleCursorInfo(HANDLE hConsoleOutput, const CONSOLE_CURSOR_INFO* lpInfo);
// Count of characters copied (without the terminating NUL); 0 on failure.
DWORD GetConsoleTitleA(char* lpConsoleTitle, DWORD nSize);
BOOL SetConsoleTitleA(const char* lpConsoleTitle);
// (nullptr, FALSE) restores normal Ctrl-C processing (on POSIX not for a
// program started with SIGINT ignored: nohup, a shell's background job);
// (routine, TRUE) adds the routine, called on a thread of its own for each
// control event.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);
// Not kernel32's: calls the routine as the routines of a control event are
// called, in their turn (after those of an event under way have returned,
// before those of the next event begin), so that what it logs never mixes
// with what they log. The console class calls its handler this way for
// Ctrl-C read as the character 3. Returns the routine's result.
BOOL CallCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, DWORD dwCtrlType);

// --- Input ---------------------------------------------------------------
BOOL GetNumberOfConsoleInputEvents(HANDLE hConsoleInput, DWORD* lpcNumberOfEvents);
BOOL PeekConsoleInputA(HANDLE hConsoleInput, INPUT_RECORD* lpBuffer, DWORD nLength,
                       DWORD* lpNumberOfEventsRead);
BOOL ReadConsoleA(HANDLE hConsoleInput, void* lpBuffer, DWORD nNumberOfCharsToRead,
                  DWORD* lpNumberOfCharsRead, void* pInputControl);
BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped);

// --- Output --------------------------------------------------------------
BOOL WriteConsoleA(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                   DWORD* lpNumberOfCharsWritten, void* lpReserved);
BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, void* lpOverlapped);

// --- Waiting -------------------------------------------------------------
void Sleep(DWORD dwMilliseconds);
// Waits until the object is signalled or the time is up: WAIT_OBJECT_0,
// WAIT_TIMEOUT, or WAIT_FAILED for a handle that takes no wait. A console
// input handle is signalled while its buffer holds unread records of any kind
// (the POSIX backend's also ends the wait at once when a control event has
// been delivered, as it ends a waiting read); a file is always signalled.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// --- Errors --------------------------------------------------------------
// The error of the last call of this thread that failed: Windows's error
// code; on POSIX the errno of the system call that failed, or the errno that
// stands for the failure (EBADF for an unknown handle, ENOTTY for a console
// call on a file or pipe, EINVAL for an argument refused). A call that
// succeeds leaves it as it was.
DWORD GetLastError();

// --- Process facts -------------------------------------------------------
// Full path of the running executable (hModule 0), as GetModuleFileNameA:
// returns the length copied, 0 on failure.
DWORD GetModuleFileNameA(HANDLE hModule, char* lpFilename, DWORD nSize);
// The command-line tail in the ANSI code page: Windows, the process's command
// line without the program's own name; POSIX, the arguments joined by single
// spaces.
std::string GetCommandTail();
// Path separator of the platform: '\\' on Windows, '/' on POSIX.
char PathSeparator();

// --- Text at the boundary ------------------------------------------------
// Conversions between the program's wide text and the platform's ANSI code
// page (Windows CP_ACP; POSIX the locale's narrow encoding, with bytes that do
// not decode kept losslessly). Upper-casing follows the system's locale rules.
std::wstring AnsiToWide(std::string_view xstrAnsi);
// The length in bytes of the character that the ANSI text begins with: its
// length for a multi-byte character (a DBCS pair on Windows, UTF-8 or the
// locale's other encoding on POSIX), 1 for a byte that begins no character,
// 0 when the text is empty or ends before its first character is complete.
size_t AnsiCharLength(std::string_view xstrAnsi);
std::string WideToAnsi(std::wstring_view xstrWide);
std::wstring UCase(std::wstring_view xstrText);

}  // namespace modDeclarations
