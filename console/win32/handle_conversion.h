// Handles between the console class and kernel32.
//
// The console class keeps a handle as a 32-bit signed value
// (modDeclarations::HANDLE). On 32-bit Windows that is the kernel's handle
// itself. On 64-bit Windows a kernel handle is pointer-sized, but only its
// low 32 bits are significant (which is how a 32-bit and a 64-bit process
// share handles): a handle going to the class is truncated to those bits, and
// one coming back is sign-extended. INVALID_HANDLE_VALUE stays -1 both ways,
// and so do the pseudo-handles (GetCurrentProcess -1, GetCurrentThread -2).
//
// Every handle of the backend crosses here and nowhere else. Module handles
// are not kernel handles: on 64-bit a module's base address does not fit, so
// the class passes none but 0 (the running program).
#pragma once

#include <cstdint>

#include "modDeclarations.h"

namespace clsconsole::detail::win32con {

// void* is the type behind <windows.h>'s HANDLE; this header needs nothing
// else of it.
inline modDeclarations::HANDLE FromKernel(void* handle) {
    return static_cast<modDeclarations::HANDLE>(
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
}

inline void* ToKernel(modDeclarations::HANDLE handle) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(handle));
}

}  // namespace clsconsole::detail::win32con
