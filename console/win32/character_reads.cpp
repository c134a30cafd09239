// Console reads that never cut a character's bytes off (character_reads.h).
//
// modDeclarations.h comes before <windows.h>, whose macros carry the names of
// the platform header's constants.
#include "win32/character_reads.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <string>

#include "win32/handle_conversion.h"

namespace clsconsole::detail::win32con {
namespace {

namespace md = modDeclarations;

// The rest of the last character read, for the next read; the console is
// read on the main thread only.
std::string g_held;

md::DWORD HandOut(char* buffer, md::DWORD room) {
    const size_t copied = std::min<size_t>(room, g_held.size());
    std::copy_n(g_held.data(), copied, buffer);
    g_held.erase(0, copied);
    return static_cast<md::DWORD>(copied);
}

bool CutsCharacters(::UINT codePage, md::DWORD room) {
    ::CPINFO info{};
    return ::GetCPInfo(codePage, &info) != FALSE && info.MaxCharSize > 1 && room < 4;
}

}  // namespace

md::BOOL ReadCharacterBytes(md::HANDLE input, void* buffer, md::DWORD room, md::DWORD* count,
                            const std::function<md::BOOL()>& read) {
    auto* bytes = static_cast<char*>(buffer);
    if (room > 0 && !g_held.empty()) {
        const md::DWORD copied = HandOut(bytes, room);
        if (count != nullptr) *count = copied;
        return TRUE;
    }
    const ::UINT codePage = ::GetConsoleCP();
    if (room == 0 || buffer == nullptr || !CutsCharacters(codePage, room)) return read();
    const ::HANDLE console = ToKernel(input);
    wchar_t wide[2] = {};
    ::DWORD units = 0;
    if (::ReadConsoleW(console, wide, 1, &units, nullptr) == FALSE) return FALSE;
    if (units == 1 && IS_HIGH_SURROGATE(wide[0])) {
        ::DWORD low = 0;
        if (::ReadConsoleW(console, wide + 1, 1, &low, nullptr) != FALSE && low == 1) units = 2;
    }
    if (count != nullptr) *count = 0;
    if (units == 0) return TRUE;
    char converted[8];
    int length = ::WideCharToMultiByte(codePage, 0, wide, static_cast<int>(units), converted,
                                       sizeof converted, nullptr, nullptr);
    if (length <= 0) {
        converted[0] = '?';  // no such character in the code page
        length = 1;
    }
    g_held.assign(converted, static_cast<size_t>(length));
    const md::DWORD copied = HandOut(bytes, room);
    if (count != nullptr) *count = copied;
    return TRUE;
}

}  // namespace clsconsole::detail::win32con
