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
// Every operation reports failure through its result and never throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Opens an existing file for reading and writing while other processes may
// read and write it at the same time. kNoFile on failure, and for a
// read-only file.
FileHandle OpenShared(const std::string& xstrPath);

// The options form's open: an existing regular file, shared for reading and
// writing, for reading alone or (xblnForWriting) for writing too. kNoFile on
// failure, with xstrError saying why ("no such file", "is a directory", "is
// read-only", or the system's description).
FileHandle OpenForOptions(const std::string& xstrPath, bool xblnForWriting, std::string& xstrError);

// Reads up to xlngCount bytes at xlngOffset. Returns the number read (0 at
// the end of the file), -1 on failure with xstrError set.
int64_t ReadAt(FileHandle xhFile, int64_t xlngOffset, uint8_t* xbytBuffer, int64_t xlngCount,
               std::string& xstrError);

// Opens an existing file for reading that no other process holds (the
// existence test of the front end). Never succeeds for a directory.
// kNoFile on failure.
FileHandle OpenExclusive(const std::string& xstrPath);

// One read of up to xlngCount bytes at offset 0 into xbytBuffer. Returns the
// number of bytes read (fewer at the end of a short file), -1 on failure.
// Bytes of the buffer past those read are left as they were.
int32_t ReadAtStart(FileHandle xhFile, uint8_t* xbytBuffer, int32_t xlngCount);

// The length of the open file in bytes; -1 on failure, with xstrError set to
// the system's description of the failure.
int64_t FileLength(FileHandle xhFile, std::string& xstrError);

// Sets the file position to xlngOffset and writes the xlngCount bytes there.
// False on failure, with xstrError set to the system's description of it.
bool WriteAt(FileHandle xhFile, int64_t xlngOffset, const uint8_t* xbytData, int32_t xlngCount,
             std::string& xstrError);

// Closes the file; kNoFile and a failing close are ignored.
void CloseFile(FileHandle xhFile);

// Shows xstrText in a box titled xstrTitle with an OK button and the given
// flags, and returns when it is closed.
void ShowMessage(const std::string& xstrText, const std::string& xstrTitle, uint32_t xlngFlags);

// The process's arguments as main received them. The POSIX backend builds the
// command-line tail from them; Windows reads the process's own command line
// for the tail. Both keep them for ProcessArguments.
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
void EndOutput(uint32_t xlngFlags);

// The command-line tail: the text of the command line after the program's own
// name, untrimmed.
std::string CommandLineTail();

}  // namespace modVarnoxPlatform
