/* Prints what Wine's loader made of the headers: the main thread's stack
   reserve, the address space's size (2 GB, or 4 GB for a large-address-aware
   32-bit program) and the subsystem's console. */
#define _WIN32_WINNT 0x0602
#include <stdio.h>
#include <windows.h>

int main(void) {
    ULONG_PTR low = 0, high = 0;
    MEMORYSTATUSEX status;
    GetCurrentThreadStackLimits(&low, &high);
    status.dwLength = sizeof status;
    GlobalMemoryStatusEx(&status);
    printf("stack %lu virtual %llu\n", (unsigned long)(high - low),
           (unsigned long long)status.ullTotalVirtual);
    return 0;
}
