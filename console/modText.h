// modText: small text rules shared by the console class and the programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modDeclarations.h"

namespace modText {

// The code of a character: the first byte of its ANSI form, 0 to 255.
// A character the code page lacks gives the code of its replacement.
inline int32_t CharCode(wchar_t xchr) {
    const std::string bytes = modDeclarations::WideToAnsi(std::wstring_view(&xchr, 1));
    return bytes.empty() ? 0 : static_cast<unsigned char>(bytes.front());
}

// The text without its leading and trailing spaces; only spaces are removed.
inline std::wstring TrimSpaces(std::wstring_view xstrText) {
    const size_t first = xstrText.find_first_not_of(L' ');
    if (first == std::wstring_view::npos) return {};
    const size_t last = xstrText.find_last_not_of(L' ');
    return std::wstring(xstrText.substr(first, last - first + 1));
}

}  // namespace modText
