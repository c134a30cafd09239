// Text at the boundary: the locale's narrow encoding <-> wide text.
//
// Bytes that do not decode are kept: each such byte b becomes the wide
// character 0xDC00 + b (a lone low surrogate, which no valid text holds) and
// turns back into b, so a name read from a file or the terminal survives a
// round trip through wide text byte for byte.
#include "posix/text.h"

#include <langinfo.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "modDeclarations.h"

namespace posixcon = clsconsole::detail::posixcon;

namespace clsconsole::detail::posixcon {
namespace {

constexpr wchar_t kKeptByteBase = 0xDC00;

// A wide character that stands for an undecodable byte gives that byte back.
bool IsKeptByte(wchar_t wide) {
    return wide >= kKeptByteBase + 0x80 && wide <= kKeptByteBase + 0xFF;
}

void AppendNarrow(std::string& narrow, wchar_t wide, bool ascii) {
    if (IsKeptByte(wide)) {
        narrow += static_cast<char>(wide - kKeptByteBase);
        return;
    }
    if (ascii || wide < 0x80) {
        // In a plain ASCII locale U+0080 to U+00FF are the bytes 128 to 255.
        narrow += wide < 0x100 ? static_cast<char>(wide) : '?';
        return;
    }
    char buffer[MB_LEN_MAX];
    std::mbstate_t state{};
    size_t length = std::wcrtomb(buffer, wide, &state);
    if (length == static_cast<size_t>(-1)) {
        narrow += '?';  // not in the encoding: the conversion's replacement
    } else {
        narrow.append(buffer, length);
    }
}

}  // namespace

NarrowChar ScanNarrowChar(std::string_view bytes) {
    auto first = static_cast<unsigned char>(bytes[0]);
    if (first < 0x80 || LocaleIsAscii()) return {1, true, static_cast<wchar_t>(first)};
    std::mbstate_t state{};
    wchar_t wide = 0;
    size_t length = std::mbrtowc(&wide, bytes.data(), bytes.size(), &state);
    if (length == static_cast<size_t>(-2)) return {0, false, 0};
    if (length == static_cast<size_t>(-1) || length == 0) return {1, false, 0};
    // glibc also decodes the old five- and six-byte forms and values above
    // U+10FFFF; no terminal takes those as UTF-8, so they are bytes that form
    // no character, as in any strict decoder.
    if (static_cast<uint32_t>(wide) > 0x10FFFF) return {1, false, 0};
    return {length, true, wide};
}

bool LocaleIsAscii() {
    const char* codeset = nl_langinfo(CODESET);
    return std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
           std::strcmp(codeset, "US-ASCII") == 0;
}

bool LocaleIsUtf8() {
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

}  // namespace clsconsole::detail::posixcon

namespace modDeclarations {

std::wstring AnsiToWide(std::string_view ansi) {
    std::wstring wide;
    wide.reserve(ansi.size());
    while (!ansi.empty()) {
        posixcon::NarrowChar next = posixcon::ScanNarrowChar(ansi);
        if (next.valid) {
            wide += next.wide;
            ansi.remove_prefix(next.length);
        } else {
            wide +=
                static_cast<wchar_t>(posixcon::kKeptByteBase + static_cast<unsigned char>(ansi[0]));
            ansi.remove_prefix(1);
        }
    }
    return wide;
}

size_t AnsiCharLength(std::string_view ansi) {
    if (ansi.empty()) return 0;
    return posixcon::ScanNarrowChar(ansi).length;
}

std::string WideToAnsi(std::wstring_view wide) {
    bool ascii = posixcon::LocaleIsAscii();
    std::string narrow;
    narrow.reserve(wide.size());
    for (wchar_t character : wide) posixcon::AppendNarrow(narrow, character, ascii);
    return narrow;
}

std::wstring UCase(std::wstring_view text) {
    std::wstring upper(text);
    for (wchar_t& character : upper) character = static_cast<wchar_t>(std::towupper(character));
    return upper;
}

}  // namespace modDeclarations
