// Process entry of the Windows console programs (linked as windowed programs,
// then marked as console programs by Varnox).
//
// Main returning ends the process only once the control-handler routines in
// progress have returned: the console object may be restoring the console on
// a routine's thread.
//
// modConsole.h (with modDeclarations.h) comes before <windows.h>, whose
// macros carry the names of the platform header's constants.
#include "modConsole.h"
// clang-format off
#include <windows.h>
// clang-format on

#include "win32/control_routines.h"

namespace {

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

}  // namespace

int main() {
    WakeConsoleInput();
    modConsole::Main();
    win32con::AwaitControlRoutines();
    return 0;
}
