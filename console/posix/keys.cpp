// Decoding of typed bytes into key records.
//
// Sequences understood (CSI is ESC [, SS3 is ESC O; ";m" is an optional xterm
// modifier parameter, m - 1 = shift 1 | alt 2 | ctrl 4):
//   CSI A/B/C/D, SS3 A/B/C/D, CSI 1;m A..D      Up, Down, Right, Left
//   CSI H/F, SS3 H/F, CSI 1~/4~, CSI 7~/8~      Home, End
//   CSI E                                        keypad 5 (Clear)
//   CSI 2~ 3~ 5~ 6~                              Insert, Delete, PgUp, PgDn
//   SS3 P..S, CSI 1;m P..S, CSI [ A..E           F1-F4 (F1-F5 Linux console)
//   CSI 11~..15~ 17~..21~ 23~ 24~                F1-F12
//   CSI Z                                        Shift-Tab (character 9)
// and ESC followed at once by a letter: the letter with Alt held, as a
// terminal sends Alt+letter (ESC O only when nothing follows within the
// wait).
#include "posix/keys.h"

#include <charconv>
#include <optional>

#include "posix/text.h"

namespace clsconsole::detail::posixcon {
namespace {

using modDeclarations::DWORD;
using modDeclarations::INPUT_RECORD;
using modDeclarations::WORD;

constexpr unsigned char kEsc = 0x1B;
constexpr DWORD kShift = 0x0010;     // SHIFT_PRESSED
constexpr DWORD kAlt = 0x0002;       // LEFT_ALT_PRESSED
constexpr DWORD kCtrl = 0x0008;      // LEFT_CTRL_PRESSED
constexpr DWORD kEnhanced = 0x0100;  // ENHANCED_KEY: the grey navigation keys

enum Vk : WORD {
    kBack = 0x08,
    kTab = 0x09,
    kClear = 0x0C,
    kReturn = 0x0D,
    kEscape = 0x1B,
    kSpace = 0x20,
    kPrior = 0x21,
    kNext = 0x22,
    kEnd = 0x23,
    kHome = 0x24,
    kLeft = 0x25,
    kUp = 0x26,
    kRight = 0x27,
    kDown = 0x28,
    kInsert = 0x2D,
    kDelete = 0x2E,
    kF1 = 0x70,
};

struct Key {
    WORD vk;
    DWORD state;
};

struct FinalKey {
    char final;
    Key key;
};

constexpr FinalKey kFinalKeys[] = {
    {'A', {kUp, kEnhanced}},   {'B', {kDown, kEnhanced}}, {'C', {kRight, kEnhanced}},
    {'D', {kLeft, kEnhanced}}, {'H', {kHome, kEnhanced}}, {'F', {kEnd, kEnhanced}},
    {'E', {kClear, 0}},        {'P', {kF1, 0}},           {'Q', {kF1 + 1, 0}},
    {'R', {kF1 + 2, 0}},       {'S', {kF1 + 3, 0}},
};

struct TildeKey {
    int code;
    Key key;
};

constexpr TildeKey kTildeKeys[] = {
    {1, {kHome, kEnhanced}}, {2, {kInsert, kEnhanced}}, {3, {kDelete, kEnhanced}},
    {4, {kEnd, kEnhanced}},  {5, {kPrior, kEnhanced}},  {6, {kNext, kEnhanced}},
    {7, {kHome, kEnhanced}}, {8, {kEnd, kEnhanced}},    {11, {kF1, 0}},
    {12, {kF1 + 1, 0}},      {13, {kF1 + 2, 0}},        {14, {kF1 + 3, 0}},
    {15, {kF1 + 4, 0}},      {17, {kF1 + 5, 0}},        {18, {kF1 + 6, 0}},
    {19, {kF1 + 7, 0}},      {20, {kF1 + 8, 0}},        {21, {kF1 + 9, 0}},
    {23, {kF1 + 10, 0}},     {24, {kF1 + 11, 0}},
};

void Push(std::vector<KeyRecord>& out, Key key, unsigned char character, uint8_t charBytes) {
    INPUT_RECORD record{};
    record.EventType = modDeclarations::KEY_EVENT;
    auto& event = record.Event.KeyEvent;
    event.bKeyDown = 1;
    event.wRepeatCount = 1;
    event.wVirtualKeyCode = key.vk;
    event.uChar.UnicodeChar = character;
    event.dwControlKeyState = key.state;
    out.push_back({record, charBytes});
}

// The key that types an ASCII byte on a Windows keyboard.
Key KeyOfAscii(unsigned char byte) {
    if (byte >= 'a' && byte <= 'z') return {static_cast<WORD>(byte - 'a' + 'A'), 0};
    if (byte >= 'A' && byte <= 'Z') return {byte, kShift};
    if ((byte >= '0' && byte <= '9') || byte == ' ') return {byte, 0};
    switch (byte) {
        case 0x00:
            return {'2', kCtrl | kShift};
        case 0x09:
            return {kTab, 0};
        case 0x0A:
            return {kReturn, kCtrl};
        case 0x0D:
            return {kReturn, 0};
        case 0x1B:
            return {kEscape, 0};
        case 0x7F:
            return {kBack, kCtrl};
        default:
            break;
    }
    if (byte < 0x1B) return {static_cast<WORD>('A' + byte - 1), kCtrl};
    return {0, 0};
}

DWORD ModifierState(int parameter) {
    int bits = parameter - 1;
    DWORD state = 0;
    if ((bits & 1) != 0) state |= kShift;
    if ((bits & 2) != 0) state |= kAlt;
    if ((bits & 4) != 0) state |= kCtrl;
    return state;
}

// The numbers of a CSI parameter string ("1;5"); an empty field is 1.
std::vector<int> Parameters(std::string_view text) {
    std::vector<int> numbers;
    while (true) {
        size_t end = text.find(';');
        std::string_view field = text.substr(0, end);
        int number = 1;
        if (!field.empty()) std::from_chars(field.data(), field.data() + field.size(), number);
        numbers.push_back(number);
        if (end == std::string_view::npos) return numbers;
        text.remove_prefix(end + 1);
    }
}

std::optional<Key> CsiKey(std::string_view parameters, char final) {
    std::vector<int> numbers = Parameters(parameters);
    DWORD modifiers = numbers.size() >= 2 ? ModifierState(numbers[1]) : 0;
    if (final == '~') {
        for (const TildeKey& entry : kTildeKeys) {
            if (entry.code == numbers[0]) return Key{entry.key.vk, entry.key.state | modifiers};
        }
        return std::nullopt;
    }
    for (const FinalKey& entry : kFinalKeys) {
        if (entry.final == final) return Key{entry.key.vk, entry.key.state | modifiers};
    }
    return std::nullopt;
}

size_t TakeEscapeAsTyped(std::vector<KeyRecord>& out) {
    Push(out, KeyOfAscii(kEsc), kEsc, 1);
    return 1;
}

bool IsLetter(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// ESC and a letter: the letter typed with Alt, which a Windows console
// delivers as the letter, Alt in the key state.
size_t TakeAltLetter(unsigned char character, std::vector<KeyRecord>& out) {
    Key key = KeyOfAscii(character);
    Push(out, {key.vk, key.state | kAlt}, character, 1);
    return 2;
}

// CSI [ A..E: F1 to F5 of the Linux console.
size_t DecodeLinuxFunctionKey(std::string_view bytes, bool flush, std::vector<KeyRecord>& out) {
    if (bytes.size() < 4) return flush ? TakeEscapeAsTyped(out) : 0;
    char letter = bytes[3];
    if (letter >= 'A' && letter <= 'E') Push(out, {static_cast<WORD>(kF1 + letter - 'A'), 0}, 0, 0);
    return 4;
}

size_t DecodeCsi(std::string_view bytes, bool flush, std::vector<KeyRecord>& out) {
    if (bytes.size() > 2 && bytes[2] == '[') return DecodeLinuxFunctionKey(bytes, flush, out);
    size_t end = 2;
    while (end < bytes.size() && bytes[end] >= 0x30 && bytes[end] <= 0x3F) ++end;
    size_t parametersEnd = end;
    while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2F) ++end;
    if (end == bytes.size()) return flush ? TakeEscapeAsTyped(out) : 0;
    char final = bytes[end];
    if (final < 0x40 || final > 0x7E) return TakeEscapeAsTyped(out);  // not a sequence
    if (final == 'Z') {
        Push(out, {kTab, kShift}, 0x09, 1);
    } else if (std::optional<Key> key = CsiKey(bytes.substr(2, parametersEnd - 2), final)) {
        Push(out, *key, 0, 0);
    }
    return end + 1;
}

size_t DecodeSs3(std::string_view bytes, bool flush, std::vector<KeyRecord>& out) {
    if (bytes.size() < 3) return flush ? TakeEscapeAsTyped(out) : 0;
    if (std::optional<Key> key = CsiKey("", bytes[2])) Push(out, *key, 0, 0);
    return 3;
}

size_t DecodeEscape(std::string_view bytes, bool flush, std::vector<KeyRecord>& out) {
    if (bytes.size() == 1) return flush ? TakeEscapeAsTyped(out) : 0;
    const auto second = static_cast<unsigned char>(bytes[1]);
    if (second == 'O' && bytes.size() == 2 && flush) return TakeAltLetter(second, out);
    if (second == '[') return DecodeCsi(bytes, flush, out);
    if (second == 'O') return DecodeSs3(bytes, flush, out);
    if (IsLetter(second)) return TakeAltLetter(second, out);
    return TakeEscapeAsTyped(out);
}

size_t DecodeCharacter(std::string_view bytes, unsigned char erase, bool flush,
                       std::vector<KeyRecord>& out) {
    auto first = static_cast<unsigned char>(bytes[0]);
    if ((erase != 0 && first == erase) || first == 0x08) {
        Push(out, {kBack, 0}, 0x08, 1);
        return 1;
    }
    NarrowChar next = ScanNarrowChar(bytes);
    if (next.length == 0 && !flush) return 0;  // the rest of the character is on its way
    size_t length = next.valid ? next.length : 1;
    Key key = length == 1 && first < 0x80 ? KeyOfAscii(first) : Key{0, 0};
    for (size_t i = 0; i < length; ++i) {
        Push(out, key, static_cast<unsigned char>(bytes[i]),
             i == 0 ? static_cast<uint8_t>(length) : 0);
    }
    return length;
}

}  // namespace

size_t DecodeKeys(std::string_view bytes, unsigned char erase, bool flush,
                  std::vector<KeyRecord>& out) {
    size_t used = 0;
    while (used < bytes.size()) {
        std::string_view rest = bytes.substr(used);
        size_t step = static_cast<unsigned char>(rest[0]) == kEsc
                          ? DecodeEscape(rest, flush, out)
                          : DecodeCharacter(rest, erase, flush, out);
        if (step == 0) break;
        used += step;
    }
    return used;
}

INPUT_RECORD ResizeRecord(int columns, int rows) {
    INPUT_RECORD record{};
    record.EventType = modDeclarations::WINDOW_BUFFER_SIZE_EVENT;
    record.Event.WindowBufferSizeEvent.dwSize = {static_cast<modDeclarations::SHORT>(columns),
                                                 static_cast<modDeclarations::SHORT>(rows)};
    return record;
}

}  // namespace clsconsole::detail::posixcon
