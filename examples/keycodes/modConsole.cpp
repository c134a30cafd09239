// modConsole.cpp: KeyCodes, which shows the code of every key typed, until
// Enter.
//
// A console program on the raw variant of clsConsole (clsConsole::raw): each
// piece that ReadFromConsole returns has been echoed already; the program
// writes the codes of its characters behind it. Enter ends the program, and
// so does a read that gives nothing (Ctrl-C, Tab, or input that is not a
// console). "/DEBUG" on the command line writes KeyCodes.Log beside the
// executable.
#include <string>

#include "modCarryOn.h"

// The module state, the log's name and the control handler.
CLSCONSOLE_PROGRAM("KeyCodes.Log");

namespace {

using namespace modCarryOn;

// " -> 97 98": the codes of the piece's characters.
std::wstring Codes(const std::wstring& xstrPiece) {
    std::wstring strCodes = L" ->";
    for (wchar_t chr : xstrPiece) strCodes += L" " + std::to_wstring(modText::CharCode(chr));
    return strCodes;
}

}  // namespace

void modConsole::Main() {
    Create();
    Initialize();
    Title(L"KeyCodes");
    Colors(kBrightYellow);
    Write(L"Type keys to see their codes; Enter ends.", kCrLf);
    Colors(kBrightWhite);
    std::wstring strPiece = L"?";
    while (!CtrlExit() && !strPiece.empty()) {
        strPiece.clear();
        Read(strPiece);
        if (strPiece == L"\r" || strPiece.empty()) break;
        Write(Codes(strPiece), kCrLf);
    }
    Write(L"Bye.");
    Release();
}
