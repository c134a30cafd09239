// Start and end of the Windows backend (backend.h).
//
// modDeclarations.h (through control_routines.h) comes before <windows.h>,
// whose macros carry the names of the platform header's constants.
#include <cstdlib>

#include "backend.h"
#include "win32/control_routines.h"
// clang-format off
#include <windows.h>
// clang-format on

namespace {

// The console's output as the process started, a handle of the backend's own
// that stays open when the console object closes the standard handles; null
// when standard output was no console.
::HANDLE g_consoleOutput = nullptr;

// The console's input and output code pages as the process found them, while
// the run has them changed; 0 where it has not.
::UINT g_inputCodePage = 0;
::UINT g_outputCodePage = 0;

// Console reads and writes convert in the console's code pages, the
// program's text is in its ANSI code page (GetACP): for the run both code
// pages follow the ANSI one, so a character read has its ANSI code (e with
// diaeresis is 235 under code page 1252, not its OEM 137) and text written
// shows as it was meant.
void FollowAnsiCodePage() {
    const ::UINT ansi = ::GetACP();
    const ::UINT input = ::GetConsoleCP();
    const ::UINT output = ::GetConsoleOutputCP();
    if (input != 0 && input != ansi && ::SetConsoleCP(ansi) != FALSE) g_inputCodePage = input;
    if (output != 0 && output != ansi && ::SetConsoleOutputCP(ansi) != FALSE) {
        g_outputCodePage = output;
    }
}

// Gives the console its own code pages back; once.
void RestoreCodePages() {
    if (g_inputCodePage != 0) ::SetConsoleCP(g_inputCodePage);
    if (g_outputCodePage != 0) ::SetConsoleOutputCP(g_outputCodePage);
    g_inputCodePage = 0;
    g_outputCodePage = 0;
}

// Wine's console starts reading the terminal only at the first peek or read of
// console input, so a program that asks for the number of pending records
// before it peeks would never see a key there. A peek removes nothing and
// costs nothing on Windows.
void WakeConsoleInput() {
    ::INPUT_RECORD record;
    ::DWORD count = 0;
    ::HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in != nullptr && in != INVALID_HANDLE_VALUE) ::PeekConsoleInputA(in, &record, 1, &count);
}

void KeepConsoleOutput() {
    ::HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetConsoleMode(out, &mode) == FALSE)
        return;
    ::HANDLE own = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), out, ::GetCurrentProcess(), &own, 0, FALSE,
                          DUPLICATE_SAME_ACCESS) != FALSE) {
        g_consoleOutput = own;
    }
}

// A run that ends in the middle of a line (Ctrl-C at a prompt) leaves the
// cursor behind the last text; the shell's prompt would follow it on the same
// line.
void StartFreshLine() {
    ::CONSOLE_SCREEN_BUFFER_INFO info;
    if (g_consoleOutput == nullptr ||
        ::GetConsoleScreenBufferInfo(g_consoleOutput, &info) == FALSE ||
        info.dwCursorPosition.X == 0) {
        return;
    }
    ::DWORD written = 0;
    ::WriteConsoleA(g_consoleOutput, "\r\n", 2, &written, nullptr);
}

}  // namespace

namespace clsconsole::detail::backend {

// Makes the console's code pages follow the ANSI code page (given back at
// the end, and at exit), wakes Wine's console input, notes the main thread
// as the one whose console reads a control event ends, and keeps a handle of
// the console's output.
void Start() {
    if (g_inputCodePage == 0 && g_outputCodePage == 0) {
        FollowAnsiCodePage();
        if (g_inputCodePage != 0 || g_outputCodePage != 0) std::atexit(RestoreCodePages);
    }
    WakeConsoleInput();
    win32con::NoteReadingThread();
    if (g_consoleOutput == nullptr) KeepConsoleOutput();
}

// The console object has restored the console; the cursor is put at the
// start of a line when it was left after the first column, and the console
// gets its code pages back.
void End() {
    win32con::EndControlRoutines();
    StartFreshLine();
    RestoreCodePages();
}

}  // namespace clsconsole::detail::backend
