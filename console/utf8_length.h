// The length of the UTF-8 character a text begins with, for the platform
// layers whose ANSI code page may be UTF-8 (the Windows backend, where
// Windows offers it, and the recording fake of the tests).
#pragma once

#include <cstddef>
#include <string_view>

namespace clsconsole::detail::consoletext {

// The lead byte's length (2 to 4) when every continuation byte follows; 0
// when the text ends before the character does; 1 for a byte that begins no
// sequence or a sequence broken by a byte that continues none.
inline size_t Utf8CharLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto first = static_cast<unsigned char>(text[0]);
    const size_t length = first >= 0xC2 && first <= 0xDF   ? 2
                          : first >= 0xE0 && first <= 0xEF ? 3
                          : first >= 0xF0 && first <= 0xF4 ? 4
                                                           : 1;
    for (size_t i = 1; i < length; ++i) {
        if (i == text.size()) return 0;
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

}  // namespace clsconsole::detail::consoletext
