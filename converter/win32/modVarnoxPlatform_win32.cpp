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

std::vector<std::string> m_strArguments;

// Where the options form's lines go: a standard handle that the parent gave
// (a redirection, or Wine's terminal), else the console of the parent
// process, else nowhere, and they are kept for one message box at the end.
struct OutputSink {
    bool blnReady = false;
    ::HANDLE hOut = nullptr;
    ::HANDLE hErr = nullptr;
    std::string strKept;
};
OutputSink m_udtSink;

::HANDLE Native(vp::FileHandle xhFile) {
    return reinterpret_cast<::HANDLE>(xhFile);
}

// CreateFileA fails with INVALID_HANDLE_VALUE; 0 is treated as a failure too.
vp::FileHandle Ours(::HANDLE xhFile) {
    if (xhFile == nullptr || xhFile == INVALID_HANDLE_VALUE) return vp::kNoFile;
    return reinterpret_cast<vp::FileHandle>(xhFile);
}

// The system's text for an error code, without the line break it ends with.
std::string Describe(::DWORD xlngError) {
    char* strBuffer = nullptr;
    const ::DWORD lngLength = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, xlngError, 0, reinterpret_cast<char*>(&strBuffer), 0, nullptr);
    std::string strText =
        lngLength > 0 ? std::string(strBuffer, lngLength) : "error " + std::to_string(xlngError);
    if (strBuffer != nullptr) ::LocalFree(strBuffer);
    while (!strText.empty() &&
           (strText.back() == '\n' || strText.back() == '\r' || strText.back() == ' ')) {
        strText.pop_back();
    }
    return strText;
}

bool IsBlank(char xchrValue) {
    return xchrValue == ' ' || xchrValue == '\t';
}

// A GUI program's standard handle is null unless its parent handed it one.
::HANDLE UsableStdHandle(::DWORD xlngWhich) {
    const ::HANDLE hHandle = ::GetStdHandle(xlngWhich);
    if (hHandle == nullptr || hHandle == INVALID_HANDLE_VALUE) return nullptr;
    return ::GetFileType(hHandle) == FILE_TYPE_UNKNOWN ? nullptr : hHandle;
}

::HANDLE ParentConsole() {
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return nullptr;
    const ::HANDLE hConsole =
        ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    return hConsole == INVALID_HANDLE_VALUE ? nullptr : hConsole;
}

void PrepareSink() {
    if (m_udtSink.blnReady) return;
    m_udtSink.blnReady = true;
    m_udtSink.hOut = UsableStdHandle(STD_OUTPUT_HANDLE);
    m_udtSink.hErr = UsableStdHandle(STD_ERROR_HANDLE);
    if (m_udtSink.hOut != nullptr && m_udtSink.hErr != nullptr) return;
    const ::HANDLE hConsole = ParentConsole();
    if (m_udtSink.hOut == nullptr) m_udtSink.hOut = hConsole;
    if (m_udtSink.hErr == nullptr) m_udtSink.hErr = hConsole;
}

bool WriteAll(::HANDLE xhTarget, const std::string& xstrText) {
    ::DWORD lngWritten = 0;
    return ::WriteFile(xhTarget, xstrText.data(), static_cast<::DWORD>(xstrText.size()),
                       &lngWritten, nullptr) &&
           lngWritten == xstrText.size();
}

}  // namespace

namespace modVarnoxPlatform {

// FindFirstFileA would expand wildcards, so a path holding one names no file.
bool IsOrdinaryFile(const std::string& xstrPath) {
    if (xstrPath.find_first_of("*?") != std::string::npos) return false;
    ::WIN32_FIND_DATAA udtFound;
    const ::HANDLE hFind = ::FindFirstFileA(xstrPath.c_str(), &udtFound);
    if (hFind == INVALID_HANDLE_VALUE) return false;
    ::FindClose(hFind);
    const ::DWORD lngNotOrdinary =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
    return (udtFound.dwFileAttributes & lngNotOrdinary) == 0;
}

FileHandle OpenShared(const std::string& xstrPath) {
    return Ours(::CreateFileA(xstrPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle OpenForOptions(const std::string& xstrPath, bool xblnWrite, std::string& xstrError) {
    const ::DWORD lngAttributes = ::GetFileAttributesA(xstrPath.c_str());
    if (lngAttributes == INVALID_FILE_ATTRIBUTES) {
        const ::DWORD lngError = ::GetLastError();
        xstrError = lngError == ERROR_FILE_NOT_FOUND || lngError == ERROR_PATH_NOT_FOUND
                        ? "no such file"
                        : Describe(lngError);
        return kNoFile;
    }
    if (lngAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        xstrError = "is a directory";
        return kNoFile;
    }
    if (xblnWrite && (lngAttributes & FILE_ATTRIBUTE_READONLY)) {
        xstrError = "is read-only";
        return kNoFile;
    }
    const ::DWORD lngAccess = xblnWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const FileHandle hFile =
        Ours(::CreateFileA(xstrPath.c_str(), lngAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (hFile == kNoFile) xstrError = Describe(::GetLastError());
    return hFile;
}

// A read at an offset: the OVERLAPPED offset positions a synchronous handle.
int64_t ReadAt(FileHandle xhFile, int64_t xlngOffset, uint8_t* xbytBuffer, int64_t xlngCount,
               std::string& xstrError) {
    ::OVERLAPPED udtAt{};
    udtAt.Offset = static_cast<::DWORD>(xlngOffset);
    udtAt.OffsetHigh = static_cast<::DWORD>(static_cast<uint64_t>(xlngOffset) >> 32);
    ::DWORD lngRead = 0;
    const ::DWORD lngWant = static_cast<::DWORD>(std::min<int64_t>(xlngCount, 1 << 30));
    if (!::ReadFile(Native(xhFile), xbytBuffer, lngWant, &lngRead, &udtAt)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        xstrError = Describe(::GetLastError());
        return -1;
    }
    return lngRead;
}

FileHandle OpenExclusive(const std::string& xstrPath) {
    return Ours(::CreateFileA(xstrPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A freshly opened file stands at offset 0.
int32_t ReadAtStart(FileHandle xhFile, uint8_t* xbytBuffer, int32_t xlngCount) {
    ::DWORD lngRead = 0;
    if (!::ReadFile(Native(xhFile), xbytBuffer, static_cast<::DWORD>(xlngCount), &lngRead,
                    nullptr)) {
        return -1;
    }
    return static_cast<int32_t>(lngRead);
}

int64_t FileLength(FileHandle xhFile, std::string& xstrError) {
    ::LARGE_INTEGER udtSize;
    if (!::GetFileSizeEx(Native(xhFile), &udtSize)) {
        xstrError = Describe(::GetLastError());
        return -1;
    }
    return udtSize.QuadPart;
}

bool WriteAt(FileHandle xhFile, int64_t xlngOffset, const uint8_t* xbytData, int32_t xlngCount,
             std::string& xstrError) {
    // INVALID_SET_FILE_POINTER is also a valid low half of a large position;
    // only the last error tells them apart.
    ::SetLastError(NO_ERROR);
    ::LONG lngHigh = static_cast<::LONG>(static_cast<uint64_t>(xlngOffset) >> 32);
    const ::DWORD lngPosition =
        ::SetFilePointer(Native(xhFile), static_cast<::LONG>(static_cast<::DWORD>(xlngOffset)),
                         &lngHigh, FILE_BEGIN);
    if (lngPosition == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) {
        xstrError = Describe(::GetLastError());
        return false;
    }
    ::DWORD lngWritten = 0;
    if (!::WriteFile(Native(xhFile), xbytData, static_cast<::DWORD>(xlngCount), &lngWritten,
                     nullptr)) {
        xstrError = Describe(::GetLastError());
        return false;
    }
    if (lngWritten != static_cast<::DWORD>(xlngCount)) {
        xstrError = Describe(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

void CloseFile(FileHandle xhFile) {
    if (xhFile != kNoFile) ::CloseHandle(Native(xhFile));
}

// The program has no window, so the box has no owner.
void ShowMessage(const std::string& xstrText, const std::string& xstrTitle, uint32_t xlngFlags) {
    ::MessageBoxA(nullptr, xstrText.c_str(), xstrTitle.c_str(), xlngFlags);
}

// The tail is read from the process's own command line; the arguments are
// those the C runtime split it into.
void SetProcessArguments(int xintCount, char** xstrValues) {
    m_strArguments.assign(xstrValues + (xintCount > 0 ? 1 : 0), xstrValues + xintCount);
}

std::vector<std::string> ProcessArguments() {
    return m_strArguments;
}

void WriteLine(const std::string& xstrLine, bool xblnError) {
    PrepareSink();
    const ::HANDLE hTarget = xblnError ? m_udtSink.hErr : m_udtSink.hOut;
    if (hTarget == nullptr || !WriteAll(hTarget, xstrLine + "\r\n")) {
        m_udtSink.strKept += (m_udtSink.strKept.empty() ? "" : "\r\n") + xstrLine;
    }
}

void EndOutput(uint32_t xlngFlags) {
    if (m_udtSink.strKept.empty()) return;
    ::MessageBoxA(nullptr, m_udtSink.strKept.c_str(), "Varnox", MB_OK | xlngFlags);
    m_udtSink.strKept.clear();
}

// The program's own name runs to the first space or tab outside double quotes,
// so a quoted name may hold blanks. The blanks that separate it from the tail
// belong to neither; whatever follows them is the tail, trailing spaces kept.
std::string CommandLineTail() {
    const char* strLine = ::GetCommandLineA();
    bool blnQuoted = false;
    for (; *strLine != '\0' && (blnQuoted || !IsBlank(*strLine)); ++strLine) {
        if (*strLine == '"') blnQuoted = !blnQuoted;
    }
    while (IsBlank(*strLine)) ++strLine;
    return strLine;
}

}  // namespace modVarnoxPlatform
