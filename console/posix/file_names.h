// Windows file names on a POSIX file system.
#pragma once

#include <string>
#include <string_view>

namespace clsconsole::detail::posixcon {

// The path to open for a Windows-style file name: "\" separates folders like
// "/", and each component that exists is matched without regard to letter
// case (an exact match wins; among several others the first in byte order).
// A component that matches nothing stays as given, so a file to be created
// gets the name as written.
std::string ResolveFileName(std::string_view name);

}  // namespace clsconsole::detail::posixcon
