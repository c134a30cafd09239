// The programs' texts and the dialogues that both builds are run through.
#pragma once

#include <string>
#include <vector>

#include "e2e_run.h"

namespace e2e {

inline const std::string kBanner = "  --  Please enter the information requested below...  --  ";
inline const std::string kYesNoPrompt = "Please enter 'Y' or 'N':  ";
inline const std::string kNamePrompt = "Please enter your FULL name:  ";
inline const std::string kSentence = ", isn't this a stupid example??";
inline const std::string kClosing = "Closing console!";

// A row as the screen shows it: trailing blanks removed.
std::string Shown(const std::string& text);

// What a program run is expected to leave: rows from the top (the empty rows
// at the bottom left out), colours, and the log's lines (handles masked).
struct Outcome {
    std::vector<std::string> screen;
    std::vector<Span> colours;
    std::vector<std::string> log;
};

// Ulmaro without arguments.
Outcome UlmaroBanner();

// Tobrin answered with y, the name typed key by key, then Enter.
std::vector<Step> TobrinTypicalSteps(const std::string& name);
// Its screen and colours; the log as "/DEBUG" makes it.
Outcome TobrinTypical(const std::string& name);
// The log up to and including the yes/no prompt, and after a y up to and
// including the name prompt.
std::vector<std::string> TobrinLogToYesNo();
std::vector<std::string> TobrinLogYesToName();
// Each typed key's piece line and echo line.
std::vector<std::string> TobrinKeyLines(const std::string& keys);

// Dravik's log up to and including the name prompt, and its closing text.
std::vector<std::string> DravikLogToName();
std::vector<std::string> ClosingLog();
// Dravik reading "abc xyz" CR LF from a "<" file.
Outcome DravikFromFile();

}  // namespace e2e
