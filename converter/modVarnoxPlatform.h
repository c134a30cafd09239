// modVarnoxPlatform: what Varnox needs of its platform, and nothing else.
//
// One backend per build, chosen in converter/CMakeLists.txt:
//   win32/  FindFirstFileA, CreateFileA, ReadFile, GetFileSizeEx, SetFilePointer,
//           WriteFile, CloseHandle, MessageBoxA, GetCommandLineA, and for the
//           options form's lines AttachConsole and the standard handles;
//   posix/  POSIX files: every regular file is an ordinary file, names are
//           found without regard to letter case, a file without write
//           permission for its owner is read-only (also for root), an advisory
//           lock (flock) stands in for exclusive opening, and the message box is
//           one line on standard output or standard error.
//
// Paths and texts are bytes in the platform's narrow (ANSI) encoding; they are
// passed through unchanged, so no file name is lost to a conversion.
// Every operation reports failure through its result (a Status, or kNoFile
// for the classic form's opens) and never throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modStatus.h"

namespace modVarnoxPlatform {

// An open file. kNoFile stands for a failed open; every other value is usable.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Message box flags (the user32 values).
inline constexpr uint32_t MB_OK = 0x00;
inline constexpr uint32_t MB_ICONHAND = 0x10;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;

// Directory lookup: true when the path names an ordinary file, one that is
// neither hidden, nor a system file, nor a directory (read-only and archived
// files count). A path with wildcard characters names no file.
bool IsOrdinaryFile(const std::string& xstrPath);

// The path as the lookup finds it: on POSIX each folder and the last name
// with the letter case of the entry that matched (an exact match first,
// else the first in byte order of those that match ignoring case); on
// Windows the last name as the directory holds it. The path as given when
// nothing matches.
std::string FoundName(const std::string& xstrPath);

// Opens an existing file for reading and writing while other processes may
// read and write it at the same time. kNoFile on failure, and for a
// read-only file.
FileHandle OpenShared(const std::string& xstrPath);

// The options form's open: an existing regular file, shared for reading and
// writing, for reading alone or (xblnForWriting) for writing too. Fails saying
// why ("no such file", "is a directory", "is read-only", or the system's
// description).
modStatus::Status OpenForOptions(const std::string& xstrPath, bool xblnForWriting,
                                 FileHandle& xhFile);

// Whether the two paths name the same file, by any spelling: the same
// device and inode (volume and file index on Windows), links followed.
// False when the second does not exist. Opens nothing for writing.
modStatus::Status SameFile(const std::string& xstrPath, const std::string& xstrOther,
                           bool& xblnSame);

// True when the path names an existing file that is read-only as
// OpenForOptions counts it (POSIX: no write permission for its owner, also
// for root; Windows: the read-only attribute): --output does not replace
// such a file, as a read-only input is not changed in place.
bool IsReadOnlyFile(const std::string& xstrPath);

// --output's copy: a new, empty temporary file in the folder of xstrPath
// (so that renaming it over xstrPath replaces that file in one step), open
// for reading and writing; xstrTemporary is its name.
modStatus::Status CreateTemporary(const std::string& xstrPath, FileHandle& xhFile,
                                  std::string& xstrTemporary);

// Completes the copy: gives it the mode bits of xhSource (POSIX; Windows
// has none to give) and, when xudtTimes is given, those times, puts it on
// disk, closes it and renames it over xstrPath. On failure xstrPath is as
// it was and the temporary file is still there for DiscardTemporary.
struct FileTimes;
modStatus::Status CommitTemporary(FileHandle xhSource, const FileTimes* xudtTimes,
                                  FileHandle& xhFile, const std::string& xstrTemporary,
                                  const std::string& xstrPath);

// Copies the first xlngLength bytes of xhFrom to the same offsets of xhTo,
// the kernel's way where it has one (POSIX copy_file_range, which may share
// the blocks), else by reads and writes; xlngCopied is the count copied,
// fewer only when xhFrom ends early.
modStatus::Status CopyBytes(FileHandle xhFrom, FileHandle xhTo, int64_t xlngLength,
                            int64_t& xlngCopied);

// Closes (if still open) and removes the temporary file.
void DiscardTemporary(FileHandle& xhFile, const std::string& xstrTemporary);

// Reads up to xlngCount bytes at xlngOffset; xlngRead is the number read (0
// at the end of the file).
modStatus::Status ReadAt(FileHandle xhFile, int64_t xlngOffset, uint8_t* xbytBuffer,
                         int64_t xlngCount, int64_t& xlngRead);

// Opens an existing file for reading that no other process holds (the
// existence test of the front end). Never succeeds for a directory.
// kNoFile on failure.
FileHandle OpenExclusive(const std::string& xstrPath);

// One read of up to xlngCount bytes at offset 0 into xbytBuffer. Returns the
// number of bytes read (fewer at the end of a short file), -1 on failure.
// Bytes of the buffer past those read are left as they were.
int32_t ReadAtStart(FileHandle xhFile, uint8_t* xbytBuffer, int32_t xlngCount);

// The length of the open file in bytes.
modStatus::Status FileLength(FileHandle xhFile, int64_t& xlngLength);

// Writes the xlngCount bytes at xlngOffset.
modStatus::Status WriteAt(FileHandle xhFile, int64_t xlngOffset, const uint8_t* xbytData,
                          int64_t xlngCount);

// Cuts the file to xlngLength bytes.
modStatus::Status SetLength(FileHandle xhFile, int64_t xlngLength);

// A file's access and modification times, in the platform's own unit.
struct FileTimes {
    int64_t lngAccessed = 0;
    int64_t lngModified = 0;
};
// The times of the file the path names (found as OpenForOptions finds it),
// read without opening it, so that reading the file cannot move them first.
modStatus::Status PathTimes(const std::string& xstrPath, FileTimes& xudtTimes);
modStatus::Status SetTimes(FileHandle xhFile, const FileTimes& xudtTimes);
// Gives the file the path names those times again, whether or not it is
// open for writing (read-only files too, for their owner).
modStatus::Status RestoreTimes(const std::string& xstrPath, const FileTimes& xudtTimes);

// Closes the file; kNoFile and a failing close are ignored.
void CloseFile(FileHandle xhFile);

// The value of an environment variable; false when it is not set.
bool EnvironmentValue(const std::string& xstrName, std::string& xstrValue);

// Shows xstrText in a box titled xstrTitle with an OK button and the given
// flags, and returns when it is closed. False when the text could not be
// shown (on POSIX, a failed write of its line).
bool ShowMessage(const std::string& xstrText, const std::string& xstrTitle, uint32_t xlngFlags);

// The process's arguments as main received them. The POSIX backend builds the
// command-line tail from them; Windows reads the process's own command line
// for the tail. Both keep them for ProcessArguments. The POSIX backend also
// ignores SIGPIPE here, so that a closed pipe fails a write (EndOutput)
// instead of ending the process.
void SetProcessArguments(int xlngCount, char** xstrValues);

// The arguments after the program's name, as main received them.
std::vector<std::string> ProcessArguments();

// The options form's output: one line (without its line break) for standard
// output or, with xblnToError, standard error. On Windows the lines go to the
// console that started the program, or to the redirected standard handles;
// with neither they are kept for EndOutput.
void WriteLine(const std::string& xstrLine, bool xblnToError);

// Ends the options form's output. On Windows, when the lines had nowhere to
// go, they are shown in one message box titled "Varnox" with the given flags.
// False when any line of the run could not be written (a full disk, a closed
// pipe), as GNU tools report at close.
bool EndOutput(uint32_t xlngFlags);

// The command-line tail: the text of the command line after the program's own
// name, untrimmed.
std::string CommandLineTail();

}  // namespace modVarnoxPlatform
