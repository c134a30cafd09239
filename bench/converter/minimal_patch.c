/* The least a header patch can cost: open the file, read e_lfanew, write the
   field's bytes at e_lfanew + OFFSET (by default the two bytes of Subsystem,
   3, at e_lfanew + 92), close. No checks beyond the system calls' results.
   The benchmarks' floor for Varnox.
   usage: minimal_patch FILE [OFFSET WIDTH VALUE] */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    uint8_t new_header[4];
    uint8_t field[8];
    long offset = 92;
    int width = 2;
    unsigned long long value = 3;
    int fd;
    if (argc == 5) {
        offset = strtol(argv[2], NULL, 0);
        width = atoi(argv[3]);
        value = strtoull(argv[4], NULL, 0);
    }
    if ((argc != 2 && argc != 5) || width < 1 || width > 8 || (fd = open(argv[1], O_RDWR)) < 0)
        return 2;
    for (int i = 0; i < width; ++i) field[i] = (uint8_t)(value >> (8 * i));
    if (pread(fd, new_header, 4, 60) != 4) return 1;
    const uint32_t l =
        new_header[0] | new_header[1] << 8 | new_header[2] << 16 | (uint32_t)new_header[3] << 24;
    if (pwrite(fd, field, (size_t)width, (off_t)l + offset) != width) return 1;
    return close(fd) == 0 ? 0 : 1;
}
