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

using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;

std::vector<std::string> g_arguments;

// Where the options form's lines go: a standard handle that the parent gave
// (a redirection, or Wine's terminal), else the console of the parent
// process, else nowhere, and they are kept for one message box at the end.
struct OutputSink {
    bool ready = false;
    ::HANDLE out = nullptr;
    ::HANDLE err = nullptr;
    std::string kept;
    bool failed = false;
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

// The name of the last component as the directory holds it.
std::string FoundName(const std::string& path) {
    if (path.find_first_of("*?") != std::string::npos) return path;
    ::WIN32_FIND_DATAA found;
    const ::HANDLE find = ::FindFirstFileA(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return path;
    ::FindClose(find);
    const size_t slash = path.find_last_of("\\/:");
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
           found.cFileName;
}

Status OpenForOptions(const std::string& path, bool forWriting, FileHandle& file) {
    file = kNoFile;
    const ::DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const ::DWORD code = ::GetLastError();
        return Failure(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                           ? "no such file"
                           : Describe(code));
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Failure("is a directory");
    if (forWriting && (attributes & FILE_ATTRIBUTE_READONLY)) return Failure("is read-only");
    const ::DWORD access = forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    file = Ours(::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file == kNoFile ? Failure(Describe(::GetLastError())) : Success();
}

namespace {

// The volume and the file index of an existing file, opened for nothing but
// its attributes.
bool FileIdentity(const std::string& path, ::BY_HANDLE_FILE_INFORMATION& info) {
    const ::HANDLE file =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool found = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    return found;
}

}  // namespace

Status SameFile(const std::string& path, const std::string& other, bool& same) {
    same = false;
    ::BY_HANDLE_FILE_INFORMATION first;
    ::BY_HANDLE_FILE_INFORMATION second;
    if (!FileIdentity(path, first)) return Failure(Describe(::GetLastError()));
    if (!FileIdentity(other, second)) {
        const ::DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Success();
        return Failure("cannot look at " + other + ": " + Describe(code));
    }
    same = first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
    return Success();
}

bool IsReadOnlyFile(const std::string& path) {
    const ::DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

Status CreateTemporary(const std::string& path, FileHandle& file, std::string& temporary) {
    file = kNoFile;
    const size_t slash = path.find_last_of("\\/:");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    char name[MAX_PATH];
    if (::GetTempFileNameA(folder.c_str(), "vnx", 0, name) == 0)
        return Failure(Describe(::GetLastError()));
    temporary = name;
    file = Ours(::CreateFileA(name, GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                              nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file == kNoFile) {
        const ::DWORD code = ::GetLastError();
        ::DeleteFileA(name);
        return Failure(Describe(code));
    }
    return Success();
}

Status CommitTemporary(FileHandle, const FileTimes* times, FileHandle& file,
                       const std::string& temporary, const std::string& path) {
    if (times != nullptr) {
        const Status status = SetTimes(file, *times);
        if (!status.Ok()) return status;
    }
    if (!::FlushFileBuffers(Native(file))) return Failure(Describe(::GetLastError()));
    ::CloseHandle(Native(file));
    file = kNoFile;
    if (!::MoveFileExA(temporary.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Failure(Describe(::GetLastError()));
    return Success();
}

Status CopyBytes(FileHandle from, FileHandle to, int64_t length, int64_t& copied) {
    copied = 0;
    std::vector<uint8_t> piece(1 << 20);
    while (copied < length) {
        int64_t read = 0;
        Status status =
            ReadAt(from, copied, piece.data(), std::min<int64_t>(length - copied, 1 << 20), read);
        if (!status.Ok()) return status;
        if (read == 0) break;  // the source ended early
        status = WriteAt(to, copied, piece.data(), read);
        if (!status.Ok()) return status;
        copied += read;
    }
    return Success();
}

void DiscardTemporary(FileHandle& file, const std::string& temporary) {
    CloseFile(file);
    file = kNoFile;
    ::DeleteFileA(temporary.c_str());
}

// A read at an offset: the OVERLAPPED offset positions a synchronous handle.
Status ReadAt(FileHandle file, int64_t offset, uint8_t* buffer, int64_t count, int64_t& read) {
    ::OVERLAPPED at{};
    at.Offset = static_cast<::DWORD>(offset);
    at.OffsetHigh = static_cast<::DWORD>(static_cast<uint64_t>(offset) >> 32);
    ::DWORD bytesRead = 0;
    const ::DWORD want = static_cast<::DWORD>(std::min<int64_t>(count, 1 << 30));
    read = 0;
    if (!::ReadFile(Native(file), buffer, want, &bytesRead, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return Success();
        return Failure(Describe(::GetLastError()));
    }
    read = bytesRead;
    return Success();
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

Status FileLength(FileHandle file, int64_t& length) {
    ::LARGE_INTEGER size;
    if (!::GetFileSizeEx(Native(file), &size)) return Failure(Describe(::GetLastError()));
    length = size.QuadPart;
    return Success();
}

// Writes at an offset through OVERLAPPED, in pieces of at most 1 GiB.
Status WriteAt(FileHandle file, int64_t offset, const uint8_t* data, int64_t count) {
    while (count > 0) {
        ::OVERLAPPED at{};
        at.Offset = static_cast<::DWORD>(offset);
        at.OffsetHigh = static_cast<::DWORD>(static_cast<uint64_t>(offset) >> 32);
        const ::DWORD want = static_cast<::DWORD>(std::min<int64_t>(count, 1 << 30));
        ::DWORD written = 0;
        if (!::WriteFile(Native(file), data, want, &written, &at))
            return Failure(Describe(::GetLastError()));
        if (written == 0) return Failure(Describe(ERROR_WRITE_FAULT));
        data += written;
        offset += written;
        count -= written;
    }
    return Success();
}

Status SetLength(FileHandle file, int64_t length) {
    ::LARGE_INTEGER position;
    position.QuadPart = length;
    if (!::SetFilePointerEx(Native(file), position, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(Native(file)))
        return Failure(Describe(::GetLastError()));
    return Success();
}

// FILETIME values: 100-nanosecond steps since 1601.
Status PathTimes(const std::string& path, FileTimes& times) {
    ::WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return Failure(Describe(::GetLastError()));
    const ::FILETIME accessed = data.ftLastAccessTime;
    const ::FILETIME modified = data.ftLastWriteTime;
    times.lngAccessed = static_cast<int64_t>(static_cast<uint64_t>(accessed.dwHighDateTime) << 32 |
                                             accessed.dwLowDateTime);
    times.lngModified = static_cast<int64_t>(static_cast<uint64_t>(modified.dwHighDateTime) << 32 |
                                             modified.dwLowDateTime);
    return Success();
}

Status SetTimes(FileHandle file, const FileTimes& times) {
    const auto toFileTime = [](int64_t value) {
        ::FILETIME time;
        time.dwLowDateTime = static_cast<::DWORD>(value);
        time.dwHighDateTime = static_cast<::DWORD>(static_cast<uint64_t>(value) >> 32);
        return time;
    };
    const ::FILETIME accessed = toFileTime(times.lngAccessed);
    const ::FILETIME modified = toFileTime(times.lngModified);
    if (!::SetFileTime(Native(file), nullptr, &accessed, &modified))
        return Failure(Describe(::GetLastError()));
    return Success();
}

// A handle for the times alone, which a read-only file grants too.
Status RestoreTimes(const std::string& path, const FileTimes& times) {
    const ::HANDLE file = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failure(Describe(::GetLastError()));
    const Status status = SetTimes(Ours(file), times);
    ::CloseHandle(file);
    return status;
}

void CloseFile(FileHandle file) {
    if (file != kNoFile) ::CloseHandle(Native(file));
}

bool EnvironmentValue(const std::string& name, std::string& value) {
    const ::DWORD needed = ::GetEnvironmentVariableA(name.c_str(), nullptr, 0);
    if (needed == 0) return false;
    std::string buffer(needed, '\0');
    const ::DWORD length = ::GetEnvironmentVariableA(name.c_str(), buffer.data(), needed);
    if (length == 0 || length >= needed) return false;
    value = buffer.substr(0, length);
    return true;
}

// The program has no window, so the box has no owner. A standard error
// handle its parent handed it (a terminal under Wine, a redirection) gets the
// line too, as the POSIX build prints it, so that where no box can be seen
// (Wine without a display answers the box at once) the outcome is still
// there. The run fails only when the line reached neither.
bool ShowMessage(const std::string& text, const std::string& title, uint32_t flags) {
    const ::HANDLE error = UsableStdHandle(STD_ERROR_HANDLE);
    const bool written = error != nullptr && WriteAll(error, title + ": " + text + "\r\n");
    return ::MessageBoxA(nullptr, text.c_str(), title.c_str(), flags) != 0 || written;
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
    // Lines with nowhere to go are kept for the box; a write to a handle
    // that fails is a failed write, as on a full disk.
    if (target == nullptr) {
        g_sink.kept += (g_sink.kept.empty() ? "" : "\r\n") + line;
    } else if (!WriteAll(target, line + "\r\n")) {
        g_sink.failed = true;
    }
}

bool EndOutput(uint32_t flags) {
    if (!g_sink.kept.empty()) {
        if (::MessageBoxA(nullptr, g_sink.kept.c_str(), "Varnox", MB_OK | flags) == 0)
            g_sink.failed = true;
        g_sink.kept.clear();
    }
    return !g_sink.failed;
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
