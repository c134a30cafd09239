// The texts the console programs show, as the programs hold them: what
// tests and benchmarks expect to find on the screen (the log's lines are in
// log_texts.h).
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

}  // namespace programtexts
