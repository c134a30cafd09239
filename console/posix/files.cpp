// Opening, creating and deleting files.
//
// OpenFile follows the Windows rules where POSIX differs: letter case does
// not matter and "\" separates folders (the console programs upper-case
// their command line, so "< in.txt" asks for IN.TXT). OF_WRITE, like
// OF_CREATE, creates a missing file and empties an existing one, so nothing
// of an earlier run is left behind the program's output.
//
// CreateFileA takes the path as it is. A write access opened with
// OPEN_ALWAYS, or FILE_APPEND_DATA, writes at the end of the file: that is
// the diagnostic log's open, which appends one line each time. CreateFileA
// and DeleteFileA, the log's operations, place a file beside an installed
// executable in the user's state folder (state_folder.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "modDeclarations.h"
#include "posix/file_names.h"
#include "posix/handles.h"
#include "posix/last_error.h"
#include "posix/state_folder.h"

namespace posixcon = clsconsole::detail::posixcon;

namespace clsconsole::detail::posixcon {
namespace {

using modDeclarations::DWORD;

constexpr DWORD kCreateNew = 1;
constexpr DWORD kTruncateExisting = 5;

bool IsDirectory(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

// Opens a file for the handle table: never as a controlling terminal, never
// inherited, never on a standard descriptor number, never a directory (which
// Windows cannot open as a file). Returns -1 with errno set on failure.
int OpenDescriptor(const std::string& path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && IsDirectory(fd)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    if (fd >= 0 && fd < 3) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    return fd;
}

// The Windows error codes OpenFile reports in nErrCode.
modDeclarations::WORD WindowsError(int error) {
    switch (error) {
        case ENOENT:
            return 2;  // ERROR_FILE_NOT_FOUND
        case ENOTDIR:
            return 3;  // ERROR_PATH_NOT_FOUND
        case EACCES:
        case EPERM:
        case EISDIR:
            return 5;  // ERROR_ACCESS_DENIED
        default:
            return 31;  // ERROR_GEN_FAILURE
    }
}

int OpenFileFlags(uint32_t style) {
    using modDeclarations::OF_CREATE;
    using modDeclarations::OF_READWRITE;
    using modDeclarations::OF_WRITE;
    int flags = (style & OF_READWRITE) != 0 ? O_RDWR
                : (style & OF_WRITE) != 0   ? O_WRONLY
                                            : O_RDONLY;
    if ((style & (OF_CREATE | OF_WRITE)) != 0) flags |= O_CREAT | O_TRUNC;
    return flags;
}

void Report(modDeclarations::OFSTRUCT* record, const std::string& path, int error) {
    if (record == nullptr) return;
    record->cBytes = sizeof(modDeclarations::OFSTRUCT);
    record->nErrCode = error == 0 ? 0 : WindowsError(error);
    size_t length = std::min(path.size(), sizeof record->szPathName - 1);
    std::memcpy(record->szPathName, path.data(), length);
    record->szPathName[length] = '\0';
}

int CreateFileFlags(DWORD access, DWORD disposition) {
    using namespace modDeclarations;
    bool reads = (access & GENERIC_READ) != 0;
    bool writes = (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0;
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if ((access & FILE_APPEND_DATA) != 0 || (writes && disposition == OPEN_ALWAYS))
        flags |= O_APPEND;
    switch (disposition) {
        case kCreateNew:
            return flags | O_CREAT | O_EXCL;
        case CREATE_ALWAYS:
            return flags | O_CREAT | O_TRUNC;
        case OPEN_EXISTING:
            return flags;
        case OPEN_ALWAYS:
            return flags | O_CREAT;
        case kTruncateExisting:
            return flags | O_TRUNC;
        default:
            return -1;
    }
}

}  // namespace

}  // namespace clsconsole::detail::posixcon

namespace modDeclarations {

HFILE OpenFile(const char* lpFileName, OFSTRUCT* lpReOpenBuff, uint32_t uStyle) {
    if (lpFileName == nullptr || *lpFileName == '\0') {
        posixcon::Report(lpReOpenBuff, "", ENOENT);
        return posixcon::Fail(HFILE_ERROR, ENOENT);
    }
    std::string path = posixcon::ResolveFileName(lpFileName);
    int fd = posixcon::OpenDescriptor(path, posixcon::OpenFileFlags(uStyle));
    const int error = fd < 0 ? errno : 0;
    posixcon::Report(lpReOpenBuff, path, error);
    if (fd < 0) return posixcon::Fail(HFILE_ERROR, error);
    bool writes = (uStyle & (OF_WRITE | OF_READWRITE)) != 0;
    return posixcon::AddHandle(fd, writes ? posixcon::Role::kOutput : posixcon::Role::kInput);
}

HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   void* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
    int flags = posixcon::CreateFileFlags(dwDesiredAccess, dwCreationDisposition);
    if (lpFileName == nullptr || *lpFileName == '\0')
        return posixcon::Fail(INVALID_HANDLE_VALUE, ENOENT);
    if (flags < 0) return posixcon::Fail(INVALID_HANDLE_VALUE, EINVAL);
    int fd = posixcon::OpenDescriptor(posixcon::ProgramFilePath(lpFileName), flags);
    if (fd < 0) return posixcon::Fail(INVALID_HANDLE_VALUE, errno);
    bool writes = (flags & O_ACCMODE) != O_RDONLY;
    return posixcon::AddHandle(fd, writes ? posixcon::Role::kOutput : posixcon::Role::kInput);
}

BOOL DeleteFileA(const char* lpFileName) {
    if (lpFileName == nullptr) return posixcon::Fail(0, ENOENT);
    if (::unlink(posixcon::ProgramFilePath(lpFileName).c_str()) != 0)
        return posixcon::Fail(0, errno);
    return 1;
}

}  // namespace modDeclarations
