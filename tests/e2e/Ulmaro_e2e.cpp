// Ulmaro, native, in a pseudo-terminal: the banner, its log, the redirections
// and a log that cannot be written; the terminal given back after each run.
#include <gtest/gtest.h>

#include <map>

#include "Dialogues.h"
#include "EscapeScan.h"

namespace e2e {
namespace {

struct UlmaroCase {
    const char* strName;
    std::vector<std::string> strArgs;
    std::map<std::string, std::string> strFilesBefore;
    bool blnFolderReadOnly;
    Outcome udtOutcome;                                // no log lines: no log file
    std::map<std::string, std::string> strFilesAfter;  // their whole content
    std::vector<std::string> strNames;                 // the folder afterwards
    friend void PrintTo(const UlmaroCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

class Ulmaro : public testing::TestWithParam<UlmaroCase> {};

TEST_P(Ulmaro, WritesItsBannerAndGivesTheTerminalBack) {
    const UlmaroCase& udtCase = GetParam();
    ProgramRun objRun(Build::Native, "Ulmaro");
    for (const auto& [strName, strContent] : udtCase.strFilesBefore)
        WriteFile(objRun.Dir() / strName, strContent);
    if (udtCase.blnFolderReadOnly) objRun.MakeFolderReadOnly();
    objRun.Start(udtCase.strArgs);
    PtySession& objSession = objRun.Session();
    ASSERT_EQ(objSession.WaitForExit(), ExitStatus::Exited(0)) << objSession.Dump();

    EXPECT_EQ(objSession.ScreenText(), udtCase.udtOutcome.strScreen);
    for (const Span& udtSpan : udtCase.udtOutcome.udtColours)
        EXPECT_TRUE(HasColours(objSession, udtSpan));
    if (!udtCase.udtOutcome.strScreen.empty()) {
        EXPECT_EQ(objSession.Cursor().intRow, 2) << "the banner line and one empty line";
    }
    EXPECT_EQ(objRun.LogLines("Ulmaro.Log"), AsRead(udtCase.udtOutcome.strLog));
    for (const auto& [strName, strContent] : udtCase.strFilesAfter)
        EXPECT_EQ(ReadFile(objRun.Dir() / strName), strContent) << strName;
    EXPECT_EQ(objRun.Dir().Names(), udtCase.strNames);
    ExpectTerminalGivenBack(objSession, Build::Native);
    // Ulmaro never sets a title, so putting the first one back sends nothing.
    EXPECT_TRUE(OscNumbers(objSession.RawOutput()).empty());
}

// The banner in a file: nothing on the screen, the same log.
UlmaroCase RedirectedOut(const char* xstrName, const char* xstrFile, const char* xstrFound,
                         std::map<std::string, std::string> xstrBefore,
                         std::vector<std::string> xstrNames) {
    Outcome udtOutcome = UlmaroBanner();
    udtOutcome.strScreen.clear();
    udtOutcome.udtColours.clear();
    return {xstrName,
            {">", xstrFile},
            std::move(xstrBefore),
            false,
            udtOutcome,
            {{xstrFound, "Quimbly\r\n\r\n"}},
            std::move(xstrNames)};
}

std::vector<UlmaroCase> Cases() {
    std::vector<UlmaroCase> udtCases;
    udtCases.push_back(
        {"NoArguments", {}, {}, false, UlmaroBanner(), {}, {"Ulmaro", "Ulmaro.Log"}});
    // The command line is upper-cased; the existing lower-case file is found
    // and emptied, a missing one is created under the upper-cased name.
    udtCases.push_back(RedirectedOut("OutputToExistingFile", "out.txt", "out.txt",
                                     {{"out.txt", "an older and much longer content\r\n"}},
                                     {"Ulmaro", "Ulmaro.Log", "out.txt"}));
    udtCases.push_back(RedirectedOut("OutputToNewFile", "new.txt", "NEW.TXT", {},
                                     {"NEW.TXT", "Ulmaro", "Ulmaro.Log"}));
    // -1 is installed as standard input; the banner still reaches the screen.
    Outcome udtMissing = UlmaroBanner();
    udtMissing.strLog[0] = "Standard Input: -1, Standard Output: H";
    udtCases.push_back({"InputFileMissing",
                        {"<", "missing.txt"},
                        {},
                        false,
                        udtMissing,
                        {},
                        {"Ulmaro", "Ulmaro.Log"}});
    // A folder the program may not write: every log line is lost, nothing else.
    Outcome udtNoLog = UlmaroBanner();
    udtNoLog.strLog.clear();
    udtCases.push_back({"LogFolderNotWritable", {}, {}, true, udtNoLog, {}, {"Ulmaro"}});
    return udtCases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Ulmaro, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<UlmaroCase>& xudtInfo) {
                             return xudtInfo.param.strName;
                         });

}  // namespace
}  // namespace e2e
