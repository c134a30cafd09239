#include "dialogues.h"

#include <map>

#include "log_texts.h"

namespace e2e {

namespace {

const std::string kHandles = logtexts::Handles("H", "H");

int Count(const std::string& text) {
    return static_cast<int>(text.size());
}

}  // namespace

std::string Shown(const std::string& text) {
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

Outcome UlmaroBanner() {
    return {{kUlmaroBanner},
            {{0, 0, 7, 15}},
            {kHandles, Wrote(kUlmaroBanner, 7), Wrote("<CrLf><CrLf>", 4)}};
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
            Wrote(kSelectedYes, 18),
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
                      kSelectedYes,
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
    outcome.log = Lines({TobrinLogToYesNo(),
                         TobrinLogYesToName(),
                         TobrinKeyLines(name),
                         {logtexts::Piece(1, "<Cr>", 13), Wrote("<Cr>", 1), Wrote("<CrLf>", 2),
                          Wrote(name + kSentence, nameLength + Count(kSentence))},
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
               {logtexts::CharactersRead(9), Read("abc xyz\r\n"), Wrote("abc xyz<CrLf>", 9),
                logtexts::Original("abc xyz\r\n"), Wrote("<CrLf>", 2), logtexts::Last("abc xyz"),
                logtexts::All("abc xyz"), Wrote("abc xyz" + kSentence, 7 + Count(kSentence))},
               ClosingLog()});
    return outcome;
}

// --- Tobrin ------------------------------------------------------------------

namespace {

std::vector<std::string> ToYesNo(const std::string& answer) {
    return {"", Shown(kBanner), "", Shown(kYesNoPrompt + answer)};
}

std::vector<std::string> ToName(const std::string& answer, const std::string& typed) {
    const std::string& selected = answer == "y" ? kSelectedYes : kSelectedNo;
    return Lines({ToYesNo(answer), {selected, "", "", Shown(kNamePrompt + typed)}});
}

Outcome ScreenOnly(std::vector<std::string> screen) {
    return {std::move(screen), {}, {}};
}

Outcome Typical(const std::string& name) {
    Outcome outcome = TobrinTypical(name);
    outcome.log.clear();
    return outcome;
}

std::vector<Step> ResizedFirst() {
    std::vector<Step> steps = TobrinTypicalSteps("Ann Lee");
    steps.insert(steps.begin(), ResizeTo(30, 100));
    return steps;
}

// A Tobrin case: the dialogue starts at the yes/no prompt; no log lines in
// the outcome means no Console.Log.
struct TobrinRow {
    const char* name;
    std::vector<std::string> args;
    std::vector<Step> steps;
    Outcome outcome;
    bool underWine = false;
};

// The log of "x" at the yes/no prompt, up to the prompt written again.
std::vector<std::string> TobrinLogComplaintX() {
    return {Read("x"),
            Wrote("x", 1),
            Wrote("<CrLf>", 2),
            Wrote(kComplaint, Count(kComplaint)),
            Wrote(std::string(20, ' ') + "ASCI: 88", 28),
            Wrote("<CrLf>", 2),
            Wrote("<CrLf><CrLf>", 4),
            Wrote(kYesNoPrompt, Count(kYesNoPrompt))};
}

// Enter as the first key of the name, after a y: the sentence alone.
std::vector<std::string> TobrinLogEnterAlone() {
    return {logtexts::Piece(1, "<Cr>", 13), Wrote("<Cr>", 1), Wrote("<CrLf>", 2),
            Wrote(kSentence, Count(kSentence))};
}

// Keys typed faster than the program reads them count as typed one by one:
// each such case runs key by key (each key once the one before has shown)
// and with all its keys in one write, and both give the same screen and log.
void BothWays(std::vector<TobrinRow>& rows, const char* keyByKeyName, const char* atOnceName,
              std::vector<Step> keyByKey, const std::string& keys, const Outcome& outcome) {
    rows.push_back({keyByKeyName, {"/DEBUG"}, std::move(keyByKey), outcome, true});
    rows.push_back({atOnceName, {"/DEBUG"}, {Press(keys)}, outcome, true});
}

}  // namespace

std::vector<Dialogue> TobrinDialogues() {
    std::string complaint = kComplaint + std::string(20, ' ') + "ASCI: 88";
    std::vector<TobrinRow> rows = {
        {"TypicalRunWritesNoLog", {}, TobrinTypicalSteps("Ann Lee"), Typical("Ann Lee")},
        {"TypicalRunWithLog",
         {"/DEBUG"},
         TobrinTypicalSteps("Ann Lee"),
         TobrinTypical("Ann Lee"),
         true},
        {"DebugSwitchInLowerCase",
         {"/debug"},
         TobrinTypicalSteps("Ann Lee"),
         TobrinTypical("Ann Lee")},
        {"AnswerXIsComplainedAbout",
         {},
         {Press("x", kYesNoPrompt), Press("\t")},
         ScreenOnly(Lines({ToYesNo("x"), {complaint, "", "", Shown(kYesNoPrompt), "", kClosing}}))},
        {"AnswerN",
         {},
         {Press("N", kNamePrompt), TypeKeys("Bo"), Press("\r")},
         ScreenOnly(Lines({ToName("N", "Bo"), {"Bo" + kSentence, "", kClosing}}))},
        // The apostrophe is an ordinary character, also as a piece of its own.
        {"ApostropheInName", {}, TobrinTypicalSteps("O'Brien"), Typical("O'Brien")},
        // A CR anywhere in a piece ends the name.
        {"LastLetterAndEnterInOnePiece",
         {},
         {Press("y", kNamePrompt), TypeKeys("Ann Le"), Press("e\r")},
         Typical("Ann Lee")},
        {"TabAtNamePromptEndsTheDialogue",
         {},
         {Press("y", kNamePrompt), Press("\t")},
         ScreenOnly(Lines({ToName("y", ""), {"", kClosing}}))},
        // The name holds backspace, space, backspace; the screen shows it corrected.
        {"BackspaceInName",
         {},
         {Press("y", kNamePrompt),
          TypeKeys("Jox\x7f"
                   "e"),
          Press("\r")},
         ScreenOnly(Lines({ToName("y", "Joe"), {"Joe" + kSentence, "", kClosing}}))},
        {"EnterAsFirstKeyOfName",
         {},
         {Press("y", kNamePrompt), Press("\r")},
         ScreenOnly(Lines({ToName("y", ""), {kSentence, "", kClosing}}))},
        {"CtrlCAtYesNoPrompt",
         {"/DEBUG"},
         {Press("\x03")},
         {ToYesNo(""), {}, Lines({TobrinLogToYesNo(), {Read("\x03"), kStopLine, kExitCtrlC}})}},
        {"CtrlCAtNamePrompt",
         {"/DEBUG"},
         {Press("y", kNamePrompt), Press("\x03")},
         {ToName("y", ""),
          {},
          Lines(
              {TobrinLogToYesNo(), TobrinLogYesToName(), {Read("\x03"), kStopLine, kExitCtrlC}})}},
        // Ctrl-\ is the terminal's Ctrl-Break: SIGQUIT, handled on a thread of its own.
        {"CtrlBreakWhileWaiting",
         {"/DEBUG"},
         {Press("\x1c")},
         {ToYesNo(""), {}, Lines({TobrinLogToYesNo(), {kStopLine, kExitCtrlBreak}})}},
        // The size record is no key: the program goes on waiting for one.
        {"ResizeWhileWaiting", {}, ResizedFirst(), Typical("Ann Lee")},
    };
    // Type-ahead at the yes/no prompt: the answer, then the whole name.
    BothWays(rows, "TypeAheadKeyByKey", "TypeAheadInOneWrite", TobrinTypicalSteps("Ann Smith"),
             "yAnn Smith\r", TobrinTypical("Ann Smith"));
    // A wrong answer, the right one, then Enter for an empty name.
    Outcome wrongThenRight{Lines({ToYesNo("x"),
                                  {complaint, "", "", kYesNoPrompt + "y", kSelectedYes, "", "",
                                   Shown(kNamePrompt), kSentence, "", kClosing}}),
                           {{3, 26, 1, 15},
                            {4, 0, Count(complaint), 15},
                            {7, 0, Count(kYesNoPrompt), 14},
                            {7, 26, 1, 15}},
                           Lines({TobrinLogToYesNo(), TobrinLogComplaintX(), TobrinLogYesToName(),
                                  TobrinLogEnterAlone(), ClosingLog()})};
    BothWays(rows, "WrongAnswerThenRightKeyByKey", "WrongAnswerThenRightInOneWrite",
             {Press("x", kYesNoPrompt), Press("y", kNamePrompt), Press("\r")}, "xy\r",
             wrongThenRight);
    // Enter and more keys at the name prompt: Enter ends the name, the keys
    // after it are never read.
    Outcome enterFirst{
        Lines({ToName("y", ""), {kSentence, "", kClosing}}),
        {},
        Lines({TobrinLogToYesNo(), TobrinLogYesToName(), TobrinLogEnterAlone(), ClosingLog()})};
    rows.push_back({"EnterThenMoreKeysKeyByKey",
                    {"/DEBUG"},
                    {Press("y", kNamePrompt), Press("\r")},
                    enterFirst,
                    true});
    rows.push_back({"EnterThenMoreKeysInOneWrite",
                    {"/DEBUG"},
                    {Press("y", kNamePrompt), Press("\rabc")},
                    enterFirst,
                    true});
    std::vector<Dialogue> dialogues;
    for (TobrinRow& row : rows) {
        Dialogue dialogue{row.name, row.args};
        dialogue.prompt = kYesNoPrompt;
        dialogue.steps = row.steps;
        dialogue.outcome = row.outcome;
        dialogue.underWine = row.underWine;
        dialogues.push_back(dialogue);
    }
    return dialogues;
}

// --- Dravik ------------------------------------------------------------------

namespace {

const std::vector<std::string> kToName = {"", Shown(kBanner), "", "", ""};

// The lines of one piece read from the keyboard or a file, up to Main's own.
std::vector<std::string> PieceLines(const std::string& piece, const std::string& echo) {
    return {logtexts::kCountStart + std::to_string(piece.size()), Read(piece),
            Wrote(echo, static_cast<int>(piece.size())), logtexts::Original(piece)};
}

// The lines after the piece that holds the CR.
std::vector<std::string> NameLines(const std::string& last, const std::string& all) {
    return {Wrote("<CrLf>", 2), logtexts::Last(last), logtexts::All(all),
            Wrote(all + kSentence, static_cast<int>((all + kSentence).size()))};
}

// The log of a name typed key by key and Enter (or sent at once: each key
// still counts as typed alone).
std::vector<std::string> KeyByKeyLog(const std::string& name) {
    std::vector<std::string> log = DravikLogToName();
    for (char key : name) log = Lines({log, PieceLines(std::string(1, key), std::string(1, key))});
    return Lines({log,
                  {logtexts::CharactersRead(1), logtexts::Piece(1, "<Cr>", 13), Wrote("<Cr>", 1),
                   logtexts::Original("\r")},
                  NameLines("", name),
                  ClosingLog()});
}

Dialogue TypedKeyByKey() {
    std::vector<std::string> log = KeyByKeyLog("abc xyz");
    Outcome outcome{
        Lines({kToName, {kNamePrompt + "abc xyz", "abc xyz" + kSentence, "", kClosing}}),
        {{1, 0, 59, 12}, {5, 0, 30, 14}, {5, 30, 7, 15}, {6, 0, 38, 15}, {8, 0, 16, 15}},
        log};
    return {"TypedKeyByKey", {}, {}, false, kNamePrompt, {TypeKeys("abc xyz"), Press("\r")},
            outcome};
}

// What goes to a ">" file: the whole dialogue, the echo of the piece
// included, and no escape sequence.
std::string FileOutput(const std::string& echo, const std::string& name) {
    return "\r\n" + kBanner + "\r\n\r\n\r\n\r\n" + kNamePrompt + echo + "\r\n" + name + kSentence +
           "\r\n\r\n" + kClosing + "\r\n";
}

// "Jo", Backspace, "hn", Enter: the name holds backspace, space, backspace,
// and the screen shows it corrected.
Outcome NameCorrected() {
    const std::string name = "Jo\b \bhn";
    std::vector<std::string> log = Lines(
        {DravikLogToName(),
         PieceLines("J", "J"),
         PieceLines("o", "o"),
         {logtexts::CharactersRead(1), Read("\b"), Wrote("\b \b", 3), logtexts::Original("\b \b")},
         PieceLines("h", "h"),
         PieceLines("n", "n")});
    log = Lines({log,
                 {logtexts::CharactersRead(1), logtexts::Piece(1, "<Cr>", 13), Wrote("<Cr>", 1),
                  logtexts::Original("\r")},
                 NameLines("", name),
                 ClosingLog()});
    return {Lines({kToName, {kNamePrompt + "Jhn", "Jhn" + kSentence, "", kClosing}}), {}, log};
}

}  // namespace

std::vector<Dialogue> DravikDialogues() {
    Outcome twoLines{
        Lines({kToName, {kNamePrompt + "abc", "xyz", "", "abcxyz" + kSentence, "", kClosing}}),
        {},
        Lines({DravikLogToName(), PieceLines("abc\r\nxyz\r\n", "abc\r\nxyz<CrLf>"),
               NameLines("abcxyz", "abcxyz"), ClosingLog()})};
    // End of input before any CR: the dialogue ends without the sentence.
    Outcome noLineEnd{
        Lines({kToName, {kNamePrompt + "abc", "", kClosing}}),
        {},
        Lines(
            {DravikLogToName(), PieceLines("abc", "abc"), {logtexts::Original("")}, ClosingLog()})};
    Outcome toFile{{}, {}, KeyByKeyLog("abc xyz")};
    // Ctrl-Break while the read waits: the routine's lines come before the
    // read ends, and the dialogue ends with neither sentence nor closing text.
    Outcome ctrlBreak{
        Lines({kToName, {kNamePrompt + "a"}}),
        {},
        Lines({DravikLogToName(), PieceLines("a", "a"), {kStopLine, kExitCtrlBreak}})};
    Outcome bothToFile = DravikFromFile();
    bothToFile.screen.clear();
    bothToFile.colours.clear();
    return {
        TypedKeyByKey(),
        {"FromFileOneLine",
         {"<", "in.txt"},
         {{"in.txt", "abc xyz\r\n"}},
         false,
         "",
         {},
         DravikFromFile(),
         {},
         {},
         true},
        {"FromFileTwoLines",
         {"<", "in.txt"},
         {{"in.txt", "abc\r\nxyz\r\n"}},
         false,
         "",
         {},
         twoLines},
        {"FromFileWithoutLineEnd", {"<", "in.txt"}, {{"in.txt", "abc"}}, false, "", {}, noLineEnd},
        {"CtrlBreakWhileWaiting",
         {},
         {},
         false,
         kNamePrompt,
         {Press("a", kNamePrompt + "a"), Press("\x1c")},
         ctrlBreak},
        // Keys sent at once count as typed one by one. The upper-cased name
        // is created.
        {"OutputToFile",
         {">", "out.txt"},
         {},
         false,
         "",
         {Press("abc xyz\r")},
         toFile,
         {{"OUT.TXT", FileOutput("abc xyz\r", "abc xyz")}}},
        // Keys typed faster than the program reads them count as typed one
        // by one: key by key and in one write give the same screen and log.
        {"NameCorrectedKeyByKey",
         {},
         {},
         false,
         kNamePrompt,
         {TypeKeys("Jo\x7fhn"), Press("\r")},
         NameCorrected(),
         {},
         {},
         true},
        {"NameCorrectedInOneWrite",
         {},
         {},
         false,
         kNamePrompt,
         {Press("Jo\x7fhn\r")},
         NameCorrected(),
         {},
         {},
         true},
        // Each file name ends where the other symbol begins.
        {"BothRedirections",
         {"<", "in.txt", ">", "out.txt"},
         {{"in.txt", "abc xyz\r\n"}},
         false,
         "",
         {},
         bothToFile,
         {{"OUT.TXT", FileOutput("abc xyz\r\n", "abc xyz")}}},
        // Names whose full paths are longer than the 128 characters that
        // OpenFile's record holds.
        {"BothRedirectionsWithLongNames",
         {"<", std::string(130, 'i') + ".txt", ">", std::string(130, 'o') + ".txt"},
         {{std::string(130, 'i') + ".txt", "abc xyz\r\n"}},
         false,
         "",
         {},
         bothToFile,
         {{std::string(130, 'O') + ".TXT", FileOutput("abc xyz\r\n", "abc xyz")}},
         {},
         true},
    };
}

// --- Ulmaro ------------------------------------------------------------------

namespace {

// The banner in a file: nothing on the screen, the same log.
Dialogue RedirectedOut(const char* name, const char* file, const char* found,
                       std::map<std::string, std::string> before, std::vector<std::string> names) {
    Outcome outcome = UlmaroBanner();
    outcome.screen.clear();
    outcome.colours.clear();
    return {name,
            {">", file},
            std::move(before),
            false,
            "",
            {},
            outcome,
            {{found, kUlmaroBanner + "\r\n\r\n"}},
            std::move(names)};
}

}  // namespace

std::vector<Dialogue> UlmaroDialogues() {
    std::vector<Dialogue> dialogues;
    dialogues.push_back(
        {"NoArguments", {}, {}, false, "", {}, UlmaroBanner(), {}, {"Ulmaro", "Ulmaro.Log"}, true});
    // The command line is upper-cased; the existing lower-case file is found
    // and emptied, a missing one is created under the upper-cased name.
    dialogues.push_back(RedirectedOut("OutputToExistingFile", "out.txt", "out.txt",
                                      {{"out.txt", "an older and much longer content\r\n"}},
                                      {"Ulmaro", "Ulmaro.Log", "out.txt"}));
    dialogues.push_back(RedirectedOut("OutputToNewFile", "new.txt", "NEW.TXT", {},
                                      {"NEW.TXT", "Ulmaro", "Ulmaro.Log"}));
    // -1 is installed as standard input; the banner still reaches the screen.
    Outcome missing = UlmaroBanner();
    missing.log[0] = logtexts::Handles("-1", "H");
    dialogues.push_back({"InputFileMissing",
                         {"<", "missing.txt"},
                         {},
                         false,
                         "",
                         {},
                         missing,
                         {},
                         {"Ulmaro", "Ulmaro.Log"}});
    // A folder the program may not write: every log line is lost, nothing else.
    Outcome noLog = UlmaroBanner();
    noLog.log.clear();
    dialogues.push_back({"LogFolderNotWritable", {}, {}, true, "", {}, noLog, {}, {"Ulmaro"}});
    return dialogues;
}

}  // namespace e2e
