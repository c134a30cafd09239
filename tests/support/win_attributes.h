// Windows console text attributes as the colours a terminal shows for them.
#pragma once

namespace e2e {

// Windows orders a colour's bits blue, green, red; ANSI orders them red,
// green, blue. So the ANSI index swaps bits 0 and 2 and adds 8 for intensity:
// 12 (bright red) is 9, 14 (bright yellow) is 11, 15 (bright white) is 15.
constexpr int AnsiIndexOf(int windowsColour) {
    int low = windowsColour & 0x7;
    int swapped = ((low & 1) << 2) | (low & 2) | ((low & 4) >> 2);
    return swapped + ((windowsColour & 0x8) ? 8 : 0);
}

// The foreground (low 4 bits) and background (next 4 bits) of an attribute.
constexpr int AnsiForegroundOf(int attribute) {
    return AnsiIndexOf(attribute & 0xf);
}
constexpr int AnsiBackgroundOf(int attribute) {
    return AnsiIndexOf((attribute >> 4) & 0xf);
}

}  // namespace e2e
