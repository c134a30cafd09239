// Attributes to SGR, cursor info to DECTCEM/DECSCUSR, the title stack, and
// control characters in written text turned into visible stand-ins.
#include <string>

#include "posix/text.h"
#include "posix/translate.h"

namespace clsconsole::detail::posixcon {
namespace {

// Windows colour bits are blue 1, green 2, red 4; ANSI's are red 1, green 2,
// blue 4.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct ColourField {
    int shift;      // where the four bits sit in the attribute
    int dim;        // SGR base of the normal colours
    int bright;     // SGR base of the intense colours
    WORD standard;  // the value that means "the terminal's own colour"
};

constexpr ColourField kForeground{0, 30, 90, kInitialAttribute & 0x0F};
constexpr ColourField kBackground{4, 40, 100, (kInitialAttribute >> 4) & 0x0F};

void AppendColour(std::string& sgr, WORD attribute, const ColourField& field) {
    WORD colour = (attribute >> field.shift) & 0x0F;
    if (colour == field.standard) return;
    int base = (colour & 0x08) != 0 ? field.bright : field.dim;
    sgr += ';';
    sgr += std::to_string(base + kAnsiColour[colour & 0x07]);
}

enum class Policy { kShow, kStrip };

// The controls a Windows console obeys in processed output.
bool PassesThrough(wchar_t code) {
    return code == 0x07 || code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0D;
}

bool IsControl(wchar_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

void AppendUtf8(std::string& out, char32_t code) {
    // Only stand-ins from U+2400 to U+FFFD are written here: three bytes.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
}

void AppendStandIn(std::string& out, unsigned code, bool utf8) {
    if (utf8) {
        char32_t picture = code < 0x20 ? 0x2400 + code : code == 0x7F ? 0x2421 : 0xFFFD;
        AppendUtf8(out, picture);
        return;
    }
    if (code >= 0x80) out += "M-";
    unsigned low = code & 0x7F;
    out += '^';
    out += low == 0x7F ? '?' : static_cast<char>(low + 0x40);
}

// One character (or undecodable byte) of `text`, appended to `out` by the
// policy; returns the bytes it took.
size_t FilterOne(std::string_view text, Policy policy, bool utf8, std::string& out) {
    NarrowChar next = ScanNarrowChar(text);
    auto byte = static_cast<unsigned char>(text[0]);
    if (!next.valid) {
        // A byte that forms no character: in UTF-8 it could complete a C1
        // control in the terminal's decoder; elsewhere 0x80-0x9F may be C1.
        bool dangerous = utf8 || (byte >= 0x80 && byte <= 0x9F);
        if (!dangerous) out += static_cast<char>(byte);
        if (dangerous && policy == Policy::kShow) AppendStandIn(out, utf8 ? 0x80 : byte, utf8);
        return 1;
    }
    std::string_view character = text.substr(0, next.length);
    if (!IsControl(next.wide)) {
        out += character;
    } else if (policy == Policy::kShow) {
        if (PassesThrough(next.wide)) {
            out += character;
        } else {
            AppendStandIn(out, static_cast<unsigned>(next.wide), utf8);
        }
    }
    return next.length;
}

std::string Filter(std::string_view text, Policy policy) {
    bool utf8 = LocaleIsUtf8();
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) text.remove_prefix(FilterOne(text, policy, utf8, out));
    return out;
}

}  // namespace

std::string SgrSequence(WORD attribute) {
    std::string sgr = "\x1b[0";
    AppendColour(sgr, attribute, kForeground);
    AppendColour(sgr, attribute, kBackground);
    if ((attribute & kReverseVideo) != 0) sgr += ";7";
    if ((attribute & kUnderscore) != 0) sgr += ";4";
    return sgr + "m";
}

std::string CursorSequence(DWORD size, bool visible) {
    int shape = size == kInitialCursorSize ? 0 : size >= 50 ? 1 : 3;
    std::string sequence = visible ? "\x1b[?25h" : "\x1b[?25l";
    return sequence + "\x1b[" + std::to_string(shape) + " q";
}

std::string TitleState::Change(std::string_view title) {
    std::string bytes;
    if (title == initial_) {
        if (pushed_) bytes = kTitlePop;
        pushed_ = false;
    } else {
        if (!pushed_) bytes = kTitlePush;
        pushed_ = true;
        bytes += "\x1b]2;" + StripControls(title) + "\x07";
    }
    held_ = title;
    return bytes;
}

std::string ShowControls(std::string_view text) {
    return Filter(text, Policy::kShow);
}

std::string StripControls(std::string_view text) {
    return Filter(text, Policy::kStrip);
}

}  // namespace clsconsole::detail::posixcon
