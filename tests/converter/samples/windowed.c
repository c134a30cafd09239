/* A windowed-subsystem program that opens no window: the converter's test
   executable, linked by the mingw linker with -mwindows. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE xhInstance, HINSTANCE xhPrevious, LPSTR xstrCommandLine,
                   int xintShow) {
    (void)xhInstance;
    (void)xhPrevious;
    (void)xstrCommandLine;
    (void)xintShow;
    return 0;
}
