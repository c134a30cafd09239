// Dravik, the stream questionnaire: asks for the user's full name, read from
// the keyboard or from a file named after "<", and answers with one sentence
// that repeats it. Each piece as read, the last piece and the whole name are
// logged in Dravik.Log.
#include "modConsole.h"

#include <string>

#include "modCarryOn.h"
#include "modDravik.h"

namespace modConsole {

modCarryOn::SharedReference<clsConsole> m_objConsole;
std::atomic<modDeclarations::VBBool> m_blnCtrlExit{modDeclarations::kFalse};
const wchar_t kLogFileName[] = L"Dravik.Log";

}  // namespace modConsole

namespace {

using namespace modCarryOn;

// Removes the first xchrChar from the text, again until none is left.
void RemoveEach(std::wstring& xstrText, wchar_t xchrChar) {
    for (size_t lngAt = xstrText.find(xchrChar); lngAt != std::wstring::npos;
         lngAt = xstrText.find(xchrChar)) {
        xstrText.erase(lngAt, 1);
    }
}

void Start() {
    Create();
    Initialize();
    Title(L"Dravik Console");
    Colors(kBrightRed);
    Write(kCrLf);
    Write(L"  --  Please enter the information requested below...  --  ");
    Write(kCrLf, kCrLf);
    if (CtrlExit()) return;
    Colors(kBrightYellow);
    Write(kCrLf, kCrLf);
    Write(L"Please enter your FULL name:  ");
    Colors(kBrightWhite);
}

// The piece that holds the CR completes the name: taken whole, without its
// line breaks. Then the sentence, with no line break after it.
void FinishName(std::wstring& xstrRtn, std::wstring& xstrAll) {
    Write(kCrLf);
    Step([&] { xstrRtn = modConsole::StripLineBreaks(xstrRtn); });
    Step([&] { xstrAll += xstrRtn; });
    Log(L"strRtn = *", xstrRtn, L"*");
    Log(L"strAll = *", xstrAll, L"*");
    Write(xstrAll, L", isn't this a stupid example??");
}

// The read loop: each piece joins the name until one holds a CR. An empty
// piece (end of input among them), Ctrl-C or the stop flag ends it.
void ReadName() {
    std::wstring strRtn;
    std::wstring strAll;
    for (;;) {
        if (CtrlExit()) return;
        Read(strRtn);
        Log(L"Original strRtn = *", strRtn, L"*");
        if (Test([&] { return strRtn.empty() || CodeOf(strRtn) == kCodeCtrlC || CtrlExit(); })) {
            return;
        }
        if (strRtn.find(L'\r') != std::wstring::npos) {
            FinishName(strRtn, strAll);
            return;
        }
        Step([&] { strAll += strRtn; });
    }
}

}  // namespace

namespace modConsole {

std::wstring StripLineBreaks(std::wstring& xstrText) {
    RemoveEach(xstrText, L'\r');
    RemoveEach(xstrText, L'\n');
    return xstrText;
}

// Every step runs under the carry-on rule (modCarryOn.h).
void Main() {
    Start();
    ReadName();
    modCarryOn::Release();
}

modDeclarations::BOOL MOD_WINAPI HandlerRoutine(modDeclarations::DWORD xlngCtrlType) {
    return modCarryOn::HandleControlEvent(xlngCtrlType);
}

}  // namespace modConsole
