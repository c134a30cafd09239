// modVarnoxTexts: the texts of the options form's report lines and JSON
// objects, and the reading of a number typed in. Every number Varnox shows in hexadecimal goes
// through Hex, every JSON string through JsonString, and every file name on a report line through
// NameText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modCalendar.h"

namespace modVarnoxTexts {

// "0x" and at least xlngDigits lower-case hexadecimal digits.
std::string Hex(uint64_t xlngValue, int32_t xlngDigits);

// A number typed in: digits in xlngBase (10 or 16), at most xlngLimit.
// False for no digits, any other character, or a value above the limit.
bool ParseDigits(const std::string& xstrDigits, uint64_t xlngBase, uint64_t xlngLimit,
                 uint64_t& xlngValue);

// A number typed in, decimal or after "0x" (or "0X") hexadecimal, at most
// xlngLimit: every option value and subsystem number is read so.
bool ParseNumber(const std::string& xstrText, uint64_t xlngLimit, uint64_t& xlngValue);

// Seconds since 1970 as a UTC date and time ("2023-11-14 22:13:20 UTC").
std::string UtcText(uint32_t xlngSeconds);

// A civil time in the form of a signature's times ("2026-12-25T10:20:30Z").
std::string IsoText(const modCalendar::CivilTime& xudtTime);

// The parts with xstrGlue between them.
std::string Joined(const std::vector<std::string>& xstrParts, const std::string& xstrGlue);

// True when the bytes are UTF-8 (shortest forms, no surrogates).
bool IsUtf8(const std::string& xstrText);

// A JSON string, always valid UTF-8: quotes, backslashes and control
// characters escaped, a byte that begins no UTF-8 character as U+FFFD.
std::string JsonString(const std::string& xstrText);

// "file" and, for a name that is not UTF-8, "file_hex" with its exact bytes.
std::string JsonName(const char* xstrKey, const std::string& xstrName);

// ,"name":value
std::string JsonField(const char* xstrName, const std::string& xstrValue);

// A JSON array of strings.
std::string JsonList(const std::vector<std::string>& xstrItems);

// Lower-case hexadecimal digits of the bytes: of a text's bytes, of a
// buffer, of a digest.
std::string HexBytes(const uint8_t* xbytData, size_t xlngLength);
std::string HexBytes(const std::string& xstrText);
std::string HexBytes(const std::vector<uint8_t>& xbytData);

// A file name (or any text from the file: a section name, a PDB path) for
// a report line, the one escaping of printed text: each control character
// (below 0x20, 0x7F, and the C1 controls U+0080 to U+009F) and each byte
// that is not part of a UTF-8 character (shortest form, no surrogates) as
// \xNN in lower-case hex, a backslash as \\ where what follows would read
// as an escape (an "x", a backslash, an escaped byte) and as itself
// elsewhere (C:\dir stays C:\dir); every other UTF-8 character as it is.
// So a line stays one line, a name cannot move the terminal's cursor, and
// \x0a in a report always stands for the one byte 0x0a.
std::string NameText(const std::string& xstrName);

}  // namespace modVarnoxTexts
