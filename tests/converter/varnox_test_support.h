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
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& data);

// The first bytes of an executable as the header tests see them. Fields that
// would lie outside the file are left out; "MZ", e_lfarlc and e_lfanew are
// written last, so an e_lfanew of 0 finds "MZ" where it looks for "PE".
struct HeaderImage {
    int64_t size = 1024;
    std::array<uint8_t, 2> magic = {'M', 'Z'};
    uint16_t relocTable = 64;
    int32_t newHeader = 128;
    std::array<uint8_t, 4> signature = {'P', 'E', 0, 0};
    uint16_t subsystem = 2;  // windowed
};
Bytes BuildHeader(const HeaderImage& image);

// The two bytes of the Subsystem field (L + 92) of a file's bytes.
uint16_t SubsystemOf(const Bytes& file);

struct RunResult {
    int exitStatus = -1;  // -1 unless the program exited normally
    std::string out;
    std::string err;
};

// Runs the program with the arguments in the folder, standard input empty, and
// waits for it to end.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& folder);

}  // namespace varnox_test
