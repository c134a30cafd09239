// Letter case for file names on a POSIX file system, as Windows ignores it.
// The console backend's name lookup and Varnox's use this one rule.
#pragma once

#include <string>
#include <string_view>

namespace clsconsole::detail::letter_case {

// The name decoded in the locale's narrow encoding (LC_CTYPE) and each
// character upper-cased by the C library's case table (towupper). A byte
// that does not decode stays itself, so two names that differ in such a
// byte never match.
std::wstring UpperCased(std::string_view name);

// True when the two names are the same but for letter case: "ÄRGER.EXE"
// and "ärger.exe" in a UTF-8 locale, "PROG.EXE" and "prog.exe" in any.
bool SameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace clsconsole::detail::letter_case
