// A small parser of terminal output that keeps the escape sequences whole.
#include "escape_scan.h"

#include <cstdlib>

namespace e2e {

namespace {

// Splits terminal output into complete escape sequences, dropping the plain text between them.
// ScanAll runs a byte-wise state machine that collects the current sequence and moves it to a list
// once its final byte arrives. The public functions each scan their whole input afresh, so a
// sequence split between two calls is not joined.
enum class ScanState { kGround, kEscape, kEscapeIntermediate, kCsi, kString, kStringEscape };

struct Scan {
    ScanState state = ScanState::kGround;
    std::string current;
    std::vector<std::string> done;
};

void Finish(Scan& scan) {
    scan.done.push_back(scan.current);
    scan.current.clear();
    scan.state = ScanState::kGround;
}

// After ESC: the kind of sequence is decided by the next byte.
void AfterEscape(Scan& scan, unsigned char ch) {
    if (ch == '[') {
        scan.state = ScanState::kCsi;
    } else if (ch == ']' || ch == 'P' || ch == 'X' || ch == '^' || ch == '_') {
        scan.state = ScanState::kString;
    } else if (ch >= 0x20 && ch <= 0x2f) {
        scan.state = ScanState::kEscapeIntermediate;
    } else if (ch >= 0x30 && ch <= 0x7e) {
        Finish(scan);
    }
}

// One byte inside a sequence. C0 controls inside CSI are carried out by a
// terminal without ending it; CAN and SUB cancel it; ESC starts a new one.
void Step(Scan& scan, unsigned char ch) {
    bool inString = scan.state == ScanState::kString;
    // Inside a string CAN and SUB are kept as data; elsewhere they discard the partial sequence,
    // which never reaches done.
    if ((ch == 0x18 || ch == 0x1a) && !inString) {
        scan.current.clear();
        scan.state = ScanState::kGround;
        return;
    }
    if (ch == 0x1b && scan.state != ScanState::kString) {
        scan.current = "\033";
        scan.state = ScanState::kEscape;
        return;
    }
    // Other controls are left out of the stored text: ESC [ 3 LF 1 m is recorded as ESC [ 3 1 m.
    if (ch < 0x20 && scan.state != ScanState::kString && ch != 0x1b) return;
    scan.current += static_cast<char>(ch);
    switch (scan.state) {
        case ScanState::kEscape:
            AfterEscape(scan, ch);
            break;
        case ScanState::kEscapeIntermediate:
            if (ch >= 0x30 && ch <= 0x7e) Finish(scan);
            break;
        case ScanState::kCsi:
            if (ch >= 0x40 && ch <= 0x7e) Finish(scan);
            break;
        case ScanState::kString:
            // AfterEscape enters kString only once the introducer is stored, so current[1] tells
            // the kinds apart: BEL ends an OSC but is data in the others.
            if (ch == 0x07 && scan.current[1] == ']') Finish(scan);
            if (ch == 0x1b) scan.state = ScanState::kStringEscape;
            break;
        case ScanState::kStringEscape:
            if (ch == '\\')
                Finish(scan);
            else
                scan.state = ScanState::kString;
            break;
        case ScanState::kGround:
            break;
    }
}

Scan ScanAll(std::string_view stream) {
    Scan scan;
    for (unsigned char ch : stream) {
        if (scan.state == ScanState::kGround) {
            if (ch == 0x1b) {
                scan.current = "\033";
                scan.state = ScanState::kEscape;
            }
            continue;
        }
        Step(scan, ch);
    }
    return scan;
}

}  // namespace

std::vector<std::string> EscapeSequences(std::string_view stream) {
    return ScanAll(stream).done;
}

// False when the stream stops inside a sequence, for example after ESC [ 3 with no final byte.
bool EndsInGroundState(std::string_view stream) {
    return ScanAll(stream).state == ScanState::kGround;
}

std::vector<int> OscNumbers(std::string_view stream) {
    std::vector<int> numbers;
    for (const std::string& sequence : EscapeSequences(stream)) {
        if (sequence.size() < 2 || sequence[1] != ']') continue;
        char* end = nullptr;
        long number = std::strtol(sequence.c_str() + 2, &end, 10);
        // strtol stops at the first non-digit, so ESC ] 10;? gives 10; an OSC without a leading
        // number gives -1.
        numbers.push_back(end == sequence.c_str() + 2 ? -1 : static_cast<int>(number));
    }
    return numbers;
}

}  // namespace e2e
