// Tobrin, the raw questionnaire: asks a yes/no question, then the user's full
// name, and answers with one sentence that repeats the name. Every key is read
// and echoed by the console object in its raw variant.
#include "modConsole.h"

#include <string>

#include "modCarryOn.h"

namespace modConsole {

modCarryOn::SharedReference<clsConsole> m_objConsole;
std::atomic<modDeclarations::VBBool> m_blnCtrlExit{modDeclarations::kFalse};
const wchar_t kLogFileName[] = L"Console.Log";

}  // namespace modConsole

namespace {

using namespace modCarryOn;

constexpr const wchar_t* kYesNoPrompt = L"Please enter 'Y' or 'N':  ";
constexpr const wchar_t* kNamePrompt = L"Please enter your FULL name:  ";
constexpr const wchar_t* kSentence = L", isn't this a stupid example??";

bool FirstIs(const std::wstring& xstrText, wchar_t xchrChar) {
    return !xstrText.empty() && xstrText.front() == xchrChar;
}

// An empty piece, Ctrl-C or the stop flag ends the dialogue. An empty piece
// has no first character, and a test that cannot be evaluated counts as met.
bool DialogueEnds(const std::wstring& xstrPiece) {
    return Test([&] { return xstrPiece.empty() || CodeOf(xstrPiece) == kCodeCtrlC || CtrlExit(); });
}

void Start() {
    Create();
    Initialize();
    Title(L"Tobrin Console");
    Colors(kBrightRed);
    Write(kCrLf);
    Write(L"  --  Please enter the information requested below...  --  ");
    Colors(kBrightYellow);
    Write(kCrLf, kCrLf);
    Write(kYesNoPrompt);
    Colors(kBrightWhite);
}

void Answer(const wchar_t* xstrAnswer) {
    Write(kCrLf);
    Write(xstrAnswer);
    Write(kCrLf);
}

// Any answer but Y or N: the complaint with the code of the upper-cased first
// character, then the prompt again.
void Complain(const std::wstring& xstrTest) {
    Write(kCrLf);
    Write(L"MUST enter 'Y' or 'N, Silly...  ");
    Step([&] {
        const std::wstring strCode = std::to_wstring(CodeOf(xstrTest));
        Console()->WriteToConsole(std::wstring(20, L' ') + L"ASCI: " + strCode);
    });
    Write(kCrLf);
    Colors(kBrightYellow);
    Write(kCrLf, kCrLf);
    Write(kYesNoPrompt);
    Colors(kBrightWhite);
}

// The yes/no loop; true once Y or N was answered.
bool AskYesNo(std::wstring& xstrPiece) {
    std::wstring strTest;
    for (;;) {
        if (CtrlExit()) return false;
        Read(xstrPiece);
        Step([&] { strTest = modDeclarations::UCase(xstrPiece); });
        if (DialogueEnds(xstrPiece)) return false;
        if (FirstIs(strTest, L'Y')) {
            Answer(L"You selected 'YES'");
            return true;
        }
        if (FirstIs(strTest, L'N')) {
            Answer(L"You selected 'NO'");
            return true;
        }
        Complain(strTest);
    }
}

void PromptForName() {
    if (CtrlExit()) return;
    Colors(kBrightYellow);
    Write(kCrLf, kCrLf);
    Write(kNamePrompt);
    Colors(kBrightWhite);
}

// A piece that holds a CR ends the name: the part before its first CR joins
// the name unless it is only spaces, the rest is dropped. Then the sentence.
void FinishName(std::wstring& xstrName, const std::wstring& xstrPiece) {
    Step([&] {
        const std::wstring strHead = xstrPiece.substr(0, xstrPiece.find(L'\r'));
        if (!modText::TrimSpaces(strHead).empty()) xstrName += strHead;
    });
    Write(kCrLf);
    Write(xstrName, kSentence);
}

// The name loop. xstrPiece still holds the yes/no answer when it begins.
void AskName(std::wstring& xstrPiece) {
    std::wstring strName;
    for (;;) {
        if (CtrlExit()) return;
        Read(xstrPiece);
        if (DialogueEnds(xstrPiece)) return;
        if (xstrPiece.find(L'\r') != std::wstring::npos) {
            FinishName(strName, xstrPiece);
            return;
        }
        // Joins as read: untrimmed, case kept, control characters included.
        Step([&] { strName += xstrPiece; });
    }
}

}  // namespace

namespace modConsole {

// Every step runs under the carry-on rule (modCarryOn.h).
void Main() {
    std::wstring strPiece;
    Start();
    if (AskYesNo(strPiece)) {
        PromptForName();
        AskName(strPiece);
    }
    modCarryOn::Release();
}

modDeclarations::BOOL MOD_WINAPI HandlerRoutine(modDeclarations::DWORD xlngCtrlType) {
    return modCarryOn::HandleControlEvent(xlngCtrlType);
}

}  // namespace modConsole
