#include "dialogues.h"

namespace e2e {

namespace {

const std::string kHandles = "Standard Input: H, Standard Output: H";

int Count(const std::string& text) {
    return static_cast<int>(text.size());
}

}  // namespace

std::string Shown(const std::string& text) {
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

Outcome UlmaroBanner() {
    return {
        {"Quimbly"}, {{0, 0, 7, 15}}, {kHandles, Wrote("Quimbly", 7), Wrote("<CrLf><CrLf>", 4)}};
}

std::vector<Step> TobrinTypicalSteps(const std::string& name) {
    return {Press("y", kNamePrompt), TypeKeys(name), Press("\r")};
}

std::vector<std::string> TobrinLogToYesNo() {
    return {kHandles, Wrote("<CrLf>", 2), Wrote(kBanner, Count(kBanner)), Wrote("<CrLf><CrLf>", 4),
            Wrote(kYesNoPrompt, Count(kYesNoPrompt))};
}

std::vector<std::string> TobrinLogYesToName() {
    return {Read("y"),
            Wrote("y", 1),
            Wrote("<CrLf>", 2),
            Wrote("You selected 'YES'", 18),
            Wrote("<CrLf>", 2),
            Wrote("<CrLf><CrLf>", 4),
            Wrote(kNamePrompt, Count(kNamePrompt))};
}

std::vector<std::string> TobrinKeyLines(const std::string& keys) {
    std::vector<std::string> lines;
    for (char key : keys) {
        lines.push_back(Read(std::string(1, key)));
        lines.push_back(Wrote(std::string(1, key), 1));
    }
    return lines;
}

std::vector<std::string> ClosingLog() {
    return {Wrote("<CrLf><CrLf>", 4), Wrote(kClosing, Count(kClosing)), Wrote("<CrLf>", 2)};
}

Outcome TobrinTypical(const std::string& name) {
    Outcome outcome;
    outcome.screen = {"",
                            Shown(kBanner),
                            "",
                            kYesNoPrompt + "y",
                            "You selected 'YES'",
                            "",
                            "",
                            kNamePrompt + name,
                            name + kSentence,
                            "",
                            kClosing};
    int nameLength = Count(name);
    outcome.colours = {{1, 0, Count(kBanner), 12},
                             {3, 0, Count(kYesNoPrompt), 14},
                             {3, 26, 1, 15},
                             {4, 0, 18, 15},
                             {7, 0, Count(kNamePrompt), 14},
                             {7, 30, nameLength, 15},
                             {8, 0, nameLength + Count(kSentence), 15},
                             {10, 0, Count(kClosing), 15}};
    outcome.log =
        Lines({TobrinLogToYesNo(),
               TobrinLogYesToName(),
               TobrinKeyLines(name),
               {"Read the following 1 characters: |<Cr>| -- ASCII: 13", Wrote("<Cr>", 1),
                Wrote("<CrLf>", 2), Wrote(name + kSentence, nameLength + Count(kSentence))},
               ClosingLog()});
    return outcome;
}

std::vector<std::string> DravikLogToName() {
    return {kHandles,
            Wrote("<CrLf>", 2),
            Wrote(kBanner, Count(kBanner)),
            Wrote("<CrLf><CrLf>", 4),
            Wrote("<CrLf><CrLf>", 4),
            Wrote(kNamePrompt, Count(kNamePrompt))};
}

Outcome DravikFromFile() {
    Outcome outcome;
    outcome.screen = {"", Shown(kBanner),        "", "",      "", kNamePrompt + "abc xyz",
                            "", "abc xyz" + kSentence, "", kClosing};
    outcome.colours = {{1, 0, Count(kBanner), 12},
                             {5, 0, Count(kNamePrompt), 14},
                             {5, 30, 7, 15},
                             {7, 0, 7 + Count(kSentence), 15},
                             {9, 0, Count(kClosing), 15}};
    outcome.log =
        Lines({DravikLogToName(),
               {"Number characters read: 9", Read("abc xyz\r\n"), Wrote("abc xyz<CrLf>", 9),
                "Original strRtn = *abc xyz\r\n*", Wrote("<CrLf>", 2), "strRtn = *abc xyz*",
                "strAll = *abc xyz*", Wrote("abc xyz" + kSentence, 7 + Count(kSentence))},
               ClosingLog()});
    return outcome;
}

}  // namespace e2e
