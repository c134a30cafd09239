// Dravik's own part of its module, apart from Main and HandlerRoutine.
#pragma once

#include <string>

namespace modConsole {

// Removes every CR, then every LF, from xstrText in place and returns the
// result, so that argument and result are equal afterwards. Cannot fail.
// Both on purpose: it is the module's interface, and Main stores the result
// back in the text it passed.
std::wstring StripLineBreaks(std::wstring& xstrText);

}  // namespace modConsole
