/*
 * Gives tests a scratch folder that lives as long as its TempDir object, whole-file reads and
 * writes, and helpers that turn CR LF log text into lines and back. Failures to create the folder,
 * find an executable or write throw std::runtime_error, while a file that cannot be opened for
 * reading yields an empty string. Handle numbers in log lines can be masked, so that logs of
 * different runs compare equal.
 */
#include "test_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "log_texts.h"

namespace fs = std::filesystem;

namespace e2e {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("TempDir: mkdtemp failed");
    path_ = pattern;
    // mkdtemp makes the folder with mode 0700; 0755 lets a program running as another user, as
    // with SpawnOptions::unprivileged, enter and read it.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir() {
    std::error_code error;
    // A test may have made folders read-only; give them back to the owner.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    // The iterator enters a folder only on increment, after the body has restored the owner's
    // access to it. The error_code overloads keep filesystem errors from throwing out of the
    // destructor.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_directory(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

std::vector<std::string> TempDir::Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string CopyExecutable(const std::string& source, const TempDir& dir) {
    if (!fs::is_regular_file(source)) throw std::runtime_error("executable not found: " + source);
    std::string copy = dir / fs::path(source).filename().string();
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> SplitCrLf(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string_view::npos; start = end + 2)
        lines.emplace_back(text.substr(start, end - start));
    // Text after the last CR LF is kept but marked, so "a\r\nb" differs from "a\r\nb\r\n"; empty
    // text gives no lines.
    if (start < text.size())
        lines.push_back(std::string(text.substr(start)) + " <no CR LF at the end>");
    return lines;
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::vector<std::string> MaskHandles(std::vector<std::string> lines) {
    static const std::regex handleLine("^" + logtexts::Handles(R"((-?\d+))", R"((-?\d+))") + "$");
    auto mask = [](const std::string& number) {
        // 0 and -1 stay readable: the pair "12", "-1" becomes "H", "-1".
        return number == "0" || number == "-1" ? number : std::string("H");
    };
    for (std::string& line : lines) {
        std::smatch match;
        if (!std::regex_match(line, match, handleLine)) continue;
        line = logtexts::Handles(mask(match[1]), mask(match[2]));
    }
    return lines;
}

}  // namespace e2e
