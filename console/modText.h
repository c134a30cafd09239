// modText: small text rules shared by the console class and the programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modDeclarations.h"

namespace modText {

// Bright white text (15): the attribute Initialize sets, and the plain text
// of the questionnaires.
inline constexpr int32_t kBrightWhite =
    modDeclarations::FOREGROUND_INTENSITY | modDeclarations::FOREGROUND_RED |
    modDeclarations::FOREGROUND_GREEN | modDeclarations::FOREGROUND_BLUE;
// The code of Ctrl-C, which raw input delivers as a character.
inline constexpr int32_t kCodeCtrlC = 3;

// The code of a character: the first byte of its ANSI form, 0 to 255.
// A character the code page lacks gives the code of its replacement.
inline int32_t CharCode(wchar_t xchrChar) {
    const std::string bytAnsi = modDeclarations::WideToAnsi(std::wstring_view(&xchrChar, 1));
    return bytAnsi.empty() ? 0 : static_cast<unsigned char>(bytAnsi.front());
}

// The text without its leading and trailing spaces; only spaces are removed.
inline std::wstring TrimSpaces(std::wstring_view xstrText) {
    const size_t lngFirst = xstrText.find_first_not_of(L' ');
    if (lngFirst == std::wstring_view::npos) return {};
    const size_t lngLast = xstrText.find_last_not_of(L' ');
    return std::wstring(xstrText.substr(lngFirst, lngLast - lngFirst + 1));
}

}  // namespace modText
