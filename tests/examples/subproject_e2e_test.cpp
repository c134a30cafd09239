// A project of its own that holds the toolkit as a subproject
// (tests/examples/subproject): its programs run in a pseudo-terminal.
// PressKey reads a key; LineEditor reads until LastRead says that no more
// comes, also from </dev/null; the programs with an empty log name write no
// log anywhere, the one with a name does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_run.h"

namespace e2e {
namespace {

TEST(Subproject, PressKeyReadsAKey) {
    ProgramRun run(Build::kNative, "PressKey");
    run.Start({});
    PtySession& session = run.Session();
    ASSERT_TRUE(session.WaitForText("Press a key.", 0)) << session.Dump();
    ASSERT_TRUE(session.WaitForRawMode()) << session.Dump();
    session.Send("x");
    EXPECT_TRUE(session.WaitForText("Its code: 120")) << session.Dump();
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    ExpectTerminalGivenBack(session, Build::kNative);
}

struct EditorCase {
    const char* name;
    const char* program;
    // A shell line ("$0" the program) for input from elsewhere; empty: the
    // keys are typed, each after the one before was read.
    std::string shellLine;
    std::map<std::string, std::string> files;
    std::string reads;  // why each read ended
    std::string line;   // the text the pieces made
    friend void PrintTo(const EditorCase& c, std::ostream* os) { *os << c.name; }
};

class LineEditor : public testing::TestWithParam<EditorCase> {};

TEST_P(LineEditor, EndsWhenNoMoreInputComes) {
    const EditorCase& c = GetParam();
    ProgramRun run(Build::kNative, c.program);
    for (const auto& [name, content] : c.files) WriteFile(run.Dir() / name, content);
    if (c.shellLine.empty()) {
        run.Start({});
    } else {
        run.StartInShell(c.shellLine);
    }
    PtySession& session = run.Session();
    ASSERT_TRUE(session.WaitForText("Type:", 0)) << session.Dump();
    if (c.shellLine.empty()) {
        ASSERT_TRUE(session.WaitForRawMode()) << session.Dump();
        // a, then Tab (no echo) with b, then Ctrl-C: the control handler
        // stops the program, and the read after it says so.
        ASSERT_TRUE(SendAndWaitForEcho(session, "a")) << session.Dump();
        session.Send("\t");
        ASSERT_TRUE(SendAndWaitForEcho(session, "b")) << session.Dump();
        session.Send("\x03");
    }
    // A loop that missed the end would run until the wait gives up.
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_GE(session.FindRow("Reads: " + c.reads), 0) << session.Dump();
    EXPECT_GE(session.FindRow("Line: " + c.line + "|"), 0) << session.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Subproject, LineEditor,
    testing::Values(
        EditorCase{"RawFromDevNull", "LineEditor_raw", "\"$0\" </dev/null", {}, "end-of-input", ""},
        EditorCase{
            "StreamFromDevNull", "LineEditor_stream", "\"$0\" </dev/null", {}, "end-of-input", ""},
        EditorCase{"RawFromAPipe", "LineEditor_raw", "echo ab | \"$0\"", {}, "end-of-input", ""},
        // Its own redirection: one piece, then the end.
        EditorCase{"StreamFromAFile",
                   "LineEditor_stream",
                   "\"$0\" '<' words.txt",
                   {{"WORDS.TXT", "ab"}},
                   "text end-of-input",
                   "ab"},
        EditorCase{"StreamFromAFileWithTab",
                   "LineEditor_stream",
                   "\"$0\" '<' words.txt",
                   {{"WORDS.TXT", "\tab"}},
                   "tab end-of-input",
                   ""},
        EditorCase{"RawTyped", "LineEditor_raw", "", {}, "text tab text ctrl-c stopped", "ab"},
        EditorCase{
            "StreamTyped", "LineEditor_stream", "", {}, "text tab text ctrl-c stopped", "ab"}),
    [](const testing::TestParamInfo<EditorCase>& info) { return info.param.name; });

struct LogCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    bool folderReadOnly;  // the log then goes to $XDG_STATE_HOME/clsConsoleToolkit
    const char* log;      // the log's name, "" for none anywhere
    friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

class LogName : public testing::TestWithParam<LogCase> {};

TEST_P(LogName, AnEmptyNameWritesNoLogAnywhere) {
    const LogCase& c = GetParam();
    ProgramRun run(Build::kNative, c.program);
    // The state folder's parent is everyone's to write: a read-only run as
    // root runs as nobody.
    TempDir state;
    chmod(state.Path().c_str(), 01777);
    const std::string stateHome = state / "state";
    if (c.folderReadOnly) run.MakeFolderReadOnly();
    run.Start(c.args, {{"XDG_STATE_HOME", stateHome}});
    PtySession& session = run.Session();
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_GE(session.FindRow("Done."), 0) << session.Dump();
    const std::string log = c.log;
    std::vector<std::string> beside = {c.program};
    if (!log.empty() && !c.folderReadOnly) beside.push_back(log);
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(run.Dir().Names(), beside);
    if (log.empty() || !c.folderReadOnly) {
        EXPECT_FALSE(FileExists(stateHome)) << "a folder was made under XDG_STATE_HOME";
    } else {
        EXPECT_TRUE(FileExists(stateHome + "/clsConsoleToolkit/" + log));
    }
    if (!log.empty()) {
        const std::string path =
            c.folderReadOnly ? stateHome + "/clsConsoleToolkit/" + log : run.Dir() / log;
        EXPECT_NE(ReadFile(path).find("A line of its own.\r\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Subproject, LogName,
    testing::Values(LogCase{"NamedBeside", "LogStream", {}, false, "LogStream.Log"},
                    LogCase{"NamedInTheStateFolder", "LogStream", {}, true, "LogStream.Log"},
                    LogCase{"EmptyStream", "NoLogStream", {}, false, ""},
                    LogCase{"EmptyStreamReadOnlyFolder", "NoLogStream", {}, true, ""},
                    LogCase{"EmptyRawDebug", "NoLogRaw", {"/DEBUG"}, false, ""},
                    LogCase{"EmptyRawDebugReadOnlyFolder", "NoLogRaw", {"/DEBUG"}, true, ""}),
    [](const testing::TestParamInfo<LogCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
