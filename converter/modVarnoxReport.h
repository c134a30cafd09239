// modVarnoxReport: --print's report for people, a block of lines per file,
// one field a line, grouped as the headers are: the file, its file header,
// its optional header, the data directories, the section table (a table,
// one section a row), the debug record and the signatures. The one-line
// form for scripts (--brief) and --json are modVarnoxPrint's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "modVarnoxPrint.h"

namespace modVarnoxReport {

// No line of the report is longer than this many characters.
inline constexpr size_t kMostColumns = 160;

// The block of one file: the name on its own line, then every group under
// a heading indented by two spaces, its fields by four, each value at one
// column.
std::vector<std::string> Block(const std::string& xstrName, const modVarnoxPrint::Facts& xudtFacts);

// xstrLead followed by xstrText, in lines of at most kMostColumns
// characters: a text too long for its line continues on the next, indented
// by xlngIndent spaces (the column it began at, or less when that leaves
// too little room). It is broken after a space where one lies within the
// line (the space stays at the end of it), else within a word, never within
// an escape (\xNN, \\) or a UTF-8 character; no character is dropped, so a
// continuation joined to the line before it, without its indent, gives the
// text back.
std::vector<std::string> Fitted(const std::string& xstrLead, const std::string& xstrText,
                                size_t xlngIndent);

}  // namespace modVarnoxReport
