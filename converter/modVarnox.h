// modVarnox: the subsystem converter. It marks a 32-bit Windows executable that
// was linked for the windowed subsystem as a console program by rewriting the
// two bytes of its PE optional header's Subsystem field in place, and reports
// the outcome in one message box titled "Varnox".
#pragma once

#include <cstdint>
#include <string>

namespace modVarnox {

// Truth values: 16-bit, true is -1 (all bits set), false is 0.
using VBBool = int16_t;
inline constexpr VBBool kTrue = -1;
inline constexpr VBBool kFalse = 0;

// Tests the executable at xstrPath (the path as passed, never trimmed) and, if
// it is a windowed PE program, writes the console subsystem (3) into its
// Subsystem field. Returns one line beginning "Success -- " or "Failed -- ".
// Nothing in the file changes but those two bytes, and only on success; a file
// too short to hold them is left alone. Keeps no state between calls.
std::string ConvertToConsole(const std::string& xstrPath);

// kTrue when the file can be opened for reading with no other process holding
// it (then it is closed again at once), kFalse otherwise.
VBBool FileExists(const std::string& xstrPath);

// The program: reads the command-line tail, makes one conversion attempt and
// shows one box. Returns the exit status: 0 when the box's text begins
// "Success -- ", 1 otherwise. When the first argument begins with "--" the
// options form runs instead (modVarnoxOptions) and gives the status.
int Main();

}  // namespace modVarnox
