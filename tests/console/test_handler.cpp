// The control handler of the class tests: notes each call in the fake's trace.
#include <string>

#include "fake_platform.h"
#include "modConsole.h"

namespace modConsole {

modDeclarations::BOOL MOD_WINAPI HandlerRoutine(modDeclarations::DWORD ctrlType) {
    fake::Note("HandlerRoutine(" + std::to_string(ctrlType) + ")");
    return modDeclarations::kTrue;
}

}  // namespace modConsole
