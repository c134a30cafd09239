// Win32 backend of modVarnoxPlatform: kernel32 and user32, ANSI forms.
//
// modVarnoxPlatform.h comes before <windows.h>: its MB_ constants carry the
// names of windows.h macros, which would otherwise rewrite them.
#include "modVarnoxPlatform.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <string>

namespace vp = modVarnoxPlatform;

namespace {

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
    const ::DWORD lngPosition =
        ::SetFilePointer(Native(xhFile), static_cast<::LONG>(xlngOffset), nullptr, FILE_BEGIN);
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

void SetProcessArguments(int, char**) {}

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
