// POSIX backend of modVarnoxPlatform.
//
// POSIX files have no hidden or system attribute, so every regular file is an
// ordinary file. Windows' exclusive open has no POSIX counterpart: the
// existence test takes an advisory lock (flock LOCK_EX | LOCK_NB) in its place,
// so a file that another process holds locked counts as missing, while one
// that is merely open elsewhere still counts as existing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "modVarnoxPlatform.h"

namespace modVarnoxPlatform {
namespace {

std::string m_strTail;

int Descriptor(FileHandle xhFile) {
    return static_cast<int>(xhFile);
}

std::string Describe(int xintError) {
    return std::strerror(xintError);
}

// Opens without waiting: O_NONBLOCK keeps a FIFO from holding the open until a
// writer appears. Descriptors are not handed on to child processes.
int OpenNow(const std::string& xstrPath, int xintAccess) {
    int intFd = -1;
    do {
        intFd = ::open(xstrPath.c_str(), xintAccess | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (intFd < 0 && errno == EINTR);
    return intFd;
}

bool IsDirectory(int xintFd) {
    struct stat udtStat {};
    return ::fstat(xintFd, &udtStat) == 0 && S_ISDIR(udtStat.st_mode);
}

// Only a lock held by another process refuses the file. A file system without
// flock support reports other errors; the file then counts as not held.
bool HeldElsewhere(int xintFd) {
    int intResult = 0;
    do {
        intResult = ::flock(xintFd, LOCK_EX | LOCK_NB);
    } while (intResult < 0 && errno == EINTR);
    return intResult < 0 && errno == EWOULDBLOCK;
}

}  // namespace

bool IsOrdinaryFile(const std::string& xstrPath) {
    struct stat udtStat {};
    return ::stat(xstrPath.c_str(), &udtStat) == 0 && S_ISREG(udtStat.st_mode);
}

FileHandle OpenShared(const std::string& xstrPath) {
    const int intFd = OpenNow(xstrPath, O_RDWR);
    return intFd < 0 ? kNoFile : intFd;
}

FileHandle OpenExclusive(const std::string& xstrPath) {
    const int intFd = OpenNow(xstrPath, O_RDONLY);
    if (intFd < 0) return kNoFile;
    if (IsDirectory(intFd) || HeldElsewhere(intFd)) {
        ::close(intFd);
        return kNoFile;
    }
    return intFd;  // the lock goes with the descriptor when it is closed
}

int32_t ReadAtStart(FileHandle xhFile, uint8_t* xbytBuffer, int32_t xlngCount) {
    ssize_t lngRead = 0;
    do {
        lngRead = ::pread(Descriptor(xhFile), xbytBuffer, static_cast<size_t>(xlngCount), 0);
    } while (lngRead < 0 && errno == EINTR);
    return static_cast<int32_t>(lngRead);
}

int64_t FileLength(FileHandle xhFile, std::string& xstrError) {
    struct stat udtStat {};
    if (::fstat(Descriptor(xhFile), &udtStat) != 0) {
        xstrError = Describe(errno);
        return -1;
    }
    return udtStat.st_size;
}

bool WriteAt(FileHandle xhFile, int64_t xlngOffset, const uint8_t* xbytData, int32_t xlngCount,
             std::string& xstrError) {
    while (xlngCount > 0) {
        const ssize_t lngWritten =
            ::pwrite(Descriptor(xhFile), xbytData, static_cast<size_t>(xlngCount), xlngOffset);
        if (lngWritten < 0 && errno == EINTR) continue;
        if (lngWritten <= 0) {
            xstrError = Describe(lngWritten < 0 ? errno : EIO);
            return false;
        }
        xbytData += lngWritten;
        xlngOffset += lngWritten;
        xlngCount -= static_cast<int32_t>(lngWritten);
    }
    return true;
}

void CloseFile(FileHandle xhFile) {
    if (xhFile != kNoFile) ::close(Descriptor(xhFile));
}

// The box is one line, "Varnox: " and the text: the information box on
// standard output, the exclamation and hand boxes on standard error.
void ShowMessage(const std::string& xstrText, const std::string& xstrTitle, uint32_t xlngFlags) {
    const std::string strLine = xstrTitle + ": " + xstrText + "\n";
    std::FILE* udtStream = (xlngFlags & 0xF0) == MB_ICONINFORMATION ? stdout : stderr;
    std::fwrite(strLine.data(), 1, strLine.size(), udtStream);
    std::fflush(udtStream);
}

// The tail is the arguments joined by single spaces.
void SetProcessArguments(int xintCount, char** xstrValues) {
    m_strTail.clear();
    for (int i = 1; i < xintCount; ++i) {
        if (i > 1) m_strTail += ' ';
        m_strTail += xstrValues[i];
    }
}

std::string CommandLineTail() {
    return m_strTail;
}

}  // namespace modVarnoxPlatform
