// Reading a terminal byte stream the way a VT500-style parser splits it, to
// check what a program sent besides its text: which escape sequences, and
// whether one was left unfinished when the program ended.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// Every escape sequence in the stream, whole, in order: CSI (ESC [ ... final),
// OSC (ESC ] ... BEL or ESC \), DCS/SOS/PM/APC strings (ESC P/X/^/_ ... ESC \)
// and the short ESC sequences (ESC, intermediates, final). An unfinished
// sequence at the end is not listed.
std::vector<std::string> EscapeSequences(std::string_view stream);

// True when the stream ends outside any escape sequence, so that whatever is
// written next is read as text.
bool EndsInGroundState(std::string_view stream);

// The numbers of the OSC sequences in the stream (0 and 2 set the title, 52
// the clipboard...), in order; -1 for an OSC without a number.
std::vector<int> OscNumbers(std::string_view stream);

}  // namespace e2e
