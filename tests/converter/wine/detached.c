/* Starts the program named on its command line (with the rest of the line as
   its arguments) the way Explorer starts a windowed program: no console to
   attach to, no standard handles. Waits for it and exits with its exit
   status. Under Wine a program started from a terminal has a console, so
   this one gives its own up first. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    const char* strLine = GetCommandLineA();
    BOOL blnQuoted = FALSE;
    STARTUPINFOA udtStart;
    PROCESS_INFORMATION udtProcess;
    DWORD lngStatus = 1;
    for (; *strLine != '\0' && (blnQuoted || *strLine != ' '); ++strLine) {
        if (*strLine == '"') blnQuoted = !blnQuoted;
    }
    while (*strLine == ' ') ++strLine;
    ZeroMemory(&udtStart, sizeof udtStart);
    udtStart.cb = sizeof udtStart;
    FreeConsole();
    if (!CreateProcessA(NULL, (char*)strLine, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL,
                        &udtStart, &udtProcess)) {
        return 125;
    }
    WaitForSingleObject(udtProcess.hProcess, INFINITE);
    GetExitCodeProcess(udtProcess.hProcess, &lngStatus);
    return (int)lngStatus;
}
