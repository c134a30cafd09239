// The programs' case tables, run on the native build and, for the cases
// marked so, on the Windows build under Wine; the pieces they are made of.
#pragma once

#include <string>
#include <vector>

#include "e2e_run.h"
#include "log_texts.h"
#include "program_texts.h"

namespace e2e {

using namespace programtexts;
using logtexts::kExitCtrlBreak;
using logtexts::kExitCtrlC;
using logtexts::kExitOther;
using logtexts::kStopLine;

// Each program's table of dialogues.
std::vector<Dialogue> TobrinDialogues();
std::vector<Dialogue> DravikDialogues();
std::vector<Dialogue> UlmaroDialogues();

// A row as the screen shows it: trailing blanks removed.
std::string Shown(const std::string& text);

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
