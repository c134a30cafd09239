// Dravik's own part of its module, apart from Main and HandlerRoutine.
#pragma once

#include <string>

namespace modConsole {

// Removes every CR, then every LF, from xstrText in place and returns the
// result, so that argument and result are equal afterwards. Cannot fail.
std::wstring StripLineBreaks(std::wstring& xstrText);

}  // namespace modConsole
