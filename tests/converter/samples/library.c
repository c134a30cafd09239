/* A DLL with one export: the converter's DLL sample, built for PE32 and
   PE32+ by the two mingw compilers. */
#include <windows.h>

__declspec(dllexport) int SampleValue(void) {
    return 42;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
