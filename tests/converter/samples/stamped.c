/* A DLL whose export directory, resource tree and debug directory each
   hold a time stamp. */
__declspec(dllexport) int stamped_add(int a, int b) {
    return a + b;
}
