// Files for end-to-end tests: a scratch folder per test (the programs write
// their log beside the executable, and tests run in parallel), copies of the
// executables, and the programs' logs as lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A fresh folder under the system's temporary directory, readable and
// searchable by everyone (so a program run as another user can start from
// it), removed with its contents when the object goes, read-only or not.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const;

  private:
    std::string path_;
};

// Copies the executable into the folder under its own file name, executable
// by everyone, and returns the copy's path. Throws when the source is missing.
std::string CopyExecutable(const std::string& source, const TempDir& dir);

bool FileExists(const std::string& path);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

// Lines ended by CR LF, without their CR LF. A lone CR or LF stays inside its
// line. Text after the last CR LF is kept as a last line with
// " <no CR LF at the end>" appended, so that a missing line end shows.
std::vector<std::string> SplitCrLf(std::string_view text);
// Each line followed by CR LF.
std::string JoinCrLf(const std::vector<std::string>& lines);

// The lines with the numbers of a handle line ("Standard Input: 5, Standard
// Output: 6") replaced by "H", except 0 and -1, which stay, so that logs of
// different builds compare and a never-taken or failed handle still shows.
std::vector<std::string> MaskHandles(std::vector<std::string> lines);

}  // namespace e2e
