// POSIX backend of modVarnoxPlatform.
//
// POSIX files have no hidden or system attribute, so every regular file is an
// ordinary file. Windows' exclusive open has no POSIX counterpart: the
// existence test takes an advisory lock (flock LOCK_EX | LOCK_NB) in its place,
// so a file that another process holds locked counts as missing, while one
// that is merely open elsewhere still counts as existing.
//
// Two Windows file rules are kept where POSIX differs: a name is found
// without regard to letter case ("\" separating folders like "/"), and a
// file whose owner has no write permission is read-only, as a file with the
// read-only attribute is, even for root, whose open for writing would succeed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modVarnoxPlatform.h"

namespace modVarnoxPlatform {
namespace {

std::string m_strTail;
std::vector<std::string> m_strArguments;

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

bool SameIgnoringCase(const std::string& xstrA, const char* xstrB) {
    size_t i = 0;
    for (; i < xstrA.size() && xstrB[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(xstrA[i])) !=
            std::toupper(static_cast<unsigned char>(xstrB[i])))
            return false;
    }
    return i == xstrA.size() && xstrB[i] == '\0';
}

// The entry of xstrFolder ("" for the working folder, else ending in "/")
// named xstrName: an exact match first, else the first in byte order of those
// that match ignoring case, else the name as given.
std::string MatchInFolder(const std::string& xstrFolder, const std::string& xstrName) {
    struct stat udtStat {};
    if (xstrName == "." || xstrName == ".." ||
        ::lstat((xstrFolder + xstrName).c_str(), &udtStat) == 0)
        return xstrName;
    DIR* udtFolder = ::opendir(xstrFolder.empty() ? "." : xstrFolder.c_str());
    if (udtFolder == nullptr) return xstrName;
    std::vector<std::string> strMatches;
    while (const dirent* udtEntry = ::readdir(udtFolder)) {
        if (SameIgnoringCase(xstrName, udtEntry->d_name)) strMatches.emplace_back(udtEntry->d_name);
    }
    ::closedir(udtFolder);
    return strMatches.empty() ? xstrName : *std::min_element(strMatches.begin(), strMatches.end());
}

// The path to open for a name given as on Windows. A path that exists as
// written is used as it stands; otherwise each folder and the last name are
// matched in turn.
std::string Resolve(const std::string& xstrPath) {
    struct stat udtStat {};
    if (xstrPath.empty() || ::lstat(xstrPath.c_str(), &udtStat) == 0) return xstrPath;
    std::string strText = xstrPath;
    std::replace(strText.begin(), strText.end(), '\\', '/');
    std::string strResolved = strText[0] == '/' ? "/" : "";
    size_t lngStart = 0;
    while (lngStart < strText.size()) {
        size_t lngEnd = strText.find('/', lngStart);
        if (lngEnd == std::string::npos) lngEnd = strText.size();
        if (lngEnd > lngStart) {
            strResolved += MatchInFolder(strResolved, strText.substr(lngStart, lngEnd - lngStart));
            if (lngEnd < strText.size()) strResolved += '/';
        }
        lngStart = lngEnd + 1;
    }
    return strResolved;
}

bool IsReadOnly(const struct stat& xudtStat) {
    return (xudtStat.st_mode & S_IWUSR) == 0;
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
    return ::stat(Resolve(xstrPath).c_str(), &udtStat) == 0 && S_ISREG(udtStat.st_mode);
}

FileHandle OpenShared(const std::string& xstrPath) {
    const int intFd = OpenNow(Resolve(xstrPath), O_RDWR);
    if (intFd < 0) return kNoFile;
    struct stat udtStat {};
    if (::fstat(intFd, &udtStat) != 0 || IsReadOnly(udtStat)) {
        ::close(intFd);
        return kNoFile;
    }
    return intFd;
}

FileHandle OpenForOptions(const std::string& xstrPath, bool xblnWrite, std::string& xstrError) {
    const std::string strPath = Resolve(xstrPath);
    struct stat udtStat {};
    if (::stat(strPath.c_str(), &udtStat) != 0) {
        xstrError = errno == ENOENT ? "no such file" : Describe(errno);
        return kNoFile;
    }
    const char* strProblem = S_ISDIR(udtStat.st_mode)           ? "is a directory"
                             : !S_ISREG(udtStat.st_mode)        ? "is not a regular file"
                             : xblnWrite && IsReadOnly(udtStat) ? "is read-only"
                                                                : nullptr;
    if (strProblem != nullptr) {
        xstrError = strProblem;
        return kNoFile;
    }
    const int intFd = OpenNow(strPath, xblnWrite ? O_RDWR : O_RDONLY);
    if (intFd < 0) xstrError = Describe(errno);
    return intFd < 0 ? kNoFile : intFd;
}

int64_t ReadAt(FileHandle xhFile, int64_t xlngOffset, uint8_t* xbytBuffer, int64_t xlngCount,
               std::string& xstrError) {
    ssize_t lngRead = 0;
    do {
        lngRead =
            ::pread(Descriptor(xhFile), xbytBuffer, static_cast<size_t>(xlngCount), xlngOffset);
    } while (lngRead < 0 && errno == EINTR);
    if (lngRead < 0) xstrError = Describe(errno);
    return lngRead;
}

FileHandle OpenExclusive(const std::string& xstrPath) {
    const int intFd = OpenNow(Resolve(xstrPath), O_RDONLY);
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
    m_strArguments.clear();
    for (int i = 1; i < xintCount; ++i) {
        if (i > 1) m_strTail += ' ';
        m_strTail += xstrValues[i];
        m_strArguments.emplace_back(xstrValues[i]);
    }
}

std::vector<std::string> ProcessArguments() {
    return m_strArguments;
}

void WriteLine(const std::string& xstrLine, bool xblnError) {
    std::FILE* udtStream = xblnError ? stderr : stdout;
    std::fwrite(xstrLine.data(), 1, xstrLine.size(), udtStream);
    std::fputc('\n', udtStream);
}

void EndOutput(uint32_t) {
    std::fflush(stdout);
    std::fflush(stderr);
}

std::string CommandLineTail() {
    return m_strTail;
}

}  // namespace modVarnoxPlatform
