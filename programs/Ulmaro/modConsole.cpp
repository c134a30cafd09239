// Ulmaro, the banner program: takes over the console, writes its banner and
// an empty line below it, and gives the console back.
#include "modConsole.h"

#include "modCarryOn.h"

namespace modConsole {

modCarryOn::SharedReference<clsConsole> m_objConsole;
std::atomic<modDeclarations::VBBool> m_blnCtrlExit{modDeclarations::kFalse};
const wchar_t kLogFileName[] = L"Ulmaro.Log";

// Every step runs under the carry-on rule (modCarryOn.h).
void Main() {
    using namespace modCarryOn;
    Create();
    Initialize();
    Write(L"Quimbly");
    Write(L"\r\n", L"\r\n");
    Release();
}

modDeclarations::BOOL MOD_WINAPI HandlerRoutine(modDeclarations::DWORD xlngCtrlType) {
    return modCarryOn::HandleControlEvent(xlngCtrlType);
}

}  // namespace modConsole
