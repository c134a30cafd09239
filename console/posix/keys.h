// Terminal input bytes -> Windows key records. Pure: the caller reads the
// terminal and keeps what is not decoded yet.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "modDeclarations.h"

namespace clsconsole::detail::posixcon {

// How long a lone ESC (or a started escape sequence or multi-byte character)
// waits for the bytes that would complete it before it counts as typed as it
// stands. Terminals send a whole sequence in one write, so this only needs to
// cover the time the bytes take to arrive.
inline constexpr int kEscapeWaitMs = 50;

// One decoded record. `charBytes` is the number of bytes (and records) of the
// character that this record begins; 0 for a record that gives no character
// (an arrow key) and for the second and later bytes of a multi-byte character.
struct KeyRecord {
    modDeclarations::INPUT_RECORD record;
    uint8_t charBytes;
};

// Decodes typed bytes into key-down records, appended to `out`; returns the
// number of bytes used. A character gives one KEY_EVENT record per byte with
// AsciiChar set to the byte. Escape sequences of keys that give no character
// (arrows, Home, End, Insert, Delete, PgUp, PgDn, F1-F12, in the xterm, vt
// and Linux console forms, with xterm modifier parameters) give one record
// with AsciiChar 0 and the key's virtual-key code; other complete sequences
// are dropped. ESC followed by a letter is that letter with
// LEFT_ALT_PRESSED, as Alt+letter is on Windows. `erase` (the terminal's erase
// character, 0 for none) and BS are the Backspace key, character 8. A tail that may still grow into
// a sequence or a multi-byte character is left unused unless `flush` is set, when it is taken as
// typed (a lone ESC is the character 27).
size_t DecodeKeys(std::string_view bytes, unsigned char erase, bool flush,
                  std::vector<KeyRecord>& out);

// The record the terminal's size change gives: WINDOW_BUFFER_SIZE_EVENT.
modDeclarations::INPUT_RECORD ResizeRecord(int columns, int rows);

}  // namespace clsconsole::detail::posixcon
