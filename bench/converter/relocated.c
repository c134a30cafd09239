/* A DLL with PAD_BYTES bytes of initialised data and a table of RELOCS
   pointers, each of which is a base relocation: the input of the rebase
   benchmark, which varies the two apart. */
__attribute__((used)) static const unsigned char kPadding[PAD_BYTES] = {1};
__attribute__((used)) static const void* const kTable[RELOCS] = {[0 ... RELOCS - 1] = kPadding};

__declspec(dllexport) int relocated_first(void) {
    return kPadding[0];
}
