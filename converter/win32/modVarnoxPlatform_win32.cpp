// Win32 backend of modVarnoxPlatform: kernel32 and user32, ANSI forms.
//
// modVarnoxPlatform.h comes before <windows.h>: its MB_ constants carry the
// names of windows.h macros, which would otherwise rewrite them.
#include "modVarnoxPlatform.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vp = modVarnoxPlatform;

namespace {

std::vector<std::string> g_arguments;

// Where the options form's lines go: a standard handle that the parent gave
// (a redirection, or Wine's terminal), else the console of the parent
// process, else nowhere, and they are kept for one message box at the end.
struct OutputSink {
    bool ready = false;
    ::HANDLE out = nullptr;
    ::HANDLE err = nullptr;
    std::string kept;
};
OutputSink g_sink;

::HANDLE Native(vp::FileHandle file) {
    return reinterpret_cast<::HANDLE>(file);
}

// CreateFileA fails with INVALID_HANDLE_VALUE; 0 is treated as a failure too.
vp::FileHandle Ours(::HANDLE file) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return vp::kNoFile;
    return reinterpret_cast<vp::FileHandle>(file);
}

// The system's text for an error code, without the line break it ends with.
std::string Describe(::DWORD code) {
    char* buffer = nullptr;
    const ::DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? std::string(buffer, length) : "error " + std::to_string(code);
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A GUI program's standard handle is null unless its parent handed it one.
::HANDLE UsableStdHandle(::DWORD which) {
    const ::HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return ::GetFileType(handle) == FILE_TYPE_UNKNOWN ? nullptr : handle;
}

::HANDLE ParentConsole() {
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return nullptr;
    const ::HANDLE console =
        ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    return console == INVALID_HANDLE_VALUE ? nullptr : console;
}

void PrepareSink() {
    if (g_sink.ready) return;
    g_sink.ready = true;
    g_sink.out = UsableStdHandle(STD_OUTPUT_HANDLE);
    g_sink.err = UsableStdHandle(STD_ERROR_HANDLE);
    if (g_sink.out != nullptr && g_sink.err != nullptr) return;
    const ::HANDLE console = ParentConsole();
    if (g_sink.out == nullptr) g_sink.out = console;
    if (g_sink.err == nullptr) g_sink.err = console;
}

bool WriteAll(::HANDLE target, const std::string& text) {
    ::DWORD written = 0;
    return ::WriteFile(target, text.data(), static_cast<::DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

}  // namespace

namespace modVarnoxPlatform {

// FindFirstFileA would expand wildcards, so a path holding one names no file.
bool IsOrdinaryFile(const std::string& path) {
    if (path.find_first_of("*?") != std::string::npos) return false;
    ::WIN32_FIND_DATAA found;
    const ::HANDLE find = ::FindFirstFileA(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    ::FindClose(find);
    const ::DWORD notOrdinary =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
    return (found.dwFileAttributes & notOrdinary) == 0;
}

FileHandle OpenShared(const std::string& path) {
    return Ours(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle OpenForOptions(const std::string& path, bool forWriting, std::string& error) {
    const ::DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const ::DWORD code = ::GetLastError();
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "no such file"
                                                                             : Describe(code);
        return kNoFile;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = "is a directory";
        return kNoFile;
    }
    if (forWriting && (attributes & FILE_ATTRIBUTE_READONLY)) {
        error = "is read-only";
        return kNoFile;
    }
    const ::DWORD access = forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const FileHandle file =
        Ours(::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file == kNoFile) error = Describe(::GetLastError());
    return file;
}

// A read at an offset: the OVERLAPPED offset positions a synchronous handle.
int64_t ReadAt(FileHandle file, int64_t offset, uint8_t* buffer, int64_t count,
               std::string& error) {
    ::OVERLAPPED at{};
    at.Offset = static_cast<::DWORD>(offset);
    at.OffsetHigh = static_cast<::DWORD>(static_cast<uint64_t>(offset) >> 32);
    ::DWORD bytesRead = 0;
    const ::DWORD want = static_cast<::DWORD>(std::min<int64_t>(count, 1 << 30));
    if (!::ReadFile(Native(file), buffer, want, &bytesRead, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        error = Describe(::GetLastError());
        return -1;
    }
    return bytesRead;
}

FileHandle OpenExclusive(const std::string& path) {
    return Ours(::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A freshly opened file stands at offset 0.
int32_t ReadAtStart(FileHandle file, uint8_t* buffer, int32_t count) {
    ::DWORD bytesRead = 0;
    if (!::ReadFile(Native(file), buffer, static_cast<::DWORD>(count), &bytesRead, nullptr)) {
        return -1;
    }
    return static_cast<int32_t>(bytesRead);
}

int64_t FileLength(FileHandle file, std::string& error) {
    ::LARGE_INTEGER size;
    if (!::GetFileSizeEx(Native(file), &size)) {
        error = Describe(::GetLastError());
        return -1;
    }
    return size.QuadPart;
}

bool WriteAt(FileHandle file, int64_t offset, const uint8_t* data, int32_t count,
             std::string& error) {
    // INVALID_SET_FILE_POINTER is also a valid low half of a large position;
    // only the last error tells them apart.
    ::SetLastError(NO_ERROR);
    ::LONG high = static_cast<::LONG>(static_cast<uint64_t>(offset) >> 32);
    const ::DWORD position = ::SetFilePointer(
        Native(file), static_cast<::LONG>(static_cast<::DWORD>(offset)), &high, FILE_BEGIN);
    if (position == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) {
        error = Describe(::GetLastError());
        return false;
    }
    ::DWORD written = 0;
    if (!::WriteFile(Native(file), data, static_cast<::DWORD>(count), &written, nullptr)) {
        error = Describe(::GetLastError());
        return false;
    }
    if (written != static_cast<::DWORD>(count)) {
        error = Describe(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

void CloseFile(FileHandle file) {
    if (file != kNoFile) ::CloseHandle(Native(file));
}

// The program has no window, so the box has no owner.
void ShowMessage(const std::string& text, const std::string& title, uint32_t flags) {
    ::MessageBoxA(nullptr, text.c_str(), title.c_str(), flags);
}

// The tail is read from the process's own command line; the arguments are
// those the C runtime split it into.
void SetProcessArguments(int count, char** values) {
    g_arguments.assign(values + (count > 0 ? 1 : 0), values + count);
}

std::vector<std::string> ProcessArguments() {
    return g_arguments;
}

void WriteLine(const std::string& line, bool toError) {
    PrepareSink();
    const ::HANDLE target = toError ? g_sink.err : g_sink.out;
    if (target == nullptr || !WriteAll(target, line + "\r\n")) {
        g_sink.kept += (g_sink.kept.empty() ? "" : "\r\n") + line;
    }
}

void EndOutput(uint32_t flags) {
    if (g_sink.kept.empty()) return;
    ::MessageBoxA(nullptr, g_sink.kept.c_str(), "Varnox", MB_OK | flags);
    g_sink.kept.clear();
}

// The program's own name runs to the first space or tab outside double quotes,
// so a quoted name may hold blanks. The blanks that separate it from the tail
// belong to neither; whatever follows them is the tail, trailing spaces kept.
std::string CommandLineTail() {
    const char* line = ::GetCommandLineA();
    bool quoted = false;
    for (; *line != '\0' && (quoted || !IsBlank(*line)); ++line) {
        if (*line == '"') quoted = !quoted;
    }
    while (IsBlank(*line)) ++line;
    return line;
}

}  // namespace modVarnoxPlatform
