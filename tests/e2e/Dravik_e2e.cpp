// Dravik, native, in a pseudo-terminal: the name typed key by key or read
// from a "<" file, output to a ">" file, its log; the terminal given back.
#include <gtest/gtest.h>

#include <map>

#include "Dialogues.h"

namespace e2e {
namespace {

struct DravikCase {
    const char* strName;
    std::vector<std::string> strArgs;
    std::map<std::string, std::string> strFilesBefore;
    std::string strPrompt;  // the first prompt on the screen; "" when output goes to a file
    std::vector<Step> udtSteps;
    Outcome udtOutcome;
    std::map<std::string, std::string> strFilesAfter;  // their whole content
    friend void PrintTo(const DravikCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

class Dravik : public testing::TestWithParam<DravikCase> {};

TEST_P(Dravik, ReadsTheNameAndGivesTheTerminalBack) {
    const DravikCase& udtCase = GetParam();
    ProgramRun objRun(Build::Native, "Dravik");
    for (const auto& [strName, strContent] : udtCase.strFilesBefore)
        WriteFile(objRun.Dir() / strName, strContent);
    objRun.Start(udtCase.strArgs);
    PtySession& objSession = objRun.Session();
    ASSERT_TRUE(RunDialogue(objSession, udtCase.strPrompt, udtCase.udtSteps));
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();

    EXPECT_EQ(objSession.ScreenText(), udtCase.udtOutcome.strScreen);
    for (const Span& udtSpan : udtCase.udtOutcome.udtColours)
        EXPECT_TRUE(HasColours(objSession, udtSpan));
    EXPECT_EQ(objRun.LogLines("Dravik.Log"), AsRead(udtCase.udtOutcome.strLog));
    for (const auto& [strName, strContent] : udtCase.strFilesAfter)
        EXPECT_EQ(ReadFile(objRun.Dir() / strName), strContent) << strName;
    ExpectTerminalGivenBack(objSession, Build::Native);
}

const std::vector<std::string> kToName = {"", Shown(kBanner), "", "", ""};

// The lines of one piece read from the keyboard or a file, up to Main's own.
std::vector<std::string> PieceLines(const std::string& xstrPiece, const std::string& xstrEcho) {
    return {"Number characters read: " + std::to_string(xstrPiece.size()), Read(xstrPiece),
            Wrote(xstrEcho, static_cast<int>(xstrPiece.size())),
            "Original strRtn = *" + xstrPiece + "*"};
}

// The lines after the piece that holds the CR.
std::vector<std::string> NameLines(const std::string& xstrLast, const std::string& xstrAll) {
    return {Wrote("<CrLf>", 2), "strRtn = *" + xstrLast + "*", "strAll = *" + xstrAll + "*",
            Wrote(xstrAll + kSentence, static_cast<int>((xstrAll + kSentence).size()))};
}

DravikCase TypedKeyByKey() {
    std::vector<std::string> strLog = DravikLogToName();
    for (char bytKey : std::string("abc xyz"))
        strLog = Lines({strLog, PieceLines(std::string(1, bytKey), std::string(1, bytKey))});
    strLog =
        Lines({strLog,
               {"Number characters read: 1", "Read the following 1 characters: |<Cr>| -- ASCII: 13",
                Wrote("<Cr>", 1), "Original strRtn = *\r*"},
               NameLines("", "abc xyz"),
               ClosingLog()});
    Outcome udtOutcome{
        Lines({kToName, {kNamePrompt + "abc xyz", "abc xyz" + kSentence, "", kClosing}}),
        {{1, 0, 59, 12}, {5, 0, 30, 14}, {5, 30, 7, 15}, {6, 0, 38, 15}, {8, 0, 16, 15}},
        strLog};
    return {"TypedKeyByKey", {}, {}, kNamePrompt, {TypeKeys("abc xyz"), Press("\r")},
            udtOutcome,      {}};
}

// What goes to a ">" file: the whole dialogue, the echo of the piece
// included, and no escape sequence.
std::string FileOutput(const std::string& xstrEcho, const std::string& xstrName) {
    return "\r\n" + kBanner + "\r\n\r\n\r\n\r\n" + kNamePrompt + xstrEcho + "\r\n" + xstrName +
           kSentence + "\r\n\r\n" + kClosing + "\r\n";
}

std::vector<DravikCase> Cases() {
    Outcome udtTwoLines{
        Lines({kToName, {kNamePrompt + "abc", "xyz", "", "abcxyz" + kSentence, "", kClosing}}),
        {},
        Lines({DravikLogToName(), PieceLines("abc\r\nxyz\r\n", "abc\r\nxyz<CrLf>"),
               NameLines("abcxyz", "abcxyz"), ClosingLog()})};
    // End of input before any CR: the dialogue ends without the sentence.
    Outcome udtNoLineEnd{
        Lines({kToName, {kNamePrompt + "abc", "", kClosing}}),
        {},
        Lines(
            {DravikLogToName(), PieceLines("abc", "abc"), {"Original strRtn = **"}, ClosingLog()})};
    Outcome udtToFile{{},
                      {},
                      Lines({DravikLogToName(), PieceLines("abc xyz\r", "abc xyz<Cr>"),
                             NameLines("abc xyz", "abc xyz"), ClosingLog()})};
    // Ctrl-Break while the read waits: the routine's lines come before the
    // read ends, and the dialogue ends with neither sentence nor closing text.
    Outcome udtCtrlBreak{
        Lines({kToName, {kNamePrompt + "a"}}),
        {},
        Lines({DravikLogToName(), PieceLines("a", "a"),
               {"....Set m_blnExitNow = True....", "Exit type: Hit Ctrl-Break keys."}})};
    Outcome udtBothToFile = DravikFromFile();
    udtBothToFile.strScreen.clear();
    udtBothToFile.udtColours.clear();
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
         udtTwoLines,
         {}},
        {"FromFileWithoutLineEnd", {"<", "in.txt"}, {{"in.txt", "abc"}}, "", {}, udtNoLineEnd, {}},
        {"CtrlBreakWhileWaiting",
         {},
         {},
         kNamePrompt,
         {Press("a", kNamePrompt + "a"), Press("\x1c")},
         udtCtrlBreak,
         {}},
        // Keys sent at once arrive as one piece. The upper-cased name is
        // created.
        {"OutputToFile",
         {">", "out.txt"},
         {},
         "",
         {Press("abc xyz\r")},
         udtToFile,
         {{"OUT.TXT", FileOutput("abc xyz\r", "abc xyz")}}},
        // Each file name ends where the other symbol begins.
        {"BothRedirections",
         {"<", "in.txt", ">", "out.txt"},
         {{"in.txt", "abc xyz\r\n"}},
         "",
         {},
         udtBothToFile,
         {{"OUT.TXT", FileOutput("abc xyz\r\n", "abc xyz")}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, Dravik, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DravikCase>& xudtInfo) {
                             return xudtInfo.param.strName;
                         });

}  // namespace
}  // namespace e2e
