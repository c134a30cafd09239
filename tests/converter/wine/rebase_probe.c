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

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: rebase_probe BASE\n");
        return 2;
    }
    const unsigned long long expected = strtoull(argv[1], NULL, 16);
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
    if (strcmp(text(0), "rebased") != 0 || strcmp(text(1), "based") != 0) {
        printf("the relocated table is wrong\n");
        return 1;
    }
    printf("ok\n");
    return 0;
}
