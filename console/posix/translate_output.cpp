// Attributes, cursor info and titles in the terminal's own sequences (its
// terminfo entry's, as TerminalCaps holds them), and control characters in
// written text turned into visible stand-ins.
#include <string>

#include "posix/text.h"
#include "posix/translate.h"

namespace clsconsole::detail::posixcon {
namespace {

// Windows colour bits are blue 1, green 2, red 4; ANSI's are red 1, green 2,
// blue 4.
constexpr size_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The sequence for one colour field of an attribute, by the entry's colours.
struct ColourField {
    int shift;      // where the four bits sit in the attribute
    WORD standard;  // the value that means "the terminal's own colour"
    bool foreground;
};

constexpr ColourField kForeground{0, kInitialAttribute & 0x0F, true};
constexpr ColourField kBackground{4, (kInitialAttribute >> 4) & 0x0F, false};

void AppendColour(std::string& out, WORD attribute, const ColourField& field,
                  const TerminalCaps& caps) {
    WORD colour = (attribute >> field.shift) & 0x0F;
    if (colour == field.standard) return;
    const auto& colours = field.foreground ? caps.foreground : caps.background;
    const bool intense = (colour & 0x08) != 0;
    const size_t ansi = kAnsiColour[colour & 0x07];
    if (intense && caps.colours >= 16) {
        out += colours[ansi + 8];
        return;
    }
    if (caps.colours >= 8) out += colours[ansi];
    if (intense && field.foreground) out += caps.bold;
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

// What a UTF-8 lead byte needs after it to make a character (never a C1
// control, an overlong form, a surrogate or a value above U+10FFFF); nothing
// for a byte that leads none.
TextCarry LeadOf(unsigned char byte) {
    const auto range = [](int left, int low, int high) {
        return TextCarry{left, static_cast<unsigned char>(low), static_cast<unsigned char>(high)};
    };
    if (byte >= 0xC2 && byte <= 0xDF) return range(1, byte == 0xC2 ? 0xA0 : 0x80, 0xBF);
    if (byte >= 0xE0 && byte <= 0xEF) {
        return range(2, byte == 0xE0 ? 0xA0 : 0x80, byte == 0xED ? 0x9F : 0xBF);
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        return range(3, byte == 0xF0 ? 0x90 : 0x80, byte == 0xF4 ? 0x8F : 0xBF);
    }
    return {};
}

std::string Filter(std::string_view text, Policy policy) {
    bool utf8 = LocaleIsUtf8();
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) text.remove_prefix(FilterOne(text, policy, utf8, out));
    return out;
}

}  // namespace

std::string SgrSequence(WORD attribute, const TerminalCaps& caps) {
    std::string sequence = caps.reset;
    AppendColour(sequence, attribute, kForeground, caps);
    AppendColour(sequence, attribute, kBackground, caps);
    if ((attribute & kReverseVideo) != 0) sequence += caps.reverse;
    if ((attribute & kUnderscore) != 0) sequence += caps.underline;
    return sequence;
}

std::string CursorSequence(DWORD size, bool visible, const TerminalCaps& caps) {
    size_t shape = size == kInitialCursorSize ? 0 : size >= 50 ? 1 : 2;
    return (visible ? caps.show : caps.hide) + caps.shapes[shape];
}

std::string TitleState::Change(std::string_view title) {
    std::string bytes;
    const bool first = title == initial_;
    if (caps_->titleStack && first) {
        if (pushed_) bytes = kTitlePop;
        pushed_ = false;
    } else if (!first || changed_) {
        if (caps_->titleStack && !pushed_) bytes = kTitlePush;
        pushed_ = caps_->titleStack;
        changed_ = !caps_->titleStack && !first;
        if (!caps_->titleStart.empty()) {
            bytes += caps_->titleStart + StripControls(title) + caps_->titleEnd;
        }
    }
    held_ = title;
    return bytes;
}

std::string ShowControls(std::string_view text, TextCarry& carry) {
    if (!LocaleIsAscii()) return Filter(text, Policy::kShow);
    std::string out;
    out.reserve(text.size());
    // Bytes held back: those from the first 0x80-0x9F on of an unfinished
    // character, which must not reach the terminal unless it is finished.
    const auto release = [&](bool finished) {
        for (int i = 0; i < carry.heldCount; ++i) {
            unsigned char held = carry.held[static_cast<size_t>(i)];
            if (!finished && held <= 0x9F) {
                AppendStandIn(out, held, false);
            } else {
                out += static_cast<char>(held);
            }
        }
        carry.heldCount = 0;
    };
    for (char next : text) {
        auto byte = static_cast<unsigned char>(next);
        if (carry.left > 0 && byte >= carry.low && byte <= carry.high) {
            --carry.left;
            carry.low = 0x80;
            carry.high = 0xBF;
            if (carry.left > 0 && (carry.heldCount > 0 || byte <= 0x9F)) {
                carry.held[static_cast<size_t>(carry.heldCount++)] = byte;
            } else {
                release(true);
                out += next;
            }
            continue;
        }
        release(false);
        carry.left = 0;
        if (byte < 0x80) {
            FilterOne(std::string_view(&next, 1), Policy::kShow, false, out);
        } else if (byte <= 0x9F) {
            AppendStandIn(out, byte, false);
        } else {
            out += next;
            const TextCarry lead = LeadOf(byte);
            carry.left = lead.left;
            carry.low = lead.low;
            carry.high = lead.high;
        }
    }
    return out;
}

std::string ShowControls(std::string_view text) {
    TextCarry carry;
    return ShowControls(text, carry);
}

std::string StripControls(std::string_view text) {
    return Filter(text, Policy::kStrip);
}

}  // namespace clsconsole::detail::posixcon
