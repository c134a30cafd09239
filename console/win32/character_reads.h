// Console reads of fewer bytes than a character may take, in a console
// input code page of more than one byte a character (UTF-8, DBCS).
#pragma once

#include <functional>

#include "modDeclarations.h"

namespace clsconsole::detail::win32con {

// A console read (ReadConsoleA, or ReadFile on a console) of `room` bytes
// into `buffer`. Where the console's input code page takes more bytes for a
// character than `room` allows, the console is read a character at a time
// (ReadConsoleW, a surrogate pair whole) and the character converted to that
// code page; the bytes that do not fit are held and handed out first by the
// next read, so no byte is lost (ReadConsoleA itself drops them under
// Wine 8, and Windows 10 reads nothing for them in UTF-8). Otherwise
// `read`, the plain read, runs.
modDeclarations::BOOL ReadCharacterBytes(modDeclarations::HANDLE input, void* buffer,
                                         modDeclarations::DWORD room, modDeclarations::DWORD* count,
                                         const std::function<modDeclarations::BOOL()>& read);

}  // namespace clsconsole::detail::win32con
