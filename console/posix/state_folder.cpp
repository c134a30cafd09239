// Placement of a program's own files: beside the executable, unless that is
// an installed program's folder (see state_folder.h).
#include "posix/state_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace clsconsole::detail::posixcon {
namespace {

// Folders of installed commands: never the user's to write, not even as root.
constexpr std::array<std::string_view, 7> kInstalledFolders = {
    "/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/games"};

std::string_view FolderOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool IsInstalledFolder(std::string_view folder) {
    for (std::string_view installed : kInstalledFolders)
        if (folder == installed) return true;
    return false;
}

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> HomeFolder() {
    if (std::optional<std::string> home = Environment("HOME")) return home;
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr) return std::nullopt;
    return std::string(entry->pw_dir);
}

PlacementFacts CurrentFacts() {
    PlacementFacts facts;
    std::array<char, PATH_MAX> exe{};
    const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (length > 0) facts.exeFolder = FolderOf(std::string_view(exe.data(), length));
    facts.exeFolderWritable =
        !facts.exeFolder.empty() && ::access(facts.exeFolder.c_str(), W_OK) == 0;
    facts.stateHome = Environment("XDG_STATE_HOME");
    facts.home = HomeFolder();
    return facts;
}

// mkdir -p, with the folders the program creates private to the user.
void MakeFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

}  // namespace

std::optional<std::string> StateFolderFor(std::string_view path, const PlacementFacts& facts) {
    if (facts.exeFolder.empty() || FolderOf(path) != facts.exeFolder) return std::nullopt;
    if (facts.exeFolderWritable && !IsInstalledFolder(facts.exeFolder)) return std::nullopt;
    // XDG: a relative $XDG_STATE_HOME is invalid and is ignored.
    std::string base;
    if (facts.stateHome && facts.stateHome->front() == '/') {
        base = *facts.stateHome;
    } else if (facts.home) {
        base = *facts.home + "/.local/state";
    } else {
        return std::nullopt;
    }
    return base + "/clsConsoleToolkit";
}

std::string ProgramFilePath(const std::string& path, const PlacementFacts& facts) {
    const std::optional<std::string> folder = StateFolderFor(path, facts);
    if (!folder) return path;
    MakeFolders(*folder);
    return *folder + path.substr(path.rfind('/'));
}

std::string ProgramFilePath(const std::string& path) {
    // The log opens its file for every line: the facts, which hold for the
    // whole run, are gathered once.
    static const PlacementFacts kFacts = CurrentFacts();
    return ProgramFilePath(path, kFacts);
}

}  // namespace clsconsole::detail::posixcon
