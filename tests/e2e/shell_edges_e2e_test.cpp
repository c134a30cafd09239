// The edges of a run in an interactive shell: keys typed before the program
// has the terminal, while the terminal is still in the shell's line mode,
// and keys typed after the last one the program reads, which are the
// shell's. The shell (sh, which is dash on Debian, or bash) runs in the
// pseudo-terminal and starts the program from its prompt, as a user does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "dialogues.h"
#include "log_texts.h"

namespace e2e {
namespace {

const std::string kShellPrompt = "shell$ ";

struct Shell {
    const char* name;
    std::vector<std::string> argv;
};

const Shell kSh{"sh", {"/bin/sh", "-i"}};
const Shell kBash{"bash", {"/bin/bash", "--norc", "--noprofile", "-i"}};

// The program's copy in a folder of its own, with an interactive shell in
// that folder; the shell's prompt is on the screen when it returns.
class ShellRun {
  public:
    ShellRun(const Shell& shell, Build build, const std::string& program)
        : run_(build, program),
          command_(build == Build::kWindows ? "\"${WINE_COMMAND:-wine}\" ./" + program + ".exe"
                                            : "./" + program) {
        SpawnOptions options;
        options.argv = shell.argv;
        options.env = {{"PS1", kShellPrompt}, {"INPUTRC", "/dev/null"}, {"HISTFILE", "/dev/null"}};
        options.dir = run_.Dir().Path();
        session_ = std::make_unique<PtySession>(options);
    }
    PtySession& Session() { return *session_; }
    ProgramRun& Run() { return run_; }
    // The line that starts the program, with its arguments.
    std::string Command(const std::string& args) const { return command_ + " " + args; }

    testing::AssertionResult WaitForRow(const std::string& row) {
        return session_->WaitUntil(
            [&] {
                std::vector<std::string> rows = session_->ScreenText();
                return std::find(rows.begin(), rows.end(), row) != rows.end();
            },
            "a row \"" + row + "\"");
    }
    // The output of an echo: a row of its own, or behind a prompt of the
    // shell when the command line was echoed before that prompt.
    static bool IsOutput(const std::string& row, const std::string& text) {
        return row == text || row == kShellPrompt + text;
    }
    testing::AssertionResult WaitForOutput(const std::string& text) {
        return session_->WaitUntil(
            [&] {
                std::vector<std::string> rows = session_->ScreenText();
                return std::any_of(rows.begin(), rows.end(),
                                   [&](const std::string& row) { return IsOutput(row, text); });
            },
            "the output \"" + text + "\"");
    }
    // `count` prompts of the shell on the screen, the last at the cursor.
    testing::AssertionResult WaitForPrompts(size_t count) {
        return session_->WaitUntil(
            [&] {
                std::vector<std::string> rows = session_->ScreenText();
                size_t prompts = std::count_if(rows.begin(), rows.end(), [](const std::string& r) {
                    return r.starts_with(Shown(kShellPrompt));
                });
                return prompts >= count && EndsWith(session_->TextBeforeCursor(), kShellPrompt);
            },
            std::to_string(count) + " prompts of the shell, the last at the cursor");
    }
    // Waits until Wine's console (conhost.exe) has let the terminal go: the
    // shell shows its prompt once the program's process has ended, while
    // Wine's console may still read the terminal for a while and take the
    // keys typed at that prompt. Wine's services, which a run in a fresh
    // wineserver starts, may hold the terminal on; they read nothing.
    testing::AssertionResult WaitForWinesConsoleGone() {
        return session_->WaitUntil(
            [&] {
                std::vector<pid_t> holders = session_->ProcessesOnTerminal();
                return std::none_of(holders.begin(), holders.end(), IsWinesConsole);
            },
            "Wine's console to let the terminal go");
    }
    void Exit() {
        session_->Send("exit\r");
        session_->WaitForExit();
    }

  private:
    static bool IsWinesConsole(pid_t pid) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
        std::string program;
        std::getline(file, program, '\0');
        return program.ends_with("conhost.exe");
    }
    static bool EndsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    ProgramRun run_;
    std::string command_;
    std::unique_ptr<PtySession> session_;
};

struct Program {
    const char* name;
    std::string args;
    std::string log;                // the log's name
    std::string prompt;             // the first prompt
    std::string answer;             // the keys that answer the dialogue, Enter last
    std::vector<std::string> rows;  // rows the answer leaves on the screen
};

const Program kTobrin{"Tobrin",
                      "/DEBUG",
                      "Console.Log",
                      kYesNoPrompt,
                      "yAnn\r",
                      {Shown(kYesNoPrompt + "y"), kSelectedYes, Shown(kNamePrompt + "Ann"),
                       "Ann" + kSentence, kClosing}};
const Program kDravik{"Dravik",     "",
                      "Dravik.Log", kNamePrompt,
                      "Ann\r",      {Shown(kNamePrompt + "Ann"), "Ann" + kSentence, kClosing}};

testing::AssertionResult ShowsRows(ShellRun& shell, const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
        if (auto shown = shell.WaitForRow(row); !shown)
            return shown << "\n" << shell.Session().Dump();
    }
    return testing::AssertionSuccess();
}

struct EdgeCase {
    Shell shell;
    Program program;
    Build build;
    friend void PrintTo(const EdgeCase& edge, std::ostream* os) {
        *os << edge.program.name << " in " << edge.shell.name;
    }
};

std::string CaseName(const testing::TestParamInfo<EdgeCase>& info) {
    return std::string(info.param.program.name) + "In" + info.param.shell.name +
           (info.param.build == Build::kWindows ? "UnderWine" : "");
}

// A read of standard input that fails for a real reason (here a handle open
// for writing only) is an error, not the end of input: the log says so.
void ExpectUnreadableInputLogged(Build build) {
    ProgramRun run(build, "Dravik");
    run.StartInShell(build == Build::kWindows ? "exec \"${WINE_COMMAND:-wine}\" \"$0\" 0>>in.txt"
                                              : "exec \"$0\" 0>>in.txt");
    ASSERT_EQ(run.Session().WaitForExit(), ExitStatus::Exited(0)) << run.Session().Dump();
    EXPECT_EQ(
        run.LogLines("Dravik.Log"),
        Lines({DravikLogToName(), {logtexts::kReadError, logtexts::Original("")}, ClosingLog()}));
}

#ifdef E2E_SHELL_EDGES_UNDER_WINE
// Under Wine the keys never reach the shell: Wine's console takes in all
// that the terminal holds, into a buffer of its own that ends with the
// process. The dialogue ends as natively; a command typed afterwards shows
// that the shell reads on, with the one typed with the answer gone.
class KeysAfterTheEndUnderWine : public testing::TestWithParam<EdgeCase> {};

TEST_P(KeysAfterTheEndUnderWine, AreTakenByWinesConsole) {
    const EdgeCase& edge = GetParam();
    ShellRun shell(edge.shell, edge.build, edge.program.name);
    ASSERT_TRUE(shell.WaitForPrompts(1)) << shell.Session().Dump();
    shell.Session().Send(shell.Command(edge.program.args) + "\r");
    ASSERT_TRUE(RunDialogue(shell.Session(), edge.program.prompt, {}));
    ASSERT_TRUE(shell.Session().WaitForRawMode());
    shell.Session().Send(edge.program.answer + "echo hi-after\r");
    EXPECT_TRUE(ShowsRows(shell, edge.program.rows));
    ASSERT_TRUE(shell.WaitForPrompts(2)) << shell.Session().Dump();
    ASSERT_TRUE(shell.WaitForWinesConsoleGone()) << shell.Session().Dump();
    shell.Session().Send("\recho marker\r");
    EXPECT_TRUE(shell.WaitForOutput("marker")) << shell.Session().Dump();
    std::vector<std::string> rows = shell.Session().ScreenText();
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const std::string& row) {
        return ShellRun::IsOutput(row, "hi-after");
    })) << shell.Session().Dump();
    shell.Exit();
}

class TypedAheadUnderWine : public testing::TestWithParam<EdgeCase> {};

// Under Wine the keys typed ahead in sh's line mode reach the program as
// the line discipline queued them, the Enter as NL (code 10), which ends no
// name: the command after it joins the name too, and the dialogue waits on
// until Ctrl-C (which Wine turns into a control event).
TEST_P(TypedAheadUnderWine, ReadsTheEnterAsNl) {
    const EdgeCase& edge = GetParam();
    ShellRun shell(edge.shell, edge.build, edge.program.name);
    ASSERT_TRUE(shell.WaitForPrompts(1)) << shell.Session().Dump();
    shell.Session().Send(shell.Command(edge.program.args) + "\r" + edge.program.answer +
                         "echo hi-after\r");
    ASSERT_TRUE(shell.WaitForRow("echo hi-after")) << shell.Session().Dump();
    ASSERT_TRUE(shell.Session().WaitUntil(
        [&] {
            std::vector<std::string> log = shell.Run().LogLines(edge.program.log);
            return std::count(log.begin(), log.end(), logtexts::Piece(1, "\n", 10)) == 2;
        },
        "both Enters read as code 10"));
    ASSERT_TRUE(shell.Session().WaitUntilAtRest());
    shell.Session().Send("\x03");
    EXPECT_TRUE(shell.WaitForPrompts(2)) << shell.Session().Dump();
    EXPECT_TRUE(shell.WaitForWinesConsoleGone()) << shell.Session().Dump();
    shell.Exit();
}

// Keys typed while the command line runs, before Wine has the terminal
// (`sleep 1; wine Tobrin.exe`), wait in the terminal's line mode, which the
// shell has set back for the command: in bash too their Enter is a NL, and
// it ends no name.
class TypedWhileStartingUnderWine : public testing::TestWithParam<EdgeCase> {};

TEST_P(TypedWhileStartingUnderWine, ReadsTheEnterAsNlInAnyShell) {
    const EdgeCase& edge = GetParam();
    ShellRun shell(edge.shell, edge.build, edge.program.name);
    ASSERT_TRUE(shell.WaitForPrompts(1)) << shell.Session().Dump();
    shell.Session().Send("sleep 1; " + shell.Command(edge.program.args) + "\r");
    ASSERT_TRUE(
        shell.Session().WaitUntil([&] { return (shell.Session().Termios().lflag & ICANON) != 0; },
                                  "the line mode set back for the command"));
    shell.Session().Send(edge.program.answer);
    ASSERT_TRUE(shell.Session().WaitUntil(
        [&] {
            std::vector<std::string> log = shell.Run().LogLines(edge.program.log);
            return std::count(log.begin(), log.end(),
                              "Read the following 1 characters: |\n| -- ASCII: 10") == 1;
        },
        "the Enter read as code 10"));
    ASSERT_TRUE(shell.Session().WaitUntilAtRest());
    shell.Session().Send("\x03");
    EXPECT_TRUE(shell.WaitForPrompts(2)) << shell.Session().Dump();
    shell.Exit();
}

TEST(DravikInputUnderWine, ThatCannotBeReadIsAnError) {
    ExpectUnreadableInputLogged(Build::kWindows);
}

INSTANTIATE_TEST_SUITE_P(Windows, KeysAfterTheEndUnderWine,
                         testing::Values(EdgeCase{kSh, kTobrin, Build::kWindows},
                                         EdgeCase{kBash, kTobrin, Build::kWindows},
                                         EdgeCase{kSh, kDravik, Build::kWindows}),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Windows, TypedAheadUnderWine,
                         testing::Values(EdgeCase{kSh, kTobrin, Build::kWindows}), CaseName);
INSTANTIATE_TEST_SUITE_P(Windows, TypedWhileStartingUnderWine,
                         testing::Values(EdgeCase{kSh, kTobrin, Build::kWindows},
                                         EdgeCase{kBash, kTobrin, Build::kWindows}),
                         CaseName);
#else
class TypedAhead : public testing::TestWithParam<EdgeCase> {};

// The command line, the answer and a command for the shell in one write at
// the shell's prompt: the answer waits in the terminal, in the shell's line
// mode, until the program takes the terminal. Its Enter, made NL by the
// line mode's ICRNL, ends the name as an Enter; the command after it is left
// to the shell, which runs it.
TEST_P(TypedAhead, AnswersTheDialogueAndLeavesTheRestToTheShell) {
    const EdgeCase& edge = GetParam();
    ShellRun shell(edge.shell, edge.build, edge.program.name);
    ASSERT_TRUE(shell.WaitForPrompts(1)) << shell.Session().Dump();
    shell.Session().Send(shell.Command(edge.program.args) + "\r" + edge.program.answer +
                         "echo hi-after\r");
    EXPECT_TRUE(ShowsRows(shell, edge.program.rows));
    EXPECT_TRUE(shell.WaitForOutput("hi-after")) << shell.Session().Dump();
    EXPECT_TRUE(shell.WaitForPrompts(2)) << shell.Session().Dump();
    shell.Exit();
}

class KeysAfterTheEnd : public testing::TestWithParam<EdgeCase> {};

// The answer and a command for the shell in one write once the program
// reads raw input: the program reads up to the answer's Enter and no
// further, so the command is the shell's. Raw input keeps ICRNL, so its
// Enter waits in the terminal as NL and ends the line in any shell: bash
// and sh (dash, which reads the line in line mode) both run the command as
// typed, at once, with no further Enter. `pwd` shows it as typed: "pwd\r"
// would be a command not found.
TEST_P(KeysAfterTheEnd, AreLeftToTheShell) {
    const EdgeCase& edge = GetParam();
    ShellRun shell(edge.shell, edge.build, edge.program.name);
    ASSERT_TRUE(shell.WaitForPrompts(1)) << shell.Session().Dump();
    shell.Session().Send(shell.Command(edge.program.args) + "\r");
    ASSERT_TRUE(RunDialogue(shell.Session(), edge.program.prompt, {}));
    ASSERT_TRUE(shell.Session().WaitForRawMode());
    shell.Session().Send(edge.program.answer + "echo hi-after\r" + "pwd\r");
    EXPECT_TRUE(ShowsRows(shell, edge.program.rows));
    EXPECT_TRUE(shell.WaitForOutput("hi-after")) << shell.Session().Dump();
    EXPECT_TRUE(shell.WaitForOutput(shell.Run().Dir().Path())) << shell.Session().Dump();
    ASSERT_TRUE(shell.WaitForPrompts(3)) << shell.Session().Dump();
    std::vector<std::string> rows = shell.Session().ScreenText();
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const std::string& row) {
        return row.find("not found") != std::string::npos;
    })) << shell.Session().Dump();
    shell.Exit();
}

TEST(DravikInput, ThatCannotBeReadIsAnError) {
    ExpectUnreadableInputLogged(Build::kNative);
}

INSTANTIATE_TEST_SUITE_P(Native, TypedAhead,
                         testing::Values(EdgeCase{kSh, kTobrin, Build::kNative},
                                         EdgeCase{kSh, kDravik, Build::kNative}),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Native, KeysAfterTheEnd,
                         testing::Values(EdgeCase{kSh, kTobrin, Build::kNative},
                                         EdgeCase{kBash, kTobrin, Build::kNative},
                                         EdgeCase{kSh, kDravik, Build::kNative},
                                         EdgeCase{kBash, kDravik, Build::kNative}),
                         CaseName);
#endif

}  // namespace
}  // namespace e2e
