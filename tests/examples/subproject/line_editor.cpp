// LineEditor: reads pieces until no more come; at the end it prints on
// standard error why each read ended and the line the pieces of text made.
#include <cstdio>
#include <string>

#include "modCarryOn.h"

CLSCONSOLE_PROGRAM("LineEditor.Log");

namespace {

const char* Reason(modCarryOn::ReadResult xenmResult) {
    switch (xenmResult) {
        case modCarryOn::ReadResult::kText:
            return "text";
        case modCarryOn::ReadResult::kTab:
            return "tab";
        case modCarryOn::ReadResult::kCtrlC:
            return "ctrl-c";
        case modCarryOn::ReadResult::kStopped:
            return "stopped";
        case modCarryOn::ReadResult::kEndOfInput:
            return "end-of-input";
        case modCarryOn::ReadResult::kFailed:
            return "failed";
    }
    return "?";
}

}  // namespace

void modConsole::Main() {
    using namespace modCarryOn;
    Create();
    Initialize();
    Write(L"Type:", kCrLf);
    std::string strReads;
    std::wstring strLine;
    for (;;) {
        std::wstring strPiece;
        Read(strPiece);
        const ReadResult enmResult = LastRead();
        strReads += std::string(" ") + Reason(enmResult);
        if (enmResult == ReadResult::kText) strLine += strPiece;
        // No more text comes after these.
        if (enmResult == ReadResult::kEndOfInput || enmResult == ReadResult::kStopped ||
            enmResult == ReadResult::kFailed)
            break;
    }
    Release();
    std::fprintf(stderr, "\r\nReads:%s\r\nLine: %ls|\r\n", strReads.c_str(), strLine.c_str());
}
