// Ulmaro, native, in a pseudo-terminal: the banner, its log, the redirections
// and a log that cannot be written; the terminal given back after each run.
#include <gtest/gtest.h>

#include <map>

#include "dialogues.h"
#include "escape_scan.h"

namespace e2e {
namespace {

struct UlmaroCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> filesBefore;
    bool folderReadOnly;
    Outcome outcome;                                // no log lines: no log file
    std::map<std::string, std::string> filesAfter;  // their whole content
    std::vector<std::string> names;                 // the folder afterwards
    friend void PrintTo(const UlmaroCase& testCase, std::ostream* os) { *os << testCase.name; }
};

class Ulmaro : public testing::TestWithParam<UlmaroCase> {};

TEST_P(Ulmaro, WritesItsBannerAndGivesTheTerminalBack) {
    const UlmaroCase& testCase = GetParam();
    ProgramRun run(Build::Native, "Ulmaro");
    for (const auto& [name, content] : testCase.filesBefore)
        WriteFile(run.Dir() / name, content);
    if (testCase.folderReadOnly) run.MakeFolderReadOnly();
    run.Start(testCase.args);
    PtySession& session = run.Session();
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();

    EXPECT_EQ(session.ScreenText(), testCase.outcome.screen);
    for (const Span& span : testCase.outcome.colours)
        EXPECT_TRUE(HasColours(session, span));
    if (!testCase.outcome.screen.empty()) {
        EXPECT_EQ(session.Cursor().row, 2) << "the banner line and one empty line";
    }
    EXPECT_EQ(run.LogLines("Ulmaro.Log"), AsRead(testCase.outcome.log));
    for (const auto& [name, content] : testCase.filesAfter)
        EXPECT_EQ(ReadFile(run.Dir() / name), content) << name;
    EXPECT_EQ(run.Dir().Names(), testCase.names);
    ExpectTerminalGivenBack(session, Build::Native);
    // Ulmaro never sets a title, so putting the first one back sends nothing.
    EXPECT_TRUE(OscNumbers(session.RawOutput()).empty());
}

// The banner in a file: nothing on the screen, the same log.
UlmaroCase RedirectedOut(const char* name, const char* file, const char* found,
                         std::map<std::string, std::string> before,
                         std::vector<std::string> names) {
    Outcome outcome = UlmaroBanner();
    outcome.screen.clear();
    outcome.colours.clear();
    return {name,
            {">", file},
            std::move(before),
            false,
            outcome,
            {{found, "Quimbly\r\n\r\n"}},
            std::move(names)};
}

std::vector<UlmaroCase> Cases() {
    std::vector<UlmaroCase> cases;
    cases.push_back(
        {"NoArguments", {}, {}, false, UlmaroBanner(), {}, {"Ulmaro", "Ulmaro.Log"}});
    // The command line is upper-cased; the existing lower-case file is found
    // and emptied, a missing one is created under the upper-cased name.
    cases.push_back(RedirectedOut("OutputToExistingFile", "out.txt", "out.txt",
                                     {{"out.txt", "an older and much longer content\r\n"}},
                                     {"Ulmaro", "Ulmaro.Log", "out.txt"}));
    cases.push_back(RedirectedOut("OutputToNewFile", "new.txt", "NEW.TXT", {},
                                     {"NEW.TXT", "Ulmaro", "Ulmaro.Log"}));
    // -1 is installed as standard input; the banner still reaches the screen.
    Outcome missing = UlmaroBanner();
    missing.log[0] = "Standard Input: -1, Standard Output: H";
    cases.push_back({"InputFileMissing",
                        {"<", "missing.txt"},
                        {},
                        false,
                        missing,
                        {},
                        {"Ulmaro", "Ulmaro.Log"}});
    // A folder the program may not write: every log line is lost, nothing else.
    Outcome noLog = UlmaroBanner();
    noLog.log.clear();
    cases.push_back({"LogFolderNotWritable", {}, {}, true, noLog, {}, {"Ulmaro"}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Ulmaro, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<UlmaroCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace e2e
