// The narrow encoding of the current locale (LC_CTYPE): how its bytes form
// characters. The backend's "ANSI code page".
#pragma once

#include <cstddef>
#include <string_view>

namespace clsconsole::detail::posixcon {

// The character at the start of a byte string.
struct NarrowChar {
    size_t length;  // bytes it takes; 0 when the string ends inside it
    bool valid;     // false: a byte that begins no character of the encoding
    wchar_t wide;   // the character, when valid
};

// Reads the character at the start of a non-empty byte string. In a plain
// ASCII locale ("C", "POSIX") every byte is a character and bytes 128 to 255
// stand for U+0080 to U+00FF, so no input is lost. An invalid byte is one
// byte long.
NarrowChar ScanNarrowChar(std::string_view bytes);

// True when the locale's narrow encoding is UTF-8.
bool LocaleIsUtf8();
// True in a plain ASCII locale ("C", "POSIX").
bool LocaleIsAscii();

}  // namespace clsconsole::detail::posixcon
