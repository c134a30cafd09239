/* The least a subsystem patch can cost: open the file, read e_lfanew, write
   the two bytes of Subsystem at e_lfanew + 92, close. No checks beyond the
   system calls' results. The benchmark's floor for Varnox. */
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

int main(int argc, char** argv) {
    uint8_t new_header[4];
    static const uint8_t console[2] = {3, 0};
    int fd;
    if (argc != 2 || (fd = open(argv[1], O_RDWR)) < 0) return 2;
    if (pread(fd, new_header, 4, 60) != 4) return 1;
    const uint32_t l =
        new_header[0] | new_header[1] << 8 | new_header[2] << 16 | (uint32_t)new_header[3] << 24;
    if (pwrite(fd, console, 2, (off_t)l + 92) != 2) return 1;
    return close(fd) == 0 ? 0 : 1;
}
