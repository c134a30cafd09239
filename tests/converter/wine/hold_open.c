/* Holds the file named on its command line open for reading, sharing reading
   and writing with every other process, until its standard input ends, as an
   editor or a virus scanner keeps a file open. Prints "held" once the file is
   open; exits 1 when it cannot be opened. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    HANDLE file;
    char buffer[64];
    if (argc != 2) {
        fprintf(stderr, "usage: hold_open FILE\n");
        return 2;
    }
    file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold_open: cannot open %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    CloseHandle(file);
    return 0;
}
