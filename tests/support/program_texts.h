// The texts the console programs show and log, as the programs hold them:
// what tests and benchmarks expect to find on the screen and in the logs.
#pragma once

#include <string>

namespace programtexts {

// The questionnaires' dialogue.
inline const std::string kBanner = "  --  Please enter the information requested below...  --  ";
inline const std::string kYesNoPrompt = "Please enter 'Y' or 'N':  ";
inline const std::string kSelectedYes = "You selected 'YES'";
inline const std::string kSelectedNo = "You selected 'NO'";
// Tobrin's answer to anything but Y or N, before 20 spaces and "ASCI: <code>".
inline const std::string kComplaint = "MUST enter 'Y' or 'N, Silly...  ";
inline const std::string kNamePrompt = "Please enter your FULL name:  ";
inline const std::string kSentence = ", isn't this a stupid example??";
inline const std::string kClosing = "Closing console!";
inline const std::string kTobrinTitle = "Tobrin Console";

// Ulmaro's banner.
inline const std::string kUlmaroBanner = "Quimbly";

// The control handler's log lines.
inline const std::string kStopLine = "....Set m_blnExitNow = True....";
inline const std::string kExitCtrlC = "Exit type: Hit Ctrl-C keys.";
inline const std::string kExitCtrlBreak = "Exit type: Hit Ctrl-Break keys.";
inline const std::string kExitOther = "Exit type: Unknown control event.";

}  // namespace programtexts
