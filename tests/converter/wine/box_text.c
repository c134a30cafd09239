/* Prints what the message box titled "Varnox" shows: one line per control,
   "static: <text>" for each text and "button: <caption>" for each button.
   Exits 1 when there is no such box. Runs under Wine beside the box. */
#include <stdio.h>
#include <windows.h>

static BOOL CALLBACK PrintControl(HWND control, LPARAM unused) {
    char className[64];
    char text[1024];
    DWORD_PTR length = 0;
    (void)unused;
    if (GetClassNameA(control, className, sizeof className) == 0) return TRUE;
    /* WM_GETTEXT reaches a window of another process; GetWindowTextA may not. */
    if (!SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_ABORTIFHUNG, 5000,
                             &length) ||
        length == 0) {
        return TRUE;
    }
    if (lstrcmpiA(className, "Static") == 0) printf("static: %s\n", text);
    if (lstrcmpiA(className, "Button") == 0) printf("button: %s\n", text);
    return TRUE;
}

int main(void) {
    HWND box = FindWindowA(NULL, "Varnox");
    if (box == NULL) {
        fprintf(stderr, "no window titled Varnox\n");
        return 1;
    }
    EnumChildWindows(box, PrintControl, 0);
    fflush(stdout);
    return 0;
}
