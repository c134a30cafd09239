/* Loads rebase_probe.dll from its own folder and checks that the module
   lies at the base given as the argument (hexadecimal) and that calls into
   it work: the module is where its own code says it is, and the texts its
   relocated table points to are right. Exit 0 and "ok" when all hold. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef const char* (*TextFunction)(int);
typedef HMODULE (*ModuleFunction)(void);

/* A fault (an unrelocated address read while the DLL starts or is called)
   ends the probe with status 3 at once, instead of Wine's debugger. */
static LONG CALLBACK Fault(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    printf("fault at %p\n", info->ExceptionRecord->ExceptionAddress);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: rebase_probe BASE\n");
        return 2;
    }
    const unsigned long long expected = strtoull(argv[1], NULL, 16);
    AddVectoredExceptionHandler(1, Fault);
    HMODULE module = LoadLibraryA("rebase_probe.dll");
    if (module == NULL) {
        printf("LoadLibrary failed: %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    TextFunction text = (TextFunction)(void*)GetProcAddress(module, "probe_text");
    ModuleFunction own = (ModuleFunction)(void*)GetProcAddress(module, "probe_module");
    const unsigned long long loaded = (unsigned long long)(ULONG_PTR)module;
    printf("module at 0x%llx, GetModuleHandle 0x%llx\n", loaded,
           (unsigned long long)(ULONG_PTR)GetModuleHandleA("rebase_probe.dll"));
    if (text == NULL || own == NULL) {
        printf("exports missing\n");
        return 1;
    }
    if (loaded != expected || own() != module || GetModuleHandleA("rebase_probe.dll") != module) {
        printf("expected the module at 0x%llx\n", expected);
        return 1;
    }
    /* The texts must lie in the module: an unrelocated table points to
       the old base, which is not mapped (read, it would crash the probe). */
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)module;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)((const char*)module + dos->e_lfanew);
    const ULONG_PTR size = nt->OptionalHeader.SizeOfImage;
    for (int i = 0; i < 2; ++i) {
        if ((ULONG_PTR)text(i) - (ULONG_PTR)module >= size) {
            printf("the relocated table points outside the module: %p\n", (const void*)text(i));
            return 1;
        }
    }
    if (strcmp(text(0), "rebased") != 0 || strcmp(text(1), "based") != 0) {
        printf("the relocated table is wrong\n");
        return 1;
    }
    printf("ok\n");
    return 0;
}
