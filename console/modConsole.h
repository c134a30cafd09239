// modConsole: the module of a console program, and what the console class
// expects of it.
//
// A console program is its module modConsole linked with one variant of the
// console class (clsConsole::raw, ::stream or ::banner). The library holds the
// process's entry, main, which starts the platform layer, calls
// modConsole::Main and gives the console back when Main returns; the program
// defines, in namespace modConsole:
//
//   void Main();                    its entry procedure;
//   BOOL MOD_WINAPI HandlerRoutine(DWORD xlngCtrlType);
//                                   its control handler;
//   modCarryOn::SharedReference<clsConsole> m_objConsole;
//                                   the reference to its one console object;
//   std::atomic<VBBool> m_blnCtrlExit{kFalse};
//                                   the stop flag HandlerRoutine sets;
//   const wchar_t kLogFileName[] = L"Name.Log";
//                                   the file name of its diagnostic log, which
//                                   the class places beside the executable.
//
// The module variables are declared in modCarryOn.h, whose steps (Create,
// Initialize, Write, Read, Release, HandleControlEvent) are the way the
// toolkit's own programs write Main and HandlerRoutine. Its
// CLSCONSOLE_PROGRAM(L"Name.Log"); defines all but Main in one line.
#pragma once

#include "modDeclarations.h"

namespace modConsole {

// The program's entry procedure; the process ends when it returns.
void Main();

// Control handler registered by clsConsole::Initialize. Called by the system
// on a thread of its own for each control event, and by ReadFromConsole on
// the main thread for Ctrl-C read as the character 3. Returns true.
modDeclarations::BOOL MOD_WINAPI HandlerRoutine(modDeclarations::DWORD xlngCtrlType);

// The file name of the program's diagnostic log ("Console.Log").
extern const wchar_t kLogFileName[];

}  // namespace modConsole
