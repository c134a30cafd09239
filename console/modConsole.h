// modConsole: the module of each console program. Every program defines its
// own Main and HandlerRoutine (programs/<name>/modConsole.cpp); the console
// class calls HandlerRoutine itself when it reads Ctrl-C as a character.
#pragma once

#include "modDeclarations.h"

namespace modConsole {

// The program's entry procedure; the process ends when it returns.
void Main();

// Control handler registered by clsConsole::Initialize. Called by the system
// on a thread of its own for each control event, and by ReadFromConsole on
// the main thread for Ctrl-C read as the character 3. Returns true.
modDeclarations::BOOL MOD_WINAPI HandlerRoutine(modDeclarations::DWORD xlngCtrlType);

}  // namespace modConsole
