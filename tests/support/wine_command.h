// The program that runs a Windows executable in the tests: WINE_COMMAND when
// set (tests/wine/wine.sh, which runs the loader WINE_LOADER names, Wine's
// 64-bit one for the 64-bit build), else the `wine` wrapper, which takes the
// 32-bit loader while it is installed.
#pragma once

#include <cstdlib>
#include <string>

namespace e2e {

inline std::string WineCommand() {
    const char* command = std::getenv("WINE_COMMAND");
    return command != nullptr && *command != '\0' ? command : "wine";
}

}  // namespace e2e
