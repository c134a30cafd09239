// Helpers for Varnox's tests: scratch folders, files as bytes, small PE headers
// built in the test, and running a program as a child process.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varnox_test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the test's temporary directory, removed with all its
// contents when the object goes. Its path holds no ".", so that a tail made
// of it and a name without a dot gets ".EXE" appended.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return m_strPath; }
    std::string operator/(const std::string& xstrName) const { return m_strPath + "/" + xstrName; }

  private:
    std::string m_strPath;
};

Bytes ReadBytes(const std::string& xstrPath);
void WriteBytes(const std::string& xstrPath, const Bytes& xbytData);

// The first bytes of an executable as the header tests see them. Fields that
// would lie outside the file are left out; "MZ", e_lfarlc and e_lfanew are
// written last, so an e_lfanew of 0 finds "MZ" where it looks for "PE".
struct HeaderImage {
    int64_t lngSize = 1024;
    std::array<uint8_t, 2> bytMagic = {'M', 'Z'};
    uint16_t intRelocTable = 64;
    int32_t lngNewHeader = 128;
    std::array<uint8_t, 4> bytSignature = {'P', 'E', 0, 0};
    uint16_t intSubsystem = 2;  // windowed
};
Bytes BuildHeader(const HeaderImage& xudtImage);

// The two bytes of the Subsystem field (L + 92) of a file's bytes.
uint16_t SubsystemOf(const Bytes& xbytFile);

struct RunResult {
    int intExitStatus = -1;  // -1 unless the program exited normally
    std::string strOut;
    std::string strErr;
};

// Runs xstrProgram with the arguments in xstrFolder, standard input empty, and
// waits for it to end.
RunResult RunProgram(const std::string& xstrProgram, const std::vector<std::string>& xstrArgs,
                     const std::string& xstrFolder);

}  // namespace varnox_test
