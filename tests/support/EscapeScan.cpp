// A small parser of terminal output that keeps the escape sequences whole.
#include "EscapeScan.h"

#include <cstdlib>

namespace e2e {

namespace {

// Splits a stream of terminal output into whole escape sequences and drops the plain text between
// them. ScanAll walks the bytes through one Scan: outside a sequence it looks only for ESC, inside
// one it hands each byte to Step, which calls Finish on the closing byte. EscapeSequences and
// EndsInGroundState each scan their input afresh, so nothing carries over between calls. A
// sequence cut off at the end of the input shows only in the state left behind, not in the list.
enum class ScanState { Ground, Escape, EscapeIntermediate, Csi, String, StringEscape };

struct Scan {
    ScanState intState = ScanState::Ground;
    // Begins with ESC while a sequence is open, so index 1 is the byte that tells its kind.
    std::string strCurrent;
    std::vector<std::string> strDone;
};

void Finish(Scan& xudtScan) {
    xudtScan.strDone.push_back(xudtScan.strCurrent);
    xudtScan.strCurrent.clear();
    xudtScan.intState = ScanState::Ground;
}

// After ESC: the kind of sequence is decided by the next byte.
void AfterEscape(Scan& xudtScan, unsigned char xbytChar) {
    // The bracket and the string openers also lie within 0x30 to 0x7e, so they must be tested
    // before the branch that ends a two-byte sequence such as ESC 7.
    if (xbytChar == '[') {
        xudtScan.intState = ScanState::Csi;
    } else if (xbytChar == ']' || xbytChar == 'P' || xbytChar == 'X' || xbytChar == '^' ||
               xbytChar == '_') {
        xudtScan.intState = ScanState::String;
    } else if (xbytChar >= 0x20 && xbytChar <= 0x2f) {
        xudtScan.intState = ScanState::EscapeIntermediate;
    } else if (xbytChar >= 0x30 && xbytChar <= 0x7e) {
        Finish(xudtScan);
    }
}

// One byte inside a sequence. C0 controls inside CSI are carried out by a
// terminal without ending it; CAN and SUB cancel it; ESC starts a new one.
void Step(Scan& xudtScan, unsigned char xbytChar) {
    bool blnInString = xudtScan.intState == ScanState::String;
    if ((xbytChar == 0x18 || xbytChar == 0x1a) && !blnInString) {
        xudtScan.strCurrent.clear();
        xudtScan.intState = ScanState::Ground;
        return;
    }
    if (xbytChar == 0x1b && xudtScan.intState != ScanState::String) {
        xudtScan.strCurrent = "\033";
        xudtScan.intState = ScanState::Escape;
        return;
    }
    if (xbytChar < 0x20 && xudtScan.intState != ScanState::String && xbytChar != 0x1b) return;
    xudtScan.strCurrent += static_cast<char>(xbytChar);
    switch (xudtScan.intState) {
        case ScanState::Escape:
            AfterEscape(xudtScan, xbytChar);
            break;
        case ScanState::EscapeIntermediate:
            if (xbytChar >= 0x30 && xbytChar <= 0x7e) Finish(xudtScan);
            break;
        case ScanState::Csi:
            // Digits and semicolons lie below 0x40, so ESC [ 3 1 m stays open until the m (0x6d).
            if (xbytChar >= 0x40 && xbytChar <= 0x7e) Finish(xudtScan);
            break;
        case ScanState::String:
            if (xbytChar == 0x07 && xudtScan.strCurrent[1] == ']') Finish(xudtScan);
            if (xbytChar == 0x1b) xudtScan.intState = ScanState::StringEscape;
            break;
        case ScanState::StringEscape:
            if (xbytChar == '\\')
                Finish(xudtScan);
            else
                xudtScan.intState = ScanState::String;
            break;
        case ScanState::Ground:
            break;
    }
}

Scan ScanAll(std::string_view xstrStream) {
    Scan udtScan;
    for (unsigned char bytChar : xstrStream) {
        if (udtScan.intState == ScanState::Ground) {
            if (bytChar == 0x1b) {
                udtScan.strCurrent = "\033";
                udtScan.intState = ScanState::Escape;
            }
            continue;
        }
        Step(udtScan, bytChar);
    }
    return udtScan;
}

}  // namespace

std::vector<std::string> EscapeSequences(std::string_view xstrStream) {
    return ScanAll(xstrStream).strDone;
}

bool EndsInGroundState(std::string_view xstrStream) {
    return ScanAll(xstrStream).intState == ScanState::Ground;
}

std::vector<int> OscNumbers(std::string_view xstrStream) {
    std::vector<int> intNumbers;
    for (const std::string& strSequence : EscapeSequences(xstrStream)) {
        if (strSequence.size() < 2 || strSequence[1] != ']') continue;
        char* strEnd = nullptr;
        long lngNumber = std::strtol(strSequence.c_str() + 2, &strEnd, 10);
        // No digits after the ] give -1, while ESC ] 2 ; x BEL gives 2.
        intNumbers.push_back(strEnd == strSequence.c_str() + 2 ? -1 : static_cast<int>(lngNumber));
    }
    return intNumbers;
}

}  // namespace e2e
