/* Prints what the message box titled "Varnox" shows: one line per control,
   "static: <text>" for each text and "button: <caption>" for each button.
   Exits 1 when there is no such box. Runs under Wine beside the box. */
#include <stdio.h>
#include <windows.h>

static BOOL CALLBACK PrintControl(HWND xhControl, LPARAM xlngUnused) {
    char strClass[64];
    char strText[1024];
    DWORD_PTR lngLength = 0;
    (void)xlngUnused;
    if (GetClassNameA(xhControl, strClass, sizeof strClass) == 0) return TRUE;
    /* WM_GETTEXT reaches a window of another process; GetWindowTextA may not. */
    if (!SendMessageTimeoutA(xhControl, WM_GETTEXT, sizeof strText, (LPARAM)strText,
                             SMTO_ABORTIFHUNG, 5000, &lngLength) ||
        lngLength == 0) {
        return TRUE;
    }
    if (lstrcmpiA(strClass, "Static") == 0) printf("static: %s\n", strText);
    if (lstrcmpiA(strClass, "Button") == 0) printf("button: %s\n", strText);
    return TRUE;
}

int main(void) {
    HWND hBox = FindWindowA(NULL, "Varnox");
    if (hBox == NULL) {
        fprintf(stderr, "no window titled Varnox\n");
        return 1;
    }
    EnumChildWindows(hBox, PrintControl, 0);
    fflush(stdout);
    return 0;
}
