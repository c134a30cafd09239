// The lines the console class and the programs write to their diagnostic
// logs, as they write them: what tests and benchmarks expect to find in a
// log. The screen's texts are in program_texts.h.
#pragma once

#include <cstdint>
#include <string>

namespace logtexts {

// Initialize's line with the two standard handles.
inline const std::string kHandlesStart = "Standard Input: ";
inline std::string Handles(const std::string& in, const std::string& out) {
    return kHandlesStart + in + ", Standard Output: " + out;
}

// A write to the console: ten spaces, the count written and the text with
// its trailing line break shown as <CrLf> or <Cr>.
inline const std::string kWroteStart = "          WriteConsole: bytes written: ";
inline std::string Wrote(int64_t count, const std::string& shown) {
    return kWroteStart + std::to_string(count) + " -- |" + shown + "|";
}

// A piece read: its count, the piece (a CR at its start shown as <Cr>) and
// the code of its first character.
inline const std::string kPieceStart = "Read the following ";
inline std::string Piece(int64_t count, const std::string& shown, int code) {
    return kPieceStart + std::to_string(count) + " characters: |" + shown +
           "| -- ASCII: " + std::to_string(code);
}

// The count of a stream read.
inline const std::string kCountStart = "Number characters read: ";
inline std::string CharactersRead(int64_t count) {
    return kCountStart + std::to_string(count);
}

// The failed input count query of the raw read, and a failed read.
inline const std::string kCountQueryError = "Error from GetNumberOfConsoleInputEvents";
inline const std::string kReadError = "Error from ReadConsole";

// The control handler's lines.
inline const std::string kStopLine = "....Set m_blnExitNow = True....";
inline const std::string kExitTypeStart = "Exit type: ";
inline const std::string kExitCtrlC = kExitTypeStart + "Hit Ctrl-C keys.";
inline const std::string kExitCtrlBreak = kExitTypeStart + "Hit Ctrl-Break keys.";
inline const std::string kExitOther = kExitTypeStart + "Unknown control event.";

// Dravik's Main: each piece as read, then the last one and all of them
// without line breaks.
inline const std::string kOriginalStart = "Original strRtn = *";
inline std::string Original(const std::string& piece) {
    return kOriginalStart + piece + "*";
}
inline const std::string kLastStart = "strRtn = *";
inline std::string Last(const std::string& piece) {
    return kLastStart + piece + "*";
}
inline const std::string kAllStart = "strAll = *";
inline std::string All(const std::string& text) {
    return kAllStart + text + "*";
}

}  // namespace logtexts
