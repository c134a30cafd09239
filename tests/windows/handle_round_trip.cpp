// Real handles through the Windows backend's 32-bit handle values, for the
// 32-bit and the 64-bit build: the console's output, standard input
// redirected from a file, a log file opened and read back, a standard handle
// set, and the pseudo-handles, whose values only sign extension keeps; a
// failed open's error through GetLastError.
// Started with standard input from a file that holds "typed text"; prints
// "ok <check>" or "FAILED <check>" per check and exits with the number of
// failures.
//
// modDeclarations.h comes before <windows.h>, whose macros carry the names of
// its constants; below they are the macros, of the same values, and kFailed
// is modDeclarations' INVALID_HANDLE_VALUE.
#include "modDeclarations.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <string>

#include "win32/handle_conversion.h"

namespace win32con = clsconsole::detail::win32con;
namespace md = modDeclarations;

namespace {

constexpr md::HANDLE kFailed = -1;
int g_failures = 0;

void Check(const char* name, bool passed) {
    std::printf("%s %s\n", passed ? "ok" : "FAILED", name);
    if (!passed) ++g_failures;
}

std::string ReadAll(md::HANDLE file) {
    std::string text;
    char buffer[256];
    md::DWORD count = 0;
    while (md::ReadFile(file, buffer, sizeof buffer, &count, nullptr) != 0 && count > 0)
        text.append(buffer, count);
    return text;
}

}  // namespace

int main() {
    const md::HANDLE out = md::GetStdHandle(STD_OUTPUT_HANDLE);
    md::DWORD mode = 0;
    Check("console", win32con::ToKernel(out) == ::GetStdHandle(STD_OUTPUT_HANDLE) &&
                         md::GetConsoleMode(out, &mode) != 0);

    const md::HANDLE in = md::GetStdHandle(STD_INPUT_HANDLE);
    Check("redirected input", win32con::ToKernel(in) == ::GetStdHandle(STD_INPUT_HANDLE) &&
                                  ReadAll(in) == "typed text");

    md::OFSTRUCT record{};
    const md::HFILE log = md::OpenFile("Round.Log", &record, OF_CREATE | OF_WRITE);
    const char line[] = "a line of the log\r\n";
    md::DWORD written = 0;
    const bool wrote = log != HFILE_ERROR &&
                       md::WriteFile(log, line, sizeof line - 1, &written, nullptr) != 0 &&
                       written == sizeof line - 1;
    const bool closed = log != HFILE_ERROR && md::CloseHandle(log) != 0;
    const md::HANDLE back = md::CreateFileA("Round.Log", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    const bool read = back != kFailed && ReadAll(back) == line;
    Check("log file", wrote && closed && read);

    Check("standard handle set", back != kFailed && md::SetStdHandle(STD_ERROR_HANDLE, back) != 0 &&
                                     ::GetStdHandle(STD_ERROR_HANDLE) == win32con::ToKernel(back) &&
                                     md::CloseHandle(back) != 0);

    Check("failed open", md::CreateFileA("missing\\none.txt", GENERIC_READ, 0, nullptr,
                                         OPEN_EXISTING, 0, 0) == kFailed &&
                             md::GetLastError() == ERROR_PATH_NOT_FOUND &&
                             win32con::ToKernel(kFailed) == INVALID_HANDLE_VALUE);

    // The current thread's pseudo-handle is -2 in every width; DuplicateHandle
    // takes it only as that value.
    const md::HANDLE thread = win32con::FromKernel(::GetCurrentThread());
    ::HANDLE duplicate = nullptr;
    Check("pseudo-handle", thread == -2 && win32con::ToKernel(thread) == ::GetCurrentThread() &&
                               ::DuplicateHandle(::GetCurrentProcess(), win32con::ToKernel(thread),
                                                 ::GetCurrentProcess(), &duplicate, 0, FALSE,
                                                 DUPLICATE_SAME_ACCESS) != FALSE &&
                               md::CloseHandle(win32con::FromKernel(duplicate)) != 0);
    std::printf("pointer %u bits\n", static_cast<unsigned>(sizeof(void*) * 8));
    return g_failures;
}
