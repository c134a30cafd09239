// Case-insensitive file name matching, component by component.
#include "posix/file_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "posix/letter_case.h"

namespace clsconsole::detail::posixcon {
namespace {

// Empty parts are dropped, so leading, doubled and trailing slashes vanish: "/a//b/" gives "a",
// "b".
std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The folder must be empty or end in '/', since the name is appended to it directly.
std::optional<std::string> MatchInFolder(const std::string& folder, const std::string& name) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link whose target is missing still counts as an
    // exact match.
    if (::lstat((folder + name).c_str(), &status) == 0) return name;
    DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (directory == nullptr) return std::nullopt;
    std::vector<std::string> matches;
    while (dirent* entry = ::readdir(directory)) {
        if (letter_case::SameIgnoringCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    if (matches.empty()) return std::nullopt;
    // readdir gives entries in no set order; taking the smallest keeps the choice the same from
    // run to run.
    return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

// Each component is looked up in the folder resolved so far: with /logs/IN.TXT on disk,
// "\LOGS\in.txt" grows as "/", "/logs", "/logs/", "/logs/IN.TXT".
std::string ResolveFileName(std::string_view name) {
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string resolved = !text.empty() && text[0] == '/' ? "/" : "";
    std::vector<std::string> parts = Components(text);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == "." || part == "..") {
            resolved += part;
        } else {
            // After an unmatched component, later lookups find no folder to open, so those names
            // stay as written too.
            resolved += MatchInFolder(resolved, part).value_or(part);
        }
        if (i + 1 < parts.size()) resolved += '/';
    }
    return resolved;
}

}  // namespace clsconsole::detail::posixcon
