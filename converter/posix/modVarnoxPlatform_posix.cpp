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
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modVarnoxPlatform.h"
#include "posix/letter_case.h"

namespace letter_case = clsconsole::detail::letter_case;

namespace modVarnoxPlatform {
namespace {

using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;

std::string g_tail;
std::vector<std::string> g_arguments;
bool g_outputFailed = false;

int Descriptor(FileHandle file) {
    return static_cast<int>(file);
}

std::string Describe(int error) {
    return std::strerror(error);
}

// Opens without waiting: O_NONBLOCK keeps a FIFO from holding the open until a
// writer appears. Descriptors are not handed on to child processes.
int OpenNow(const std::string& path, int access) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The entry of the folder ("" for the working folder, else ending in "/")
// with the given name: an exact match first, else the first in byte order of those
// that match ignoring case, else the name as given.
std::string MatchInFolder(const std::string& folder, const std::string& name) {
    struct stat info {};
    if (name == "." || name == ".." || ::lstat((folder + name).c_str(), &info) == 0) return name;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return name;
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(dir)) {
        if (letter_case::SameIgnoringCase(name, entry->d_name)) matches.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return matches.empty() ? name : *std::min_element(matches.begin(), matches.end());
}

// The path to open for a name given as on Windows. A path that exists as
// written is used as it stands; otherwise each folder and the last name are
// matched in turn.
std::string Resolve(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) == 0) return path;
    std::string text = path;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string resolved = text[0] == '/' ? "/" : "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            resolved += MatchInFolder(resolved, text.substr(start, end - start));
            if (end < text.size()) resolved += '/';
        }
        start = end + 1;
    }
    return resolved;
}

bool IsReadOnly(const struct stat& info) {
    return (info.st_mode & S_IWUSR) == 0;
}

bool IsDirectory(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// Only a lock held by another process refuses the file. A file system without
// flock support reports other errors; the file then counts as not held.
bool HeldElsewhere(int fd) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result < 0 && errno == EINTR);
    return result < 0 && errno == EWOULDBLOCK;
}

}  // namespace

bool IsOrdinaryFile(const std::string& path) {
    struct stat info {};
    return ::stat(Resolve(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

FileHandle OpenShared(const std::string& path) {
    const int fd = OpenNow(Resolve(path), O_RDWR);
    if (fd < 0) return kNoFile;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || IsReadOnly(info)) {
        ::close(fd);
        return kNoFile;
    }
    return fd;
}

std::string FoundName(const std::string& path) {
    return Resolve(path);
}

Status OpenForOptions(const std::string& path, bool forWriting, FileHandle& file) {
    file = kNoFile;
    const std::string resolvedPath = Resolve(path);
    struct stat info {};
    if (::stat(resolvedPath.c_str(), &info) != 0)
        return Failure(errno == ENOENT ? "no such file" : Describe(errno));
    const char* problem = S_ISDIR(info.st_mode)            ? "is a directory"
                          : !S_ISREG(info.st_mode)         ? "is not a regular file"
                          : forWriting && IsReadOnly(info) ? "is read-only"
                                                           : nullptr;
    if (problem != nullptr) return Failure(problem);
    const int fd = OpenNow(resolvedPath, forWriting ? O_RDWR : O_RDONLY);
    if (fd < 0) return Failure(Describe(errno));
    file = fd;
    return Success();
}

Status SameFile(const std::string& path, const std::string& other, bool& same) {
    same = false;
    struct stat first {};
    struct stat second {};
    if (::stat(Resolve(path).c_str(), &first) != 0)
        return Failure(errno == ENOENT ? "no such file" : Describe(errno));
    if (::stat(other.c_str(), &second) != 0) {
        // An output that does not exist yet is no other name of the input.
        if (errno == ENOENT) return Success();
        return Failure("cannot look at " + other + ": " + Describe(errno));
    }
    same = first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return Success();
}

bool IsReadOnlyFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && IsReadOnly(info);
}

Status CreateTemporary(const std::string& path, FileHandle& file, std::string& temporary) {
    file = kNoFile;
    const size_t slash = path.find_last_of('/');
    temporary =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".varnox-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Failure(Describe(errno));
    file = fd;
    return Success();
}

Status CommitTemporary(FileHandle source, const FileTimes* times, FileHandle& file,
                       const std::string& temporary, const std::string& path) {
    struct stat info {};
    if (::fstat(Descriptor(source), &info) != 0) return Failure(Describe(errno));
    if (::fchmod(Descriptor(file), info.st_mode & 07777) != 0) return Failure(Describe(errno));
    if (times != nullptr) {
        const Status status = SetTimes(file, *times);
        if (!status.Ok()) return status;
    }
    if (::fsync(Descriptor(file)) != 0) return Failure(Describe(errno));
    const int fd = Descriptor(file);
    file = kNoFile;
    if (::close(fd) != 0) return Failure(Describe(errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0) return Failure(Describe(errno));
    return Success();
}

Status CopyBytes(FileHandle from, FileHandle to, int64_t length, int64_t& copied) {
    copied = 0;
    bool kernelCopy = true;
    std::vector<uint8_t> piece;
    while (copied < length) {
        const auto want = static_cast<size_t>(std::min<int64_t>(length - copied, 1 << 30));
        ssize_t done = -1;
        if (kernelCopy) {
            loff_t in = copied;
            loff_t out = copied;
            done = ::copy_file_range(Descriptor(from), &in, Descriptor(to), &out, want, 0);
            if (done < 0 && errno == EINTR) continue;
            // Another file system, or one without the call: copy by hand.
            if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                             errno == EOPNOTSUPP || errno == EPERM)) {
                kernelCopy = false;
                continue;
            }
            if (done < 0) return Failure(Describe(errno));
        } else {
            piece.resize(std::min<size_t>(want, 1 << 20));
            int64_t read = 0;
            Status status =
                ReadAt(from, copied, piece.data(), static_cast<int64_t>(piece.size()), read);
            if (!status.Ok()) return status;
            if (read > 0) status = WriteAt(to, copied, piece.data(), read);
            if (!status.Ok()) return status;
            done = read;
        }
        if (done == 0) break;  // the source ended early
        copied += done;
    }
    return Success();
}

void DiscardTemporary(FileHandle& file, const std::string& temporary) {
    CloseFile(file);
    file = kNoFile;
    ::unlink(temporary.c_str());
}

Status ReadAt(FileHandle file, int64_t offset, uint8_t* buffer, int64_t count, int64_t& read) {
    ssize_t bytesRead = 0;
    do {
        bytesRead = ::pread(Descriptor(file), buffer, static_cast<size_t>(count), offset);
    } while (bytesRead < 0 && errno == EINTR);
    read = bytesRead < 0 ? 0 : bytesRead;
    return bytesRead < 0 ? Failure(Describe(errno)) : Success();
}

FileHandle OpenExclusive(const std::string& path) {
    const int fd = OpenNow(Resolve(path), O_RDONLY);
    if (fd < 0) return kNoFile;
    if (IsDirectory(fd) || HeldElsewhere(fd)) {
        ::close(fd);
        return kNoFile;
    }
    return fd;  // the lock goes with the descriptor when it is closed
}

int32_t ReadAtStart(FileHandle file, uint8_t* buffer, int32_t count) {
    ssize_t bytesRead = 0;
    do {
        bytesRead = ::pread(Descriptor(file), buffer, static_cast<size_t>(count), 0);
    } while (bytesRead < 0 && errno == EINTR);
    return static_cast<int32_t>(bytesRead);
}

Status FileLength(FileHandle file, int64_t& length) {
    struct stat info {};
    if (::fstat(Descriptor(file), &info) != 0) return Failure(Describe(errno));
    length = info.st_size;
    return Success();
}

Status WriteAt(FileHandle file, int64_t offset, const uint8_t* data, int64_t count) {
    while (count > 0) {
        const ssize_t written =
            ::pwrite(Descriptor(file), data, static_cast<size_t>(count), offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Failure(Describe(written < 0 ? errno : EIO));
        data += written;
        offset += written;
        count -= written;
    }
    return Success();
}

Status SetLength(FileHandle file, int64_t length) {
    int result = 0;
    do {
        result = ::ftruncate(Descriptor(file), length);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? Failure(Describe(errno)) : Success();
}

// Nanoseconds since the epoch.
Status PathTimes(const std::string& path, FileTimes& times) {
    struct stat info {};
    if (::stat(Resolve(path).c_str(), &info) != 0)
        return Failure(errno == ENOENT ? "no such file" : Describe(errno));
    times.lngAccessed = info.st_atim.tv_sec * 1000000000LL + info.st_atim.tv_nsec;
    times.lngModified = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    return Success();
}

Status SetTimes(FileHandle file, const FileTimes& times) {
    const struct timespec both[2] = {
        {static_cast<time_t>(times.lngAccessed / 1000000000), times.lngAccessed % 1000000000},
        {static_cast<time_t>(times.lngModified / 1000000000), times.lngModified % 1000000000}};
    return ::futimens(Descriptor(file), both) != 0 ? Failure(Describe(errno)) : Success();
}

Status RestoreTimes(const std::string& path, const FileTimes& times) {
    const struct timespec both[2] = {
        {static_cast<time_t>(times.lngAccessed / 1000000000), times.lngAccessed % 1000000000},
        {static_cast<time_t>(times.lngModified / 1000000000), times.lngModified % 1000000000}};
    return ::utimensat(AT_FDCWD, Resolve(path).c_str(), both, 0) != 0 ? Failure(Describe(errno))
                                                                      : Success();
}

void CloseFile(FileHandle file) {
    if (file != kNoFile) ::close(Descriptor(file));
}

bool EnvironmentValue(const std::string& name, std::string& value) {
    const char* found = std::getenv(name.c_str());
    if (found == nullptr) return false;
    value = found;
    return true;
}

namespace {

// Writes the text, noting a failure for EndOutput.
bool Emit(std::FILE* stream, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    if (!written) g_outputFailed = true;
    return written;
}

}  // namespace

// The box is one line, "Varnox: " and the text: the information box on
// standard output, the exclamation and hand boxes on standard error.
bool ShowMessage(const std::string& text, const std::string& title, uint32_t flags) {
    std::FILE* stream = (flags & 0xF0) == MB_ICONINFORMATION ? stdout : stderr;
    const bool written = Emit(stream, title + ": " + text + "\n");
    return std::fflush(stream) == 0 && written;
}

// The tail is the arguments joined by single spaces. Names are matched in
// the locale's encoding, as the console backend matches them.
void SetProcessArguments(int count, char** values) {
    std::setlocale(LC_CTYPE, "");
    // A closed pipe is a failed write like a full disk (exit status 1, see
    // EndOutput), not the end of the process: by then an edit may be made,
    // and the run goes on to the other files.
    std::signal(SIGPIPE, SIG_IGN);
    g_tail.clear();
    g_arguments.clear();
    for (int i = 1; i < count; ++i) {
        if (i > 1) g_tail += ' ';
        g_tail += values[i];
        g_arguments.emplace_back(values[i]);
    }
}

std::vector<std::string> ProcessArguments() {
    return g_arguments;
}

void WriteLine(const std::string& line, bool toError) {
    Emit(toError ? stderr : stdout, line + "\n");
}

// A write that failed in the buffer shows at the flush; ferror keeps it.
bool EndOutput(uint32_t) {
    const bool outFlushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const bool errFlushed = std::fflush(stderr) == 0 && !std::ferror(stderr);
    return outFlushed && errFlushed && !g_outputFailed;
}

std::string CommandLineTail() {
    return g_tail;
}

}  // namespace modVarnoxPlatform
