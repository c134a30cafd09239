#include "posix/letter_case.h"

#include <climits>
#include <cstdint>
#include <cwchar>
#include <cwctype>

namespace clsconsole::detail::letter_case {
namespace {

// A byte that does not decode becomes a lone low surrogate, which no decoded
// text holds, so it compares equal only to the same byte.
constexpr wchar_t kKeptByteBase = 0xDC00;

}  // namespace

std::wstring UpperCased(std::string_view name) {
    std::wstring wide;
    wide.reserve(name.size());
    std::mbstate_t state{};
    while (!name.empty()) {
        const auto first = static_cast<unsigned char>(name[0]);
        wchar_t character = first;
        size_t length = 1;
        if (first >= 0x80) {
            length = std::mbrtowc(&character, name.data(), name.size(), &state);
            if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) ||
                length == 0 || static_cast<uint32_t>(character) > 0x10FFFF) {
                state = std::mbstate_t{};
                character = static_cast<wchar_t>(kKeptByteBase + first);
                length = 1;
            }
        }
        wide += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(character)));
        name.remove_prefix(length);
    }
    return wide;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return UpperCased(a) == UpperCased(b);
}

}  // namespace clsconsole::detail::letter_case
