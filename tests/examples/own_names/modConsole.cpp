// OwnNames: a program with namespaces backend and letter_case of its own,
// whose functions have the names and types of internals the library once
// defined at global namespace scope. Its own are called where it calls them,
// and the library's still run: its start turns Ctrl-Break into a control
// event, and its file lookup ignores letter case.
//
// Reads one piece from the file given after "<", writes it and the results
// of its own functions, then waits for Ctrl-Break.
#include <string>
#include <string_view>

#include "modCarryOn.h"

namespace backend {

bool g_started = false;

void Start() {
    g_started = true;
}

void End() {}

}  // namespace backend

namespace letter_case {

std::wstring UpperCased(std::string_view /*name*/) {
    return L"own";
}

bool SameIgnoringCase(std::string_view /*a*/, std::string_view /*b*/) {
    return false;
}

}  // namespace letter_case

CLSCONSOLE_PROGRAM("OwnNames.Log");

void modConsole::Main() {
    using namespace modCarryOn;
    backend::Start();
    backend::End();
    Create();
    Initialize();
    std::wstring strPiece;
    Read(strPiece);
    Write(L"Read: ", strPiece, kCrLf);
    Write(L"Own: ", backend::g_started ? L"started " : L"not started ",
          letter_case::UpperCased("name"),
          letter_case::SameIgnoringCase("a", "a") ? L" same" : L" differ", kCrLf);
    Write(L"Waiting for Ctrl-Break", kCrLf);
    while (!CtrlExit()) modDeclarations::Sleep(10);
    Release();
}
