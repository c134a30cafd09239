/*
 * Answers the platform calls from one static State: a table of files, an environment, and logs of
 * lines and writes. Lookup turns a path into a key of the table, and an opened file becomes an
 * index into g_open, whose entry holds that key. A read or write goes from handle to key to table
 * entry through FileOf, so a handle sees whatever the table holds at that moment. g_open and
 * g_arguments lie outside the State: Reset leaves them as they are, and EndOutput is what drops
 * the handles.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "modVarnoxPlatform.h"

namespace fake_platform {

State& Fake() {
    static State state;
    return state;
}

// Assigns into the same object, so a State& taken earlier stays usable, while pointers to its
// files do not.
void Reset() {
    Fake() = State{};
}

}  // namespace fake_platform

namespace modVarnoxPlatform {
namespace {

using fake_platform::Fake;
using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;

// An open file: its name in the table and whether it may be written.
struct Open {
    // The key as resolved at opening, not the spelling the caller gave.
    std::string name;
    bool writable = false;
};
// A FileHandle is an index here. Entries are not removed one by one, as that would shift the
// handles after them.
std::vector<Open> g_open;
std::vector<std::string> g_arguments;

// The sizes are compared first because this form of std::equal reads as many characters of b as a
// has. The casts keep toupper from getting a negative char, which is undefined.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The exact name first, else the first in byte order that matches ignoring
// case, else the name as given.
std::string Lookup(const std::string& path) {
    auto& files = Fake().files;
    if (files.count(path) != 0) return path;
    // The map is sorted by bytes: with "A.exe" and "a.exe" in the table, "a.EXE" finds "A.exe".
    for (const auto& [name, file] : files)
        if (SameIgnoringCase(name, path)) return name;
    return path;
}

// Null for a handle out of range and for one whose entry has been erased since. The pointer holds
// until that entry is erased.
fake_platform::File* FileOf(FileHandle handle) {
    if (handle < 0 || handle >= static_cast<FileHandle>(g_open.size())) return nullptr;
    auto found = Fake().files.find(g_open[handle].name);
    return found == Fake().files.end() ? nullptr : &found->second;
}

FileHandle Remember(const std::string& name, bool writable) {
    g_open.push_back({name, writable});
    // Logged at opening, so the name appears even if nothing is written afterwards.
    if (writable) Fake().openedForWriting.push_back(name);
    return static_cast<FileHandle>(g_open.size() - 1);
}

}  // namespace

bool IsOrdinaryFile(const std::string& path) {
    auto found = Fake().files.find(Lookup(path));
    return found != Fake().files.end() && !found->second.directory;
}

std::string FoundName(const std::string& path) {
    return Lookup(path);
}

FileHandle OpenShared(const std::string& path) {
    const std::string name = Lookup(path);
    auto found = Fake().files.find(name);
    if (found == Fake().files.end() || found->second.directory || found->second.readOnly)
        return kNoFile;
    return Remember(name, true);
}

Status OpenForOptions(const std::string& path, bool forWriting, FileHandle& file) {
    // Cleared first, so that each failure below leaves kNoFile in the caller's handle.
    file = kNoFile;
    const std::string name = Lookup(path);
    auto found = Fake().files.find(name);
    if (found == Fake().files.end()) return Failure("no such file");
    if (found->second.directory) return Failure("is a directory");
    if (forWriting && found->second.readOnly) return Failure("is read-only");
    file = Remember(name, forWriting);
    return Success();
}

// Names that differ only in letter case are one file, as the lookup finds
// them.
Status SameFile(const std::string& path, const std::string& other, bool& same) {
    const std::string name = Lookup(path);
    if (Fake().files.count(name) == 0) return Failure("no such file");
    // A missing second file is no failure: the call succeeds and same is false.
    same = Fake().files.count(Lookup(other)) != 0 && Lookup(other) == name;
    return Success();
}

bool IsReadOnlyFile(const std::string& path) {
    const auto found = Fake().files.find(Lookup(path));
    return found != Fake().files.end() && found->second.readOnly;
}

Status CreateTemporary(const std::string& path, FileHandle& file, std::string& temporary) {
    // Stored under the exact name, without Lookup, and an entry already there is replaced by an
    // empty file.
    temporary = path + ".varnox-tmp";
    Fake().files[temporary] = fake_platform::File{};
    file = Remember(temporary, true);
    return Success();
}

Status CommitTemporary(FileHandle, const FileTimes* times, FileHandle& file,
                       const std::string& temporary, const std::string& path) {
    // Copied before the erase destroys the entry. Without times the copy keeps those of the
    // temporary, 1000 and 2000 unless SetTimes changed them.
    fake_platform::File copy = Fake().files[temporary];
    if (times != nullptr) {
        copy.accessed = times->lngAccessed;
        copy.modified = times->lngModified;
    }
    Fake().files.erase(temporary);
    Fake().files[path] = copy;
    // The open entry follows the file to its new name, so this needs a valid handle, and it must
    // come before file is cleared.
    g_open[file].name = path;
    file = kNoFile;
    return Success();
}

Status CopyBytes(FileHandle from, FileHandle to, int64_t length, int64_t& copied) {
    copied = 0;
    std::vector<uint8_t> piece(static_cast<size_t>(length));
    Status status = ReadAt(from, 0, piece.data(), length, copied);
    // A source shorter than length is copied as far as it goes; an empty one succeeds with nothing
    // written or logged.
    if (status.Ok() && copied > 0) status = WriteAt(to, 0, piece.data(), copied);
    return status;
}

void DiscardTemporary(FileHandle& file, const std::string& temporary) {
    Fake().files.erase(temporary);
    file = kNoFile;
}

Status ReadAt(FileHandle file, int64_t offset, uint8_t* buffer, int64_t count, int64_t& read) {
    read = 0;
    const fake_platform::File* entry = FileOf(file);
    if (entry == nullptr) return Failure("Bad file descriptor");
    const auto size = static_cast<int64_t>(entry->data.size());
    if (offset >= size) return Success();
    // A read across the end is cut short: 8 bytes asked at offset 6 of a 10-byte file give 4.
    read = std::min(count, size - offset);
    Fake().bytesRead += read;
    std::memcpy(buffer, entry->data.data() + offset, static_cast<size_t>(read));
    // Another writer appends to the file once its last bytes were read.
    if (Fake().growsAfterItsEnd && offset + read == size &&
        (Fake().growingFile.empty() || Fake().growingFile == g_open[file].name)) {
        // Cleared so that the file grows once. The count already reported leaves out the new byte,
        // which only a later read or FileLength shows.
        Fake().growsAfterItsEnd = false;
        FileOf(file)->data.push_back(0);
    }
    return Success();
}

FileHandle OpenExclusive(const std::string& path) {
    const std::string name = Lookup(path);
    auto found = Fake().files.find(name);
    if (found == Fake().files.end() || found->second.directory) return kNoFile;
    // Opened for reading, so read-only files are accepted here and WriteAt refuses the handle.
    return Remember(name, false);
}

int32_t ReadAtStart(FileHandle file, uint8_t* buffer, int32_t count) {
    int64_t read = 0;
    if (!ReadAt(file, 0, buffer, count, read).Ok()) return -1;
    return static_cast<int32_t>(read);
}

Status FileLength(FileHandle file, int64_t& length) {
    const fake_platform::File* entry = FileOf(file);
    if (entry == nullptr) return Failure("Bad file descriptor");
    length = static_cast<int64_t>(entry->data.size());
    return Success();
}

Status WriteAt(FileHandle file, int64_t offset, const uint8_t* data, int64_t count) {
    fake_platform::File* entry = FileOf(file);
    if (entry == nullptr || !g_open[file].writable) return Failure("Bad file descriptor");
    // A write past the end fills the gap with zeros: 2 bytes at offset 10 of a 4-byte file make it
    // 12 long.
    if (offset + count > static_cast<int64_t>(entry->data.size()))
        entry->data.resize(static_cast<size_t>(offset + count));
    std::memcpy(entry->data.data() + offset, data, static_cast<size_t>(count));
    Fake().writes.push_back({g_open[file].name, offset, std::vector<uint8_t>(data, data + count)});
    return Success();
}

Status SetLength(FileHandle file, int64_t length) {
    fake_platform::File* entry = FileOf(file);
    if (entry == nullptr || !g_open[file].writable) return Failure("Bad file descriptor");
    // Tested before anything changes, so a failed call leaves the data as it was and logs no
    // write.
    if (Fake().setLengthFails) return Failure("Input/output error");
    entry->data.resize(static_cast<size_t>(length));
    Fake().writes.push_back({g_open[file].name, 0, {}, length});
    return Success();
}

Status PathTimes(const std::string& path, FileTimes& times) {
    auto found = Fake().files.find(Lookup(path));
    if (found == Fake().files.end()) return Failure("no such file");
    times = {found->second.accessed, found->second.modified};
    return Success();
}

Status SetTimes(FileHandle file, const FileTimes& times) {
    fake_platform::File* entry = FileOf(file);
    if (entry == nullptr) return Failure("Bad file descriptor");
    entry->accessed = times.lngAccessed;
    entry->modified = times.lngModified;
    return Success();
}

Status RestoreTimes(const std::string& path, const FileTimes& times) {
    auto found = Fake().files.find(Lookup(path));
    if (found == Fake().files.end()) return Failure("no such file");
    found->second.accessed = times.lngAccessed;
    found->second.modified = times.lngModified;
    return Success();
}

void CloseFile(FileHandle) {}

bool EnvironmentValue(const std::string& name, std::string& value) {
    auto found = Fake().environment.find(name);
    if (found == Fake().environment.end()) return false;
    value = found->second;
    return true;
}

bool ShowMessage(const std::string& text, const std::string& title, uint32_t) {
    Fake().boxShown = true;
    Fake().out.push_back(title + ": " + text);
    return !Fake().outputFails;
}

void SetProcessArguments(int count, char** values) {
    // Skips the program's own name in values[0]; with a count of 0 the range is empty.
    g_arguments.assign(values + (count > 0 ? 1 : 0), values + count);
}

std::vector<std::string> ProcessArguments() {
    return g_arguments;
}

void WriteLine(const std::string& line, bool toError) {
    (toError ? Fake().err : Fake().out).push_back(line);
}

bool EndOutput(uint32_t) {
    g_open.clear();
    return !Fake().outputFails;
}

std::string CommandLineTail() {
    std::string tail;
    for (size_t i = 0; i < g_arguments.size(); ++i) tail += (i > 0 ? " " : "") + g_arguments[i];
    return tail;
}

}  // namespace modVarnoxPlatform
