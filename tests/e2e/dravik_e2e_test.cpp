// Dravik, native, in a pseudo-terminal: the name typed key by key or read
// from a "<" file, output to a ">" file, its log; the terminal given back.
#include <gtest/gtest.h>

#include <map>

#include "dialogues.h"

namespace e2e {
namespace {

struct DravikCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> filesBefore;
    std::string prompt;  // the first prompt on the screen; "" when output goes to a file
    std::vector<Step> steps;
    Outcome outcome;
    std::map<std::string, std::string> filesAfter;  // their whole content
    friend void PrintTo(const DravikCase& testCase, std::ostream* os) { *os << testCase.name; }
};

class Dravik : public testing::TestWithParam<DravikCase> {};

TEST_P(Dravik, ReadsTheNameAndGivesTheTerminalBack) {
    const DravikCase& testCase = GetParam();
    ProgramRun run(Build::Native, "Dravik");
    for (const auto& [name, content] : testCase.filesBefore)
        WriteFile(run.Dir() / name, content);
    run.Start(testCase.args);
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, testCase.prompt, testCase.steps));
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();

    EXPECT_EQ(session.ScreenText(), testCase.outcome.screen);
    for (const Span& span : testCase.outcome.colours)
        EXPECT_TRUE(HasColours(session, span));
    EXPECT_EQ(run.LogLines("Dravik.Log"), AsRead(testCase.outcome.log));
    for (const auto& [name, content] : testCase.filesAfter)
        EXPECT_EQ(ReadFile(run.Dir() / name), content) << name;
    ExpectTerminalGivenBack(session, Build::Native);
}

const std::vector<std::string> kToName = {"", Shown(kBanner), "", "", ""};

// The lines of one piece read from the keyboard or a file, up to Main's own.
std::vector<std::string> PieceLines(const std::string& piece, const std::string& echo) {
    return {"Number characters read: " + std::to_string(piece.size()), Read(piece),
            Wrote(echo, static_cast<int>(piece.size())),
            "Original strRtn = *" + piece + "*"};
}

// The lines after the piece that holds the CR.
std::vector<std::string> NameLines(const std::string& last, const std::string& all) {
    return {Wrote("<CrLf>", 2), "strRtn = *" + last + "*", "strAll = *" + all + "*",
            Wrote(all + kSentence, static_cast<int>((all + kSentence).size()))};
}

DravikCase TypedKeyByKey() {
    std::vector<std::string> log = DravikLogToName();
    for (char key : std::string("abc xyz"))
        log = Lines({log, PieceLines(std::string(1, key), std::string(1, key))});
    log =
        Lines({log,
               {"Number characters read: 1", "Read the following 1 characters: |<Cr>| -- ASCII: 13",
                Wrote("<Cr>", 1), "Original strRtn = *\r*"},
               NameLines("", "abc xyz"),
               ClosingLog()});
    Outcome outcome{
        Lines({kToName, {kNamePrompt + "abc xyz", "abc xyz" + kSentence, "", kClosing}}),
        {{1, 0, 59, 12}, {5, 0, 30, 14}, {5, 30, 7, 15}, {6, 0, 38, 15}, {8, 0, 16, 15}},
        log};
    return {"TypedKeyByKey", {}, {}, kNamePrompt, {TypeKeys("abc xyz"), Press("\r")},
            outcome,      {}};
}

// What goes to a ">" file: the whole dialogue, the echo of the piece
// included, and no escape sequence.
std::string FileOutput(const std::string& echo, const std::string& name) {
    return "\r\n" + kBanner + "\r\n\r\n\r\n\r\n" + kNamePrompt + echo + "\r\n" + name +
           kSentence + "\r\n\r\n" + kClosing + "\r\n";
}

std::vector<DravikCase> Cases() {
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
            {DravikLogToName(), PieceLines("abc", "abc"), {"Original strRtn = **"}, ClosingLog()})};
    Outcome toFile{{},
                      {},
                      Lines({DravikLogToName(), PieceLines("abc xyz\r", "abc xyz<Cr>"),
                             NameLines("abc xyz", "abc xyz"), ClosingLog()})};
    // Ctrl-Break while the read waits: the routine's lines come before the
    // read ends, and the dialogue ends with neither sentence nor closing text.
    Outcome ctrlBreak{
        Lines({kToName, {kNamePrompt + "a"}}),
        {},
        Lines({DravikLogToName(), PieceLines("a", "a"),
               {"....Set m_blnExitNow = True....", "Exit type: Hit Ctrl-Break keys."}})};
    Outcome bothToFile = DravikFromFile();
    bothToFile.screen.clear();
    bothToFile.colours.clear();
    return {
        TypedKeyByKey(),
        {"FromFileOneLine",
         {"<", "in.txt"},
         {{"in.txt", "abc xyz\r\n"}},
         "",
         {},
         DravikFromFile(),
         {}},
        {"FromFileTwoLines",
         {"<", "in.txt"},
         {{"in.txt", "abc\r\nxyz\r\n"}},
         "",
         {},
         twoLines,
         {}},
        {"FromFileWithoutLineEnd", {"<", "in.txt"}, {{"in.txt", "abc"}}, "", {}, noLineEnd, {}},
        {"CtrlBreakWhileWaiting",
         {},
         {},
         kNamePrompt,
         {Press("a", kNamePrompt + "a"), Press("\x1c")},
         ctrlBreak,
         {}},
        // Keys sent at once arrive as one piece. The upper-cased name is
        // created.
        {"OutputToFile",
         {">", "out.txt"},
         {},
         "",
         {Press("abc xyz\r")},
         toFile,
         {{"OUT.TXT", FileOutput("abc xyz\r", "abc xyz")}}},
        // Each file name ends where the other symbol begins.
        {"BothRedirections",
         {"<", "in.txt", ">", "out.txt"},
         {{"in.txt", "abc xyz\r\n"}},
         "",
         {},
         bothToFile,
         {{"OUT.TXT", FileOutput("abc xyz\r\n", "abc xyz")}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, Dravik, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DravikCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace e2e
