// posix_probe: makes scripted calls of the console platform layer inside a
// terminal, for the tests that run it in a pseudo-terminal. It is a console
// program like the others (the real entry, the real backend).
//
// The command line is the script, one step per word, "name" or
// "name=argument"; arguments may hold \xNN escapes; words starting with '#'
// are skipped. Each step reports one line on the descriptor named by
// PROBE_REPORT_FD. "sync" reports and then waits for one byte on
// PROBE_CONTROL_FD; the "slow" handler routine waits for one on
// PROBE_ROUTINE_FD before it returns. "inmode" / "outmode" keep the first
// mode they read for "setin=saved" / "setout=saved", "gettitle" the title
// for "title=saved".
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "modConsole.h"

namespace {

namespace md = modDeclarations;

// Stays -1 until Main reads the environment, so Main has to set it before the first step runs.
int g_report = -1;
std::optional<md::DWORD> g_savedIn;  // the first mode read
std::optional<md::DWORD> g_savedOut;
std::string g_savedTitle;

// An unset variable gives -1, on which read and write fail at once instead of using some other
// open descriptor.
int EnvFd(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? -1 : std::atoi(value);
}

// Adds the newline first and sends the line with a single write, because handler routines report
// from another thread while Main may be reporting too. The result is dropped, as there is nowhere
// left to report a failure.
void Report(std::string line) {
    line += '\n';
    [[maybe_unused]] ssize_t ignored = ::write(g_report, line.data(), line.size());
}

// Blocks until the test sends a byte. It also returns at end of file or on an error, since the
// result is not looked at.
void WaitByte(const char* name) {
    char byte = 0;
    [[maybe_unused]] ssize_t ignored = ::read(EnvFd(name), &byte, 1);
}

// Takes exactly two hex digits after \x: for \x1b[m it appends byte 27, skips the four characters
// and copies "[m". An escape cut short by the end of the text is copied as it stands. As the
// script is split at spaces, an argument that needs a space has to write it as \x20.
std::string Unescape(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::string Hex(const char* bytes, size_t count) {
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        // Without the cast, a byte of 0x80 in a signed char would be widened to ffffff80 and cut
        // to "ff". The buffer holds two digits and the NUL.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(bytes[i]));
        hex += digits;
    }
    return hex;
}

md::HANDLE In() {
    return md::GetStdHandle(md::STD_INPUT_HANDLE);
}
md::HANDLE Out() {
    return md::GetStdHandle(md::STD_OUTPUT_HANDLE);
}

// Gives a size event as "W80x25" and a key as virtual key code and character code, so Alt+A with
// key 65 and character 97 becomes "K65/97+alt". A record of any type but the size event is read as
// a key.
std::string Describe(const md::INPUT_RECORD& record) {
    if (record.EventType == md::WINDOW_BUFFER_SIZE_EVENT) {
        const md::COORD& size = record.Event.WindowBufferSizeEvent.dwSize;
        return "W" + std::to_string(size.X) + "x" + std::to_string(size.Y);
    }
    const md::KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    const bool alt = (key.dwControlKeyState & 0x0002) != 0;  // LEFT_ALT_PRESSED
    return "K" + std::to_string(key.wVirtualKeyCode) + "/" +
           std::to_string(static_cast<unsigned char>(key.uChar.AsciiChar)) + (alt ? "+alt" : "");
}

void ReportEvent(md::DWORD type, const char* routine) {
    // On Linux the main thread's id equals the process id, so this tells whether the routine runs
    // on Main's thread or on another.
    bool onMain = ::syscall(SYS_gettid) == ::getpid();
    Report("event " + std::to_string(type) + " " + routine + (onMain ? " main" : " other"));
}

md::BOOL RoutineTrue(md::DWORD type) {
    ReportEvent(type, "true");
    return 1;
}
md::BOOL RoutineFalse(md::DWORD type) {
    ReportEvent(type, "false");
    return 0;
}
md::BOOL RoutineSlow(md::DWORD type) {
    ReportEvent(type, "slow");
    WaitByte("PROBE_ROUTINE_FD");
    Report("routine slow returns");
    return 1;
}
// The routine of the callhandler step.
md::BOOL RoutineCalled(md::DWORD type) {
    Report("routine called " + std::to_string(type));
    return 1;
}

void ReportMode(const char* name, md::HANDLE handle, std::optional<md::DWORD>& saved) {
    md::DWORD mode = 0;
    md::BOOL ok = md::GetConsoleMode(handle, &mode);
    // Only the first call fills `saved`. A later "inmode", made after "setin" has changed the
    // mode, reports the new mode but keeps the old one for restoring.
    if (!saved) saved = mode;
    Report(std::string(name) + " " + std::to_string(ok) + " " + std::to_string(mode));
}

void SetMode(const char* name, md::HANDLE handle, const std::string& argument,
             std::optional<md::DWORD> saved) {
    // "saved" without an earlier "inmode" or "outmode" sets mode 0. Otherwise the argument is a
    // decimal number, and stoul throws if it is not.
    md::DWORD mode =
        argument == "saved" ? saved.value_or(0) : static_cast<md::DWORD>(std::stoul(argument));
    Report(std::string(name) + " " + std::to_string(md::SetConsoleMode(handle, mode)));
}

void Read(const char* name, const std::string& argument, bool console) {
    // The extra byte keeps the buffer from being empty for "read=0". It is not offered to the
    // call, as `room` leaves it out.
    std::vector<char> buffer(std::stoul(argument) + 1);
    md::DWORD count = 0;
    auto room = static_cast<md::DWORD>(buffer.size() - 1);
    md::BOOL ok = console ? md::ReadConsoleA(In(), buffer.data(), room, &count, nullptr)
                          : md::ReadFile(In(), buffer.data(), room, &count, nullptr);
    // The bytes are given in hex so that control characters cannot break the line: Ctrl-C read as
    // a character gives "read 1 1 03". A read that ends without characters gives "read 1 0 " with
    // nothing after the last space.
    Report(std::string(name) + " " + std::to_string(ok) + " " + std::to_string(count) + " " +
           Hex(buffer.data(), count));
}

void Write(const char* name, const std::string& argument, bool console) {
    // The size passed and the count reported are in bytes after unescaping, so "write=\x1b[m" asks
    // for 3 bytes and not 6.
    std::string bytes = Unescape(argument);
    md::DWORD count = 0;
    auto size = static_cast<md::DWORD>(bytes.size());
    md::BOOL ok = console ? md::WriteConsoleA(Out(), bytes.data(), size, &count, nullptr)
                          : md::WriteFile(Out(), bytes.data(), size, &count, nullptr);
    Report(std::string(name) + " " + std::to_string(ok) + " " + std::to_string(count));
}

md::DWORD Count() {
    md::DWORD count = 0;
    md::GetNumberOfConsoleInputEvents(In(), &count);
    return count;
}

// Shows up to 64 waiting events in order. Peeking leaves them in the queue, so a later "read" or
// "count" step still finds them.
void Peek() {
    md::INPUT_RECORD records[64];
    md::DWORD count = 0;
    md::BOOL ok = md::PeekConsoleInputA(In(), records, 64, &count);
    std::string line = "peek " + std::to_string(ok) + " " + std::to_string(count);
    for (md::DWORD i = 0; i < count; ++i) line += " " + Describe(records[i]);
    Report(line);
}

void Cursor(const std::string& argument) {
    size_t comma = argument.find(',');
    // The part before the comma is the cursor's size and the part behind it its visibility:
    // "100,0" asks for size 100, hidden.
    md::CONSOLE_CURSOR_INFO info{static_cast<md::DWORD>(std::stoul(argument.substr(0, comma))),
                                 std::stoi(argument.substr(comma + 1))};
    Report("cursor " + std::to_string(md::SetConsoleCursorInfo(Out(), &info)));
}

void GetCursor() {
    md::CONSOLE_CURSOR_INFO info{};
    md::BOOL ok = md::GetConsoleCursorInfo(Out(), &info);
    Report("getcursor " + std::to_string(ok) + " " + std::to_string(info.dwSize) + " " +
           std::to_string(info.bVisible));
}

void Info() {
    md::CONSOLE_SCREEN_BUFFER_INFO info{};
    md::BOOL ok = md::GetConsoleScreenBufferInfo(Out(), &info);
    Report("info " + std::to_string(ok) + " " + std::to_string(info.dwSize.X) + " " +
           std::to_string(info.dwSize.Y) + " " + std::to_string(info.wAttributes));
}

void GetTitle() {
    char title[256];
    md::DWORD count = md::GetConsoleTitleA(title, sizeof title);
    // Unlike the modes, where the first is kept, each "gettitle" replaces the saved title. Its
    // length comes from the count and not from a search for the NUL.
    g_savedTitle.assign(title, count);
    Report("gettitle " + std::to_string(count) + " " + g_savedTitle);
}

// The title into a buffer of `size` bytes: "fit" is the title's length and
// its NUL, "short" one byte less, else a number. The buffer is exactly that
// size on the heap, so that AddressSanitizer sees a write past its end; a
// second call writes into one with a guard byte behind the size it is given.
void TitleBuffer(const std::string& argument) {
    std::vector<char> whole(4096);
    // Measures the title with ample room first, since "fit" and "short" depend on its length. For
    // the title "T" the length is 1, so "fit" gives 2 bytes and "short" gives 1.
    md::DWORD length = md::GetConsoleTitleA(whole.data(), static_cast<md::DWORD>(whole.size()));
    md::DWORD size = argument == "fit"     ? length + 1
                     : argument == "short" ? length
                                           : static_cast<md::DWORD>(std::stoul(argument));
    std::unique_ptr<char[]> exact(new char[size]);
    md::DWORD count = md::GetConsoleTitleA(exact.get(), size);
    // One byte longer than the size passed on. The last 'G' must survive the second call, which
    // shows an overrun even in a build without AddressSanitizer.
    std::vector<char> guarded(size + 1, 'G');
    md::DWORD again = md::GetConsoleTitleA(guarded.data(), size);
    // Compares first, so that exact[count] is read only when it lies inside the buffer. The min
    // below guards the copy in the same way.
    bool terminated = count < size && exact[count] == '\0';
    Report("titlebuffer " + std::to_string(count) + " " + std::to_string(again) +
           (guarded[size] == 'G' ? " guard" : " overrun") + (terminated ? " nul " : " no-nul ") +
           std::string(exact.get(), std::min(count, size)));
}

void SetTitle(const std::string& argument) {
    // A saved title is used byte for byte. Unescaping it would change a title that itself contains
    // a backslash followed by x.
    std::string title = argument == "saved" ? g_savedTitle : Unescape(argument);
    Report("title " + std::to_string(md::SetConsoleTitleA(title.c_str())));
}

// Each step adds one more routine, and the newest is asked first: after "handler=1" and
// "handler=0", RoutineFalse runs before RoutineTrue. An argument other than "1" and "slow"
// installs RoutineFalse.
void Handler(const std::string& argument) {
    md::PHANDLER_ROUTINE routine = argument == "1"      ? RoutineTrue
                                   : argument == "slow" ? RoutineSlow
                                                        : RoutineFalse;
    Report("handler " + std::to_string(md::SetConsoleCtrlHandler(routine, 1)));
}

// "throw" leaves through Run and Main, neither of which catches it. A word other than "throw" and
// "abort", such as "segv", goes on to the write into the protected page; volatile keeps the
// compiler from dropping that write.
void Crash(const std::string& how) {
    if (how == "throw") throw std::runtime_error("escaped from Main");
    if (how == "abort") std::abort();
    // A page that may not be touched: a real fault, not undefined behaviour.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

// SetConsoleMode on a handle of /dev/null ("null"), on one already closed
// ("closed"), or on standard input once the descriptors that the backend
// keeps for its terminal have been closed behind its back ("lost"), and the
// error it left for GetLastError.
void ModeOf(const std::string& which) {
    md::HANDLE handle = In();
    if (which != "lost") {
        handle = md::CreateFileA("/dev/null", md::GENERIC_READ, 0, nullptr, md::OPEN_EXISTING,
                                 md::FILE_ATTRIBUTE_NORMAL, 0);
        if (which == "closed") md::CloseHandle(handle);
    } else {
        for (int fd = 3; fd < 256; ++fd) {
            if (::isatty(fd) != 0) ::close(fd);
        }
    }
    md::BOOL result = md::SetConsoleMode(handle, 0);
    Report("modeof " + std::to_string(result) + " " + std::to_string(md::GetLastError()));
}

using Step = std::function<void(const std::string&)>;

const std::map<std::string, Step>& Steps() {
    static const std::map<std::string, Step> steps = {
        {"inmode", [](const std::string&) { ReportMode("inmode", In(), g_savedIn); }},
        {"outmode", [](const std::string&) { ReportMode("outmode", Out(), g_savedOut); }},
        {"setin", [](const std::string& a) { SetMode("setin", In(), a, g_savedIn); }},
        {"setout", [](const std::string& a) { SetMode("setout", Out(), a, g_savedOut); }},
        {"attr",
         [](const std::string& a) {
             auto attribute = static_cast<md::WORD>(std::stoul(a));
             Report("attr " + std::to_string(md::SetConsoleTextAttribute(Out(), attribute)));
         }},
        {"info", [](const std::string&) { Info(); }},
        {"cursor", Cursor},
        {"getcursor", [](const std::string&) { GetCursor(); }},
        {"title", SetTitle},
        {"gettitle", [](const std::string&) { GetTitle(); }},
        {"titlebuffer", TitleBuffer},
        {"write", [](const std::string& a) { Write("write", a, false); }},
        {"wcon", [](const std::string& a) { Write("wcon", a, true); }},
        {"read", [](const std::string& a) { Read("read", a, true); }},
        {"readfile", [](const std::string& a) { Read("readfile", a, false); }},
        {"count", [](const std::string&) { Report("count " + std::to_string(Count())); }},
        {"waitcount",
         [](const std::string& a) {
             while (Count() < std::stoul(a)) md::Sleep(5);
             Report("waited " + std::to_string(Count()));
         }},
        {"peek", [](const std::string&) { Peek(); }},
        // sleep=MS: Sleep; reports whether it took the whole time.
        {"sleep",
         [](const std::string& a) {
             const auto start = std::chrono::steady_clock::now();
             const auto milliseconds = static_cast<md::DWORD>(std::stoul(a));
             md::Sleep(milliseconds);
             const bool whole = std::chrono::steady_clock::now() - start >=
                                std::chrono::milliseconds(milliseconds);
             Report(std::string("slept ") + (whole ? "whole" : "short"));
         }},
        // wait=MS (wait=-1: without end): WaitForSingleObject on standard input.
        {"wait",
         [](const std::string& a) {
             auto milliseconds = static_cast<md::DWORD>(std::stol(a));
             Report("wait " + std::to_string(md::WaitForSingleObject(In(), milliseconds)));
         }},
        {"sync",
         [](const std::string&) {
             Report("sync");
             WaitByte("PROBE_CONTROL_FD");
         }},
        {"handler", Handler},
        {"tail", [](const std::string&) { Report("tail " + md::GetCommandTail()); }},
        {"modeof", ModeOf},
        // ctrlc=1 ignores Ctrl-C, ctrlc=0 takes it back: SetConsoleCtrlHandler(NULL, ...).
        {"ctrlc",
         [](const std::string& a) {
             Report("ctrlc " + std::to_string(md::SetConsoleCtrlHandler(nullptr, std::stoi(a))));
         }},
        // The console class's own call of its routine for the character 3.
        {"callhandler",
         [](const std::string&) {
             Report("callhandler " +
                    std::to_string(md::CallCtrlHandler(RoutineCalled, md::CTRL_C_EVENT)));
         }},
        {"lasterror",
         [](const std::string&) { Report("lasterror " + std::to_string(md::GetLastError())); }},
        {"crash", Crash},
        {"ignore",
         [](const std::string& a) {
             Report("ignore " + std::to_string(std::signal(std::stoi(a), SIG_IGN) != SIG_ERR));
         }},
    };
    return steps;
}

void Run(const std::string& word) {
    if (word.empty() || word[0] == '#') return;
    // Splits at the first '=' only, so an argument may itself contain one. Without any '=', the
    // whole word is the name and the argument is empty.
    size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    std::string argument = equals == std::string::npos ? "" : word.substr(equals + 1);
    auto step = Steps().find(name);
    if (step == Steps().end()) {
        // A misspelt step shows up as a report line of its own, and the script goes on with the
        // next word.
        Report("unknown " + word);
        return;
    }
    step->second(argument);
}

}  // namespace

namespace modConsole {

void Main() {
    // Must come before the first step, because Report writes to this descriptor.
    g_report = EnvFd("PROBE_REPORT_FD");
    std::string script = modDeclarations::GetCommandTail();
    size_t start = 0;
    // For "setin=0 sync", 12 characters long, the words are cut at 0 to 7 and 8 to 12; `start` is
    // then 13 and the loop ends. An empty script or two spaces in a row give an empty word, which
    // Run skips.
    while (start <= script.size()) {
        size_t end = script.find(' ', start);
        if (end == std::string::npos) end = script.size();
        Run(script.substr(start, end - start));
        start = end + 1;
    }
    // Sent only if the script ran to its end; a "crash" step or an exception from a step leaves it
    // out.
    Report("done");
}

// Handles an event without a report line. The "handler" step installs the routines above and not
// this one.
modDeclarations::BOOL MOD_WINAPI HandlerRoutine(modDeclarations::DWORD) {
    return 1;
}

}  // namespace modConsole
