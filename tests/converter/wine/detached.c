/* Starts the program named on its command line (with the rest of the line as
   its arguments) the way Explorer starts a windowed program: no console to
   attach to, no standard handles. Waits for it and exits with its exit
   status. Under Wine a program started from a terminal has a console, so
   this one gives its own up first. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    const char* line = GetCommandLineA();
    BOOL quoted = FALSE;
    STARTUPINFOA start;
    PROCESS_INFORMATION process;
    DWORD status = 1;
    for (; *line != '\0' && (quoted || *line != ' '); ++line) {
        if (*line == '"') quoted = !quoted;
    }
    while (*line == ' ') ++line;
    ZeroMemory(&start, sizeof start);
    start.cb = sizeof start;
    FreeConsole();
    if (!CreateProcessA(NULL, (char*)line, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &start,
                        &process)) {
        return 125;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    return (int)status;
}
