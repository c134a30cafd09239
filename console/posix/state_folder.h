// Where a program's own files go when its folder is not the user's to write.
//
// A console program keeps its diagnostic log beside its executable. That is
// right in a build tree or an unpacked folder, but an installed program's
// folder (/usr/bin, /usr/local/bin, /bin, or any folder the process cannot
// write) holds only what the package installed there. For a program in such
// a folder, a file the program names beside itself goes to the user's state
// folder instead: $XDG_STATE_HOME/clsConsoleToolkit/, by default
// ~/.local/state/clsConsoleToolkit/, created when missing. This holds for
// root too, so that running an installed program leaves no file in /usr/bin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clsconsole::detail::posixcon {

// The facts the placement depends on.
struct PlacementFacts {
    std::string exeFolder;                 // folder of the running executable
    bool exeFolderWritable;                // the process may create files in it
    std::optional<std::string> stateHome;  // $XDG_STATE_HOME
    std::optional<std::string> home;       // $HOME, else the user's home
};

// The state folder for a path in the executable's own folder that the
// program may not keep there; nullopt when the path stays as it is.
std::optional<std::string> StateFolderFor(std::string_view path, const PlacementFacts& facts);

// The path the program's own file lies at: the path itself, or the same name
// in the state folder under the rule above. The state folder is created when
// missing, with every missing parent, each private to the user.
std::string ProgramFilePath(const std::string& path, const PlacementFacts& facts);
// The same with the facts of this process, gathered at the first call.
std::string ProgramFilePath(const std::string& path);

}  // namespace clsconsole::detail::posixcon
