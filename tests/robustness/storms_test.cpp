// Ctrl-Break storms: SIGQUIT sent to Tobrin and Dravik in a tight, random
// cadence while they start, while their read waits and while they read and
// echo typed keys. The first Ctrl-Break the routine handles ends the run, so
// the rest of a burst hits the program on its way out; runs are repeated
// until kSignals signals have reached a running program. Every run must end
// (the long wait only catches a hang) by its exit or by SIGQUIT before the
// routine was registered, never by anything else; its log must hold whole
// lines only; the console object must be destroyed once; the terminal must
// be given back; no sanitizer may report.
//
// The random moments come from one seed per test, printed; STORM_SEED=<n>
// runs a test again with the same seed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <regex>
#include <string_view>
#include <thread>

#include "dialogues.h"
#include "log_texts.h"
#include "sanitizer_logs.h"
#include "win_attributes.h"

namespace e2e {
namespace {

constexpr int kSignals = 200;
constexpr int kMaxRuns = 1000;  // only if signals stop reaching the programs
constexpr int kMaxBurst = 40;
constexpr Duration kHangLimit{120000};

struct Program {
    const char* name;
    std::vector<std::string> args;
    const char* log;
    std::string prompt;
    char key;  // a key that keeps the dialogue going: read, echoed, logged
};

const Program kTobrin{"Tobrin", {"/DEBUG"}, "Console.Log", kYesNoPrompt, 'x'};
const Program kDravik{"Dravik", {}, "Dravik.Log", kNamePrompt, 'a'};

// Where in the run the storm begins.
enum class Moment {
    kAtSpawn,      // after a random delay from the start: start-up, prompt, read
    kAtPrompt,     // once the read waits at the first prompt
    kWhileTyping,  // keys and signals mixed, after a few keys sent at once
};

struct StormCase {
    const Program* program;
    Moment moment;
};

std::string NameOf(const StormCase& testCase) {
    const char* moment[] = {"AtSpawn", "AtPrompt", "WhileTyping"};
    return std::string(testCase.program->name) + moment[static_cast<int>(testCase.moment)];
}

void PrintTo(const StormCase& testCase, std::ostream* os) {
    *os << NameOf(testCase);
}

const std::string kClosingLine = Wrote(kClosing, static_cast<int>(kClosing.size()));

// Stands for any count in a log line made as the form of a line.
constexpr int64_t kAnyCount = 987654321;

// A log line as a regular expression: kAnyCount is any count, \x01 a handle
// as MaskHandles shows it, \x02 any text without a bar, \x03 any text
// without an asterisk.
std::string FormOf(const std::string& line) {
    std::string form;
    const std::string any = std::to_string(kAnyCount);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (line.compare(i, any.size(), any) == 0) {
            form += R"(\d+)";
            i += any.size() - 1;
        } else if (c == '\x01') {
            form += "(H|0|-1)";
        } else if (c == '\x02') {
            form += "[^|]*";
        } else if (c == '\x03') {
            form += "[^*]*";
        } else {
            if (std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos)
                form += '\\';
            form += c;
        }
    }
    return form;
}

// The forms of every line the programs log. A line written into another,
// or cut short, matches none of them.
bool IsKnownLine(const std::string& line) {
    static const std::regex forms(
        FormOf(logtexts::Handles("\x01", "\x01")) + "|" +
        FormOf(logtexts::Wrote(kAnyCount, "\x02")) + "|" +
        FormOf(logtexts::Piece(kAnyCount, "\x02", kAnyCount)) + "|" +
        FormOf(logtexts::CharactersRead(kAnyCount)) + "|" + FormOf(logtexts::Original("\x03")) +
        "|" + FormOf(logtexts::kStopLine) + "|" + FormOf(logtexts::kExitCtrlBreak));
    return std::regex_match(line, forms);
}

// What the runs of one test add up to.
struct Figures {
    int runs = 0;
    int signals = 0;
    int exited = 0;         // ended by Main, after the routine or the closing
    int beforeRoutine = 0;  // ended by SIGQUIT before a routine was registered
    int mostInRun = 0;
    int mostStopLines = 0;  // routines that found the object in one run
    int closedByMain = 0;   // Main released the object before the routine took it
};

uint64_t Seed() {
    if (const char* seed = std::getenv("STORM_SEED"); seed && *seed)
        return std::strtoull(seed, nullptr, 10);
    return std::random_device{}() ^ (uint64_t{std::random_device{}()} << 32);
}

class Storm : public testing::TestWithParam<StormCase> {};

// Waits until the program's read waits at its first prompt, the pen set for
// the answer.
testing::AssertionResult AtFirstPrompt(PtySession& session, const Program& program) {
    if (auto wait = RunDialogue(session, program.prompt, {}); !wait) return wait;
    if (auto wait = session.WaitForRawMode(); !wait) return wait;
    return session.WaitUntil([&] { return session.Pen().fg == AnsiForegroundOf(15); },
                             "the bright white pen");
}

// Checks one ended run and adds it to the figures.
void CheckRun(ProgramRun& run, const Program& program, ExitStatus status, Figures& figures) {
    PtySession& session = run.Session();
    std::vector<std::string> log = run.LogLines(program.log);
    SCOPED_TRACE("the log:\n" + JoinCrLf(log));
    for (const std::string& line : log)
        EXPECT_TRUE(IsKnownLine(line)) << "log line \"" << line << "\"";
    auto count = [&](const std::string& line) {
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    };
    int stops = count(kStopLine);
    int closings = count(kClosingLine);
    EXPECT_EQ(count(kExitCtrlBreak), stops);
    // The destructor writes the closing text unless a routine stopped the
    // object first; once destroyed it writes nothing more.
    EXPECT_LE(closings, 1) << "the object destroyed more than once";
    if (stops > 0) {
        EXPECT_EQ(closings, 0) << "closing text after the routine ran";
    }
    if (status == ExitStatus::Exited(0)) {
        ++figures.exited;
        EXPECT_TRUE(stops > 0 || closings == 1) << "ended without routine or closing";
        figures.closedByMain += closings;
    } else {
        EXPECT_EQ(status, ExitStatus::Killed(SIGQUIT)) << session.Dump();
        EXPECT_EQ(stops + closings, 0) << "a routine ran, yet the process was ended";
        ++figures.beforeRoutine;
    }
    figures.mostStopLines = std::max(figures.mostStopLines, stops);
    ExpectTerminalGivenBack(session, Build::kNative);
    EXPECT_EQ(SanitizerReports(run.Dir()), "");
}

TEST_P(Storm, CtrlBreaksNeverCrashHangMixTheLogOrKeepTheTerminal) {
    const StormCase& testCase = GetParam();
    const Program& program = *testCase.program;
    const uint64_t seed = Seed();
    std::cout << "[ STORM    ] " << NameOf(testCase) << " seed " << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("STORM_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto pause = [&](int maxMicroseconds) {
        int micros = uniform(0, maxMicroseconds);
        if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
    };

    Figures figures;
    while (figures.signals < kSignals && figures.runs < kMaxRuns) {
        ++figures.runs;
        SCOPED_TRACE("run " + std::to_string(figures.runs));
        ProgramRun run(Build::kNative, program.name);
        run.Start(program.args, SanitizerEnvironment(run.Dir()));
        PtySession& session = run.Session();
        if (testCase.moment == Moment::kAtSpawn) {
            // Log-uniform from 10 us to 200 ms: dense over the start-up of a
            // plain build, still reaching the prompt of a sanitizer build.
            double exponent = std::uniform_real_distribution<double>(1.0, 5.3)(random);
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long>(std::pow(10.0, exponent))));
        } else {
            ASSERT_TRUE(AtFirstPrompt(session, program));
            if (testCase.moment == Moment::kWhileTyping) {
                for (int keys = uniform(1, 8); keys > 0; --keys) {
                    session.Send(std::string(1, program.key));
                    pause(500);
                }
            } else {
                pause(5000);
            }
        }
        int inRun = 0;
        for (int burst = uniform(1, kMaxBurst); burst > 0; --burst) {
            if (testCase.moment == Moment::kWhileTyping && uniform(0, 1) == 0 &&
                !session.Status().Ended())
                session.Send(std::string(1, program.key));
            if (!session.SignalProcess(SIGQUIT)) break;
            ++inRun;
            pause(2000);
        }
        figures.signals += inRun;
        figures.mostInRun = std::max(figures.mostInRun, inRun);
        ExitStatus status = session.WaitForExit(kHangLimit);
        ASSERT_TRUE(status.Ended()) << "hangs after " << inRun << " Ctrl-Breaks\n"
                                    << session.Dump();
        CheckRun(run, program, status, figures);
        if (HasFailure()) break;
    }
    std::cout << "[ STORM    ] " << NameOf(testCase) << ": " << figures.signals
              << " Ctrl-Breaks in " << figures.runs << " runs (at most " << figures.mostInRun
              << " in one); " << figures.exited << " ended by Main (" << figures.closedByMain
              << " with the closing text), " << figures.beforeRoutine
              << " by SIGQUIT before the routine; at most " << figures.mostStopLines
              << " routines found the object in one run" << std::endl;
    EXPECT_GE(figures.signals, kSignals);
}

std::vector<StormCase> Cases() {
    std::vector<StormCase> cases;
    for (const Program* program : {&kTobrin, &kDravik})
        for (Moment moment : {Moment::kAtSpawn, Moment::kAtPrompt, Moment::kWhileTyping})
            cases.push_back({program, moment});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, Storm, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<StormCase>& info) {
                             return NameOf(info.param);
                         });

// Ctrl-C read as the character 3 and a Ctrl-Break at nearly the same
// moment, in either order: the class calls the routine for the character
// itself, the system on a thread of its own for the Ctrl-Break, and the two
// take turns. So exactly one of them finds the object and logs its two lines
// (the read's own line may come between them); the other finds it gone and
// logs nothing.
class CtrlCWithCtrlBreak : public testing::TestWithParam<const Program*> {};

TEST_P(CtrlCWithCtrlBreak, OneRoutineLogsItsLinesTogether) {
    const Program& program = *GetParam();
    const uint64_t seed = Seed();
    SCOPED_TRACE("STORM_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    constexpr int kRuns = 100;
    int ctrlCFirst = 0;
    for (int runNumber = 1; runNumber <= kRuns && !HasFailure(); ++runNumber) {
        SCOPED_TRACE("run " + std::to_string(runNumber));
        ProgramRun run(Build::kNative, program.name);
        run.Start(program.args, SanitizerEnvironment(run.Dir()));
        PtySession& session = run.Session();
        ASSERT_TRUE(AtFirstPrompt(session, program));
        const bool keyFirst = std::uniform_int_distribution<int>(0, 1)(random) == 0;
        const auto gap =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400)(random));
        if (keyFirst) session.Send("\x03");
        if (!keyFirst) session.SignalProcess(SIGQUIT);
        std::this_thread::sleep_for(gap);
        if (keyFirst) session.SignalProcess(SIGQUIT);
        if (!keyFirst) session.Send("\x03");
        ASSERT_EQ(session.WaitForExit(kHangLimit), ExitStatus::Exited(0)) << session.Dump();
        std::vector<std::string> log = run.LogLines(program.log);
        SCOPED_TRACE("the log:\n" + JoinCrLf(log));
        // The main thread's own read line may stand between the two.
        auto stop = std::find(log.begin(), log.end(), kStopLine);
        auto exit = std::find_if(log.begin(), log.end(), [](const std::string& line) {
            return line.starts_with(logtexts::kExitTypeStart);
        });
        ASSERT_NE(stop, log.end());
        ASSERT_NE(exit, log.end());
        EXPECT_EQ(std::count(log.begin(), log.end(), kStopLine), 1);
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& line) {
                                    return line.starts_with(logtexts::kExitTypeStart);
                                }),
                  1);
        EXPECT_LT(stop, exit);
        EXPECT_TRUE(*exit == kExitCtrlC || *exit == kExitCtrlBreak) << *exit;
        ctrlCFirst += *exit == kExitCtrlC ? 1 : 0;
        // Only the modes: a Ctrl-C that reaches the terminal once the program
        // has given it back (the Ctrl-Break ended the run first) makes the
        // kernel flush the output not read yet, resets included.
        EXPECT_EQ(session.Termios(), session.TermiosBefore());
        EXPECT_EQ(SanitizerReports(run.Dir()), "");
    }
    std::cout << "[ STORM    ] " << program.name << ": Ctrl-C and Ctrl-Break at once, " << kRuns
              << " runs, the Ctrl-C's routine first in " << ctrlCFirst << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Programs, CtrlCWithCtrlBreak, testing::Values(&kTobrin, &kDravik),
                         [](const testing::TestParamInfo<const Program*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
}  // namespace e2e
