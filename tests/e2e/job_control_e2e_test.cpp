// The programs as jobs of an interactive shell (sh and bash) in the pty:
// kill -TSTP, bg, fg, round after round. Each stop gives the terminal back
// as the run found it, also the second and later ones; bg leaves it to the
// shell; each fg takes it again as the program had it, and the dialogue goes
// on where it was. bash's fg sends no SIGCONT to a job running in the
// background, so a job continued by bg must have stopped again by then
// (waited for: the job's state in /proc).
//
// JOB_ROUNDS=<n> sets the number of rounds (3 unless given).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "dialogues.h"
#include "log_texts.h"

namespace e2e {
namespace {

const std::string kShellPrompt = "job$ ";

struct JobLoopCase {
    const char* program;
    const char* shell;  // the interactive shell, without line editing
    friend void PrintTo(const JobLoopCase& testCase, std::ostream* os) {
        *os << testCase.program << " " << testCase.shell;
    }
};

int Rounds() {
    const char* rounds = std::getenv("JOB_ROUNDS");
    return rounds != nullptr && *rounds != '\0' ? std::atoi(rounds) : 3;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Waits until the shell has shown one more prompt than `before`.
testing::AssertionResult NextShellPrompt(const PtySession& session, size_t before) {
    return session.WaitUntil([&] { return CountOf(session.RawOutput(), kShellPrompt) > before; },
                             "the shell's prompt");
}

// The state letter (R, S, T, ...) of the shell's one child, the job; '?'
// when there is none.
char JobState(const PtySession& session) {
    const std::string shell = std::to_string(session.Pid());
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    std::string child;
    if (!(children >> child)) return '?';
    std::ifstream file("/proc/" + child + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// While the shell has the terminal: as the run found it.
void ExpectShellsTerminal(const PtySession& session) {
    EXPECT_EQ(session.Termios(), session.TermiosBefore()) << "termios, as stty -g shows it";
    EXPECT_TRUE(session.Pen().IsDefault()) << "colours are left set\n" << session.Dump();
    EXPECT_TRUE(session.Cursor().visible) << "the cursor is left hidden";
    EXPECT_EQ(session.Title(), SpawnOptions().title);
    EXPECT_TRUE(session.TitleStack().empty()) << "a saved title is left on the stack";
}

class JobLoop : public testing::TestWithParam<JobLoopCase> {
  protected:
    bool IsTobrin() const { return std::string(GetParam().program) == "Tobrin"; }

    // The program started as a job of the case's shell (Tobrin with /DEBUG),
    // up to its first prompt.
    testing::AssertionResult StartJob(ProgramRun& run) const {
        run.StartInShell(std::string("export P=\"$0\" PS1='") + kShellPrompt + "'; exec " +
                         GetParam().shell);
        PtySession& session = run.Session();
        if (auto shown = NextShellPrompt(session, 0); !shown) return shown;
        session.Send(IsTobrin() ? "\"$P\" /DEBUG\r" : "\"$P\"\r");
        return RunDialogue(session, IsTobrin() ? kYesNoPrompt : kNamePrompt, {});
    }

    // From the first prompt to the name prompt: Tobrin's yes.
    testing::AssertionResult ToNamePrompt(PtySession& session) const {
        if (!IsTobrin()) return testing::AssertionSuccess();
        return RunDialogue(session, "", {Press("y", kNamePrompt)});
    }
};

TEST_P(JobLoop, EveryStopGivesTheTerminalBackAndEveryFgTakesItAgain) {
    const JobLoopCase& testCase = GetParam();
    const bool tobrin = IsTobrin();
    ProgramRun run(Build::kNative, testCase.program);
    ASSERT_TRUE(StartJob(run));
    PtySession& session = run.Session();
    ASSERT_TRUE(ToNamePrompt(session));
    const std::string title = tobrin ? kTobrinTitle : "Dravik Console";
    std::string name;
    const int rounds = Rounds();
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        size_t prompts = CountOf(session.RawOutput(), kShellPrompt);
        session.SignalForeground(SIGTSTP);
        ASSERT_TRUE(NextShellPrompt(session, prompts)) << session.Dump();
        ASSERT_TRUE(session.WaitUntil([&] { return session.Termios() == session.TermiosBefore(); },
                                      "the shell's termios"));
        ExpectShellsTerminal(session);
        prompts = CountOf(session.RawOutput(), kShellPrompt);
        session.Send("bg\r");
        ASSERT_TRUE(NextShellPrompt(session, prompts)) << session.Dump();
        // Continued in the background, the job stops again at once, as one
        // that touches its terminal from the background.
        ASSERT_TRUE(session.WaitUntil([&] { return JobState(session) == 'T'; },
                                      "the job stopped in the background"));
        EXPECT_EQ(session.Termios(), session.TermiosBefore()) << "bg took the shell's terminal";
        session.Send("fg\r");
        ASSERT_TRUE(session.WaitForRawMode()) << session.Dump();
        ASSERT_TRUE(
            session.WaitUntil([&] { return session.Title() == title; }, "the program's title"))
            << session.Dump();
        const std::string key(1, static_cast<char>('a' + (round - 1) % 26));
        ASSERT_TRUE(RunDialogue(session, "", {TypeKeys(key)})) << session.Dump();
        name += key;
        if (HasFailure()) break;
    }
    const size_t prompts = CountOf(session.RawOutput(), kShellPrompt);
    ASSERT_TRUE(RunDialogue(session, "", {Press("\r")}));
    ASSERT_TRUE(session.WaitForText(kClosing)) << session.Dump();
    // The shell's prompt after the end: "exit" must not reach the raw terminal.
    ASSERT_TRUE(NextShellPrompt(session, prompts)) << session.Dump();
    // Every key typed after an fg was read once, in order.
    if (tobrin) {
        EXPECT_EQ(run.LogLines("Console.Log"), AsRead(TobrinTypical(name).log));
    } else {
        std::vector<std::string> log = run.LogLines("Dravik.Log");
        EXPECT_NE(std::find(log.begin(), log.end(), logtexts::All(name)), log.end())
            << JoinCrLf(log);
    }
    session.Send("exit\r");
    EXPECT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    ExpectTerminalGivenBack(session, Build::kNative);
    std::cout << "[ JOBS     ] " << testCase.program << " in " << testCase.shell << ": " << rounds
              << " rounds of TSTP, bg, fg" << (HasFailure() ? ", failed" : ", all given back")
              << std::endl;
}

// Keys typed with the fg, before the job has the terminal again, went
// through the shell's line modes (ICRNL: Enter queued as LF); they are read
// as typed, so the name they end is complete.
TEST_P(JobLoop, KeysTypedWithTheFgAreReadAsTyped) {
    ProgramRun run(Build::kNative, GetParam().program);
    ASSERT_TRUE(StartJob(run));
    PtySession& session = run.Session();
    ASSERT_TRUE(ToNamePrompt(session));
    const size_t prompts = CountOf(session.RawOutput(), kShellPrompt);
    session.SignalForeground(SIGTSTP);
    ASSERT_TRUE(NextShellPrompt(session, prompts)) << session.Dump();
    ASSERT_TRUE(session.WaitUntil([&] { return session.Termios() == session.TermiosBefore(); },
                                  "the shell's termios"));
    session.Send("fg\rAnn\r");
    ASSERT_TRUE(session.WaitForText("Ann" + kSentence)) << session.Dump();
    ASSERT_TRUE(session.WaitForText(kClosing)) << session.Dump();
    // The prompt after the job's end, not the one its stop gave: an "exit"
    // typed while the job still has the raw terminal ends with CR, which sh
    // does not take for the end of a line.
    ASSERT_TRUE(NextShellPrompt(session, prompts + 1)) << session.Dump();
    session.Send("exit\r");
    EXPECT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    ExpectTerminalGivenBack(session, Build::kNative);
}

// A job stopped again in the background still ends on a kill once it is
// continued (bash's kill sends SIGCONT after SIGTERM, dash's does not, so the
// test sends it): as a close event, the terminal left to the shell.
TEST_P(JobLoop, KillOfTheJobStoppedInTheBackgroundEndsIt) {
    const JobLoopCase& testCase = GetParam();
    ProgramRun run(Build::kNative, testCase.program);
    ASSERT_TRUE(StartJob(run));
    PtySession& session = run.Session();
    size_t prompts = CountOf(session.RawOutput(), kShellPrompt);
    session.SignalForeground(SIGTSTP);
    ASSERT_TRUE(NextShellPrompt(session, prompts)) << session.Dump();
    prompts = CountOf(session.RawOutput(), kShellPrompt);
    session.Send("bg\r");
    ASSERT_TRUE(NextShellPrompt(session, prompts)) << session.Dump();
    ASSERT_TRUE(session.WaitUntil([&] { return JobState(session) == 'T'; },
                                  "the job stopped in the background"));
    session.Send("kill %1; kill -CONT %1\r");
    ASSERT_TRUE(session.WaitUntil(
        [&] {
            const char state = JobState(session);
            return state == 'Z' || state == '?';
        },
        "the job to end"))
        << "state " << JobState(session) << "\n"
        << session.Dump();
    std::vector<std::string> log = run.LogLines(LogName(testCase.program));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{kStopLine, kExitOther}));
    EXPECT_EQ(session.Termios(), session.TermiosBefore());
}

// A program started with SIGINT ignored (nohup, a background job of a shell
// without job control) keeps it ignored for the whole run: a SIGINT ends
// nothing, Ctrl-Break still ends the dialogue.
TEST(IgnoredAtStart, SigintEndsNothing) {
    ProgramRun run(Build::kNative, "Tobrin");
    run.StartInShell("trap '' INT; exec \"$0\" /DEBUG");
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, kYesNoPrompt, {}));
    ASSERT_TRUE(session.WaitForRawMode());
    ::kill(session.Pid(), SIGINT);
    session.Send("\x1c");  // Ctrl-\, taken after the SIGINT pending already
    EXPECT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    std::vector<std::string> log = run.LogLines("Console.Log");
    EXPECT_EQ(std::count(log.begin(), log.end(), kExitCtrlC), 0);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{kStopLine, kExitCtrlBreak}));
}

INSTANTIATE_TEST_SUITE_P(Shells, JobLoop,
                         testing::Values(JobLoopCase{"Tobrin", "sh -i"},
                                         JobLoopCase{"Tobrin", "bash --norc --noediting -i"},
                                         JobLoopCase{"Dravik", "sh -i"},
                                         JobLoopCase{"Dravik", "bash --norc --noediting -i"}),
                         [](const testing::TestParamInfo<JobLoopCase>& info) {
                             return std::string(info.param.program) +
                                    (info.param.shell[0] == 's' ? "InSh" : "InBash");
                         });

}  // namespace
}  // namespace e2e
