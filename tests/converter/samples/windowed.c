/* A windowed-subsystem program that opens no window: the converter's test
   executable, linked by the mingw linker with -mwindows. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    return 0;
}
