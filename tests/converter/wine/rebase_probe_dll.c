/* A DLL for the rebase test: its table holds absolute addresses, so the
   loader (or a rebase) must apply its base relocations for probe_text to
   return the right text; probe_module names the module the code runs in. */
#include <windows.h>

static const char kText[] = "rebased";
static const char* const kTable[] = {kText, kText + 2};

__declspec(dllexport) const char* probe_text(int index) {
    return kTable[index];
}

__declspec(dllexport) HMODULE probe_module(void) {
    HMODULE module = NULL;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        (LPCSTR)(void*)probe_module, &module);
    return module;
}
