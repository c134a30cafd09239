// modVarnoxOptions: Varnox's options form, taken when the first argument
// begins with "--". It edits the PE header fields a linker sets (subsystem,
// versions, stack and heap sizes, address-space and DllCharacteristics
// flags, the time stamp) on PE32 and PE32+ images in one write of the bytes
// that change, recomputes the CheckSum, strips a certificate table, checks
// files for CI, prints what the headers hold, and refuses to change a signed
// file unless forced. One report line per file (for --print a block of
// lines); the exit status is 0 when
// every file succeeded, 1 when any failed (or a write of the report failed),
// 2 for a usage error.
#pragma once

#include <string>
#include <vector>

namespace modVarnoxOptions {

// True when the arguments (those after the program's name) are for the
// options form: the first begins with "--".
bool IsOptionsForm(const std::vector<std::string>& xstrArgs);

// Runs the options form on the arguments; writes its lines through the
// platform and returns the exit status.
int Run(const std::vector<std::string>& xstrArgs);

}  // namespace modVarnoxOptions
