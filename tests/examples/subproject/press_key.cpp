// PressKey: reads one key and shows its code.
#include <string>

#include "modCarryOn.h"

CLSCONSOLE_PROGRAM("PressKey.Log");

void modConsole::Main() {
    using namespace modCarryOn;
    Create();
    Initialize();
    Write(L"Press a key.", kCrLf);
    std::wstring strKey;
    Read(strKey);
    if (LastRead() == ReadResult::kText) Write(L"Its code: ", std::to_wstring(CodeOf(strKey)));
    Release();
}
