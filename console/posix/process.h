// Facts about the running process.
#pragma once

#include <string>
#include <vector>

namespace clsconsole::detail::posixcon {

// The program's arguments as the kernel holds them (/proc/self/cmdline),
// its own name first.
std::vector<std::string> ProcessArguments();

// The whole command line, arguments joined by single spaces: what a Windows
// console shows as its title at first.
std::string ProcessCommandLine();

}  // namespace clsconsole::detail::posixcon
