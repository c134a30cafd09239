// modCarryOn: what the programs' modules share: their module state, the
// carry-on rule of Main and its steps, the console colours, the control
// handler's work, and CLSCONSOLE_PROGRAM, which defines a program's module
// state and handler in one line.
//
// The carry-on rule: a step of Main that fails is skipped and Main goes on
// with the next one; a value that the failed step would have assigned keeps
// its content; a test whose evaluation fails counts as met. A step fails when
// an operation of the console object fails, and when it calls through the
// module's reference after that has been cleared.
//
// The module's reference m_objConsole is a shared-ownership reference whose
// take and clear are atomic with respect to each other. Every step takes a
// reference of its own and holds it for the whole call, so the object is
// destroyed (and restores the console) on whichever thread drops the last one.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "clsConsole.h"
#include "modConsole.h"
#include "modText.h"

namespace modCarryOn {

// A shared-ownership reference whose take (load) and clear (store, exchange)
// are atomic with respect to each other. A mutex guards it rather than
// std::atomic<std::shared_ptr>, whose libstdc++ 12 form gives its internal
// lock back with a relaxed operation: the pointer a load copies is then not
// ordered before the next write. The object that a store or exchange lets go
// is released after the lock is given back, so a destructor never runs under
// it.
template <class T>
class SharedReference {
  public:
    std::shared_ptr<T> load() const {
        std::lock_guard objLock(m_mtxGuard);
        return m_objTarget;
    }
    std::shared_ptr<T> exchange(std::shared_ptr<T> xobjTarget) {
        std::lock_guard objLock(m_mtxGuard);
        m_objTarget.swap(xobjTarget);
        return xobjTarget;
    }
    void store(std::shared_ptr<T> xobjTarget) { exchange(std::move(xobjTarget)); }

  private:
    mutable std::mutex m_mtxGuard;
    std::shared_ptr<T> m_objTarget;
};

}  // namespace modCarryOn

namespace modConsole {

// Defined in each program's modConsole.cpp, as is kLogFileName, which
// modConsole.h declares (so that the program's definition of it has external
// linkage even where only this header is included).
// The program's one console object: filled once by Main, cleared by the end of
// Main or by HandlerRoutine.
extern modCarryOn::SharedReference<clsConsole> m_objConsole;
// The stop flag: set by HandlerRoutine, never cleared.
extern std::atomic<modDeclarations::VBBool> m_blnCtrlExit;

}  // namespace modConsole

namespace modCarryOn {

// The sixteen console colours, the text attributes that Colors takes: the
// eight colours (FOREGROUND_BLUE 1, GREEN 2, RED 4 and their sums), then the
// same with FOREGROUND_INTENSITY (8). A background is one of them times 16:
// Colors(kBlue * 16 + kBrightWhite).
inline constexpr int32_t kBlack = 0;
inline constexpr int32_t kBlue = 1;
inline constexpr int32_t kGreen = 2;
inline constexpr int32_t kCyan = 3;
inline constexpr int32_t kRed = 4;
inline constexpr int32_t kMagenta = 5;
inline constexpr int32_t kYellow = 6;       // shown as brown or dark yellow
inline constexpr int32_t kWhite = 7;        // shown as light grey
inline constexpr int32_t kBrightBlack = 8;  // shown as dark grey
inline constexpr int32_t kBrightBlue = 9;
inline constexpr int32_t kBrightGreen = 10;
inline constexpr int32_t kBrightCyan = 11;
inline constexpr int32_t kBrightRed = 12;
inline constexpr int32_t kBrightMagenta = 13;
inline constexpr int32_t kBrightYellow = 14;
using modText::kBrightWhite;

// The code of Ctrl-C as a piece's first character, and a line break.
using modText::kCodeCtrlC;
inline constexpr const wchar_t* kCrLf = L"\r\n";

// A step of Main that cannot be carried out.
struct StepFailed : std::exception {
    const char* what() const noexcept override { return "step failed"; }
};

// Runs one step of Main; a step that fails is skipped.
template <class F>
void Step(F&& xfnStep) noexcept {
    try {
        xfnStep();
    } catch (...) {
        // Skipped: Main goes on with its next step.
    }
}

// Evaluates one test of Main; a test whose evaluation fails counts as met.
template <class F>
bool Test(F&& xfnTest) noexcept {
    try {
        return xfnTest();
    } catch (...) {
        return true;
    }
}

// A reference of the caller's own to the console object; fails once the
// module's reference has been cleared. Use it for one whole call.
inline std::shared_ptr<clsConsole> Console() {
    std::shared_ptr<clsConsole> objConsole = modConsole::m_objConsole.load();
    if (!objConsole) throw StepFailed();
    return objConsole;
}

// The code of the first character; an empty text has none, and fails.
inline int32_t CodeOf(const std::wstring& xstrText) {
    if (xstrText.empty()) throw StepFailed();
    return modText::CharCode(xstrText.front());
}

// Main counts the stop flag as set only when it holds true (-1).
inline bool CtrlExit() noexcept {
    return modConsole::m_blnCtrlExit.load() == modDeclarations::kTrue;
}

// --- Steps of Main, each under the carry-on rule ------------------------------

inline void Create() noexcept {
    Step([] { modConsole::m_objConsole.store(std::make_shared<clsConsole>()); });
}

// Initialize with the upper-cased command-line tail.
inline void Initialize() noexcept {
    Step([] {
        namespace md = modDeclarations;
        Console()->Initialize(md::UCase(md::AnsiToWide(md::GetCommandTail())));
    });
}

inline void Title(const wchar_t* xstrTitle) noexcept {
    Step([&] { Console()->Title(xstrTitle); });
}

inline void Colors(int32_t xlngColors) noexcept {
    Step([&] { Console()->Colors(xlngColors); });
}

// Writes the parts, joined into one text, in one call.
template <class... T>
void Write(const T&... xstrParts) noexcept {
    Step([&] {
        std::wstring strText;
        (strText += ... += xstrParts);
        Console()->WriteToConsole(strText);
    });
}

// Logs the parts, joined into one line.
template <class... T>
void Log(const T&... xstrParts) noexcept {
    Step([&] {
        std::wstring strLine;
        (strLine += ... += xstrParts);
        Console()->WriteToDiskFile(strLine);
    });
}

// Why the last Read gave what it gave; main thread only, as Read.
inline ReadResult m_enmLastRead = ReadResult::kText;

// Reads one piece into xstrPiece; a read that fails leaves it as it was.
// LastRead then says why: the console object's reason, or kStopped when the
// module's reference was cleared by the control handler (the stop flag set),
// kFailed when the read could not be made at all.
// (A template, since Ulmaro's console class cannot read.)
template <class C = clsConsole>
void Read(std::wstring& xstrPiece) noexcept {
    m_enmLastRead = ReadResult::kFailed;
    Step([&] {
        const std::shared_ptr<C> objConsole = modConsole::m_objConsole.load();
        if (!objConsole) {
            if (CtrlExit()) m_enmLastRead = ReadResult::kStopped;
            throw StepFailed();
        }
        xstrPiece = objConsole->ReadFromConsole();
        m_enmLastRead = objConsole->LastRead();
    });
}

// Why the last Read gave what it gave: kText (a piece), kTab, kCtrlC,
// kStopped, kEndOfInput or kFailed (see ReadResult in clsConsole.h). A loop
// of Reads ends on kEndOfInput, kStopped and kFailed: no more text comes.
inline ReadResult LastRead() noexcept {
    return m_enmLastRead;
}

// Clears the module's reference. When it was the last one, the object is
// destroyed here and restores the console.
inline void Release() noexcept {
    std::shared_ptr<clsConsole> objLast = modConsole::m_objConsole.exchange(nullptr);
    objLast.reset();
}

// --- The control handler -----------------------------------------------------

inline const wchar_t* ExitTypeText(modDeclarations::DWORD xlngCtrlType) noexcept {
    switch (xlngCtrlType) {
        case modDeclarations::CTRL_C_EVENT:
            return L"Hit Ctrl-C keys.";
        case modDeclarations::CTRL_BREAK_EVENT:
            return L"Hit Ctrl-Break keys.";
        default:
            return L"Unknown control event.";
    }
}

// The work of every program's HandlerRoutine: sets the stop flags, logs the
// event and clears the module's reference; returns true. Nothing escapes it,
// since the system calls it.
inline modDeclarations::BOOL HandleControlEvent(modDeclarations::DWORD xlngCtrlType) noexcept {
    modConsole::m_blnCtrlExit.store(modDeclarations::kTrue);
    std::shared_ptr<clsConsole> objConsole = modConsole::m_objConsole.load();
    if (objConsole) {
        Step([&] { objConsole->ExitNow(modDeclarations::kTrue); });
        Step([&] { objConsole->WriteToDiskFile(L"....Set m_blnExitNow = True...."); });
        Step([&] {
            objConsole->WriteToDiskFile(std::wstring(L"Exit type: ") + ExitTypeText(xlngCtrlType));
        });
        modConsole::m_objConsole.store(nullptr);
    }
    objConsole.reset();
    return modDeclarations::kTrue;
}

}  // namespace modCarryOn

// CLSCONSOLE_PROGRAM("Name.Log"); outside any namespace defines, in one line,
// what a program's module must hold besides Main (modConsole.h): the module
// variables m_objConsole and m_blnCtrlExit, kLogFileName (the argument, a
// narrow or wide string literal) and HandlerRoutine doing
// HandleControlEvent's work. The program then defines modConsole::Main alone.
// A program with a control handler of its own defines the four itself.
#define CLSCONSOLE_PROGRAM(xstrLogFileName)                                                \
    namespace modConsole {                                                                 \
    modCarryOn::SharedReference<clsConsole> m_objConsole;                                  \
    std::atomic<modDeclarations::VBBool> m_blnCtrlExit{modDeclarations::kFalse};           \
    modDeclarations::BOOL MOD_WINAPI HandlerRoutine(modDeclarations::DWORD xlngCtrlType) { \
        return modCarryOn::HandleControlEvent(xlngCtrlType);                               \
    }                                                                                      \
    }                                                                                      \
    const wchar_t modConsole::kLogFileName[] = L"" xstrLogFileName
