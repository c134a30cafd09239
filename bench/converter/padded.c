/* A windowed program that opens no window and carries PAD_BYTES bytes of
   initialised data, so its file is that much larger: the benchmark's input. */
#include <windows.h>

__attribute__((used)) static const unsigned char kPadding[PAD_BYTES] = {1};

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    return kPadding[0] - 1;
}
