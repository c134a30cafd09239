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
#include <thread>

#include "Dialogues.h"
#include "SanitizerLogs.h"
#include "WinAttributes.h"

namespace e2e {
namespace {

constexpr int kSignals = 200;
constexpr int kMaxRuns = 1000;  // only if signals stop reaching the programs
constexpr int kMaxBurst = 40;
constexpr Duration kHangLimit{120000};

struct Program {
    const char* strName;
    std::vector<std::string> strArgs;
    const char* strLog;
    std::string strPrompt;
    char bytKey;  // a key that keeps the dialogue going: read, echoed, logged
};

const Program kTobrin{"Tobrin", {"/DEBUG"}, "Console.Log", kYesNoPrompt, 'x'};
const Program kDravik{"Dravik", {}, "Dravik.Log", kNamePrompt, 'a'};

// Where in the run the storm begins.
enum class Moment {
    AtSpawn,      // after a random delay from the start: start-up, prompt, read
    AtPrompt,     // once the read waits at the first prompt
    WhileTyping,  // keys and signals mixed, after a few keys sent at once
};

struct StormCase {
    const Program* udtProgram;
    Moment intMoment;
};

std::string NameOf(const StormCase& xudtCase) {
    const char* strMoment[] = {"AtSpawn", "AtPrompt", "WhileTyping"};
    return std::string(xudtCase.udtProgram->strName) +
           strMoment[static_cast<int>(xudtCase.intMoment)];
}

void PrintTo(const StormCase& xudtCase, std::ostream* xos) {
    *xos << NameOf(xudtCase);
}

const std::string kStopLine = "....Set m_blnExitNow = True....";
const std::string kExitType = "Exit type: Hit Ctrl-Break keys.";
const std::string kClosingLine = Wrote(kClosing, static_cast<int>(kClosing.size()));

// The forms of every line the programs log. A line written into another,
// or cut short, matches none of them.
bool IsKnownLine(const std::string& xstrLine) {
    static const std::regex udtForms(
        R"(Standard Input: (H|0|-1), Standard Output: (H|0|-1))"
        R"(| {10}WriteConsole: bytes written: \d+ -- \|[^|]*\|)"
        R"(|Read the following \d+ characters: \|[^|]*\| -- ASCII: \d+)"
        R"(|Number characters read: \d+)"
        R"(|Original strRtn = \*[^*]*\*)"
        R"(|\.\.\.\.Set m_blnExitNow = True\.\.\.\.)"
        R"(|Exit type: Hit Ctrl-Break keys\.)");
    return std::regex_match(xstrLine, udtForms);
}

// What the runs of one test add up to.
struct Figures {
    int intRuns = 0;
    int intSignals = 0;
    int intExited = 0;         // ended by Main, after the routine or the closing
    int intBeforeRoutine = 0;  // ended by SIGQUIT before a routine was registered
    int intMostInRun = 0;
    int intMostStopLines = 0;  // routines that found the object in one run
    int intClosedByMain = 0;   // Main released the object before the routine took it
};

uint64_t Seed() {
    if (const char* strSeed = std::getenv("STORM_SEED"); strSeed && *strSeed)
        return std::strtoull(strSeed, nullptr, 10);
    return std::random_device{}() ^ (uint64_t{std::random_device{}()} << 32);
}

class Storm : public testing::TestWithParam<StormCase> {
  protected:
    static void SetUpTestSuite() { NoCoreFiles(); }
};

// Waits until the program's read waits at its first prompt, the pen set for
// the answer.
testing::AssertionResult AtFirstPrompt(PtySession& xobjSession, const Program& xudtProgram) {
    if (auto udtWait = RunDialogue(xobjSession, xudtProgram.strPrompt, {}); !udtWait)
        return udtWait;
    if (auto udtWait = xobjSession.WaitForRawMode(); !udtWait) return udtWait;
    return xobjSession.WaitUntil(
        [&] { return xobjSession.Pen().udtFg == AnsiForegroundOf(15); }, "the bright white pen");
}

// Checks one ended run and adds it to the figures.
void CheckRun(ProgramRun& xobjRun, const Program& xudtProgram, ExitStatus xudtStatus,
              Figures& xudtFigures) {
    PtySession& objSession = xobjRun.Session();
    std::vector<std::string> strLog = xobjRun.LogLines(xudtProgram.strLog);
    SCOPED_TRACE("the log:\n" + JoinCrLf(strLog));
    for (const std::string& strLine : strLog)
        EXPECT_TRUE(IsKnownLine(strLine)) << "log line \"" << strLine << "\"";
    auto fnCount = [&](const std::string& xstrLine) {
        return static_cast<int>(std::count(strLog.begin(), strLog.end(), xstrLine));
    };
    int intStops = fnCount(kStopLine);
    int intClosings = fnCount(kClosingLine);
    EXPECT_EQ(fnCount(kExitType), intStops);
    // The destructor writes the closing text unless a routine stopped the
    // object first; once destroyed it writes nothing more.
    EXPECT_LE(intClosings, 1) << "the object destroyed more than once";
    if (intStops > 0) {
        EXPECT_EQ(intClosings, 0) << "closing text after the routine ran";
    }
    if (xudtStatus == ExitStatus::Exited(0)) {
        ++xudtFigures.intExited;
        EXPECT_TRUE(intStops > 0 || intClosings == 1) << "ended without routine or closing";
        xudtFigures.intClosedByMain += intClosings;
    } else {
        EXPECT_EQ(xudtStatus, ExitStatus::Killed(SIGQUIT)) << objSession.Dump();
        EXPECT_EQ(intStops + intClosings, 0) << "a routine ran, yet the process was ended";
        ++xudtFigures.intBeforeRoutine;
    }
    xudtFigures.intMostStopLines = std::max(xudtFigures.intMostStopLines, intStops);
    ExpectTerminalGivenBack(objSession, Build::Native);
    EXPECT_EQ(SanitizerReports(xobjRun.Dir()), "");
}

TEST_P(Storm, CtrlBreaksNeverCrashHangMixTheLogOrKeepTheTerminal) {
    const StormCase& udtCase = GetParam();
    const Program& udtProgram = *udtCase.udtProgram;
    const uint64_t lngSeed = Seed();
    std::cout << "[ STORM    ] " << NameOf(udtCase) << " seed " << lngSeed << std::endl;
    RecordProperty("seed", std::to_string(lngSeed));
    SCOPED_TRACE("STORM_SEED=" + std::to_string(lngSeed));
    std::mt19937_64 objRandom(lngSeed);
    auto fnUniform = [&](int xintLow, int xintHigh) {
        return std::uniform_int_distribution<int>(xintLow, xintHigh)(objRandom);
    };
    auto fnPause = [&](int xintMaxMicroseconds) {
        int intPause = fnUniform(0, xintMaxMicroseconds);
        if (intPause > 0) std::this_thread::sleep_for(std::chrono::microseconds(intPause));
    };

    Figures udtFigures;
    while (udtFigures.intSignals < kSignals && udtFigures.intRuns < kMaxRuns) {
        ++udtFigures.intRuns;
        SCOPED_TRACE("run " + std::to_string(udtFigures.intRuns));
        ProgramRun objRun(Build::Native, udtProgram.strName);
        objRun.Start(udtProgram.strArgs, SanitizerEnvironment(objRun.Dir()));
        PtySession& objSession = objRun.Session();
        if (udtCase.intMoment == Moment::AtSpawn) {
            // Log-uniform from 10 us to 200 ms: dense over the start-up of a
            // plain build, still reaching the prompt of a sanitizer build.
            double dblExponent = std::uniform_real_distribution<double>(1.0, 5.3)(objRandom);
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long>(std::pow(10.0, dblExponent))));
        } else {
            ASSERT_TRUE(AtFirstPrompt(objSession, udtProgram));
            if (udtCase.intMoment == Moment::WhileTyping) {
                for (int intKeys = fnUniform(1, 8); intKeys > 0; --intKeys) {
                    objSession.Send(std::string(1, udtProgram.bytKey));
                    fnPause(500);
                }
            } else {
                fnPause(5000);
            }
        }
        int intInRun = 0;
        for (int intBurst = fnUniform(1, kMaxBurst); intBurst > 0; --intBurst) {
            if (udtCase.intMoment == Moment::WhileTyping && fnUniform(0, 1) == 0 &&
                !objSession.Status().Ended())
                objSession.Send(std::string(1, udtProgram.bytKey));
            if (!objSession.SignalProcess(SIGQUIT)) break;
            ++intInRun;
            fnPause(2000);
        }
        udtFigures.intSignals += intInRun;
        udtFigures.intMostInRun = std::max(udtFigures.intMostInRun, intInRun);
        ExitStatus udtStatus = objSession.WaitForExit(kHangLimit);
        ASSERT_TRUE(udtStatus.Ended()) << "hangs after " << intInRun << " Ctrl-Breaks\n"
                                       << objSession.Dump();
        CheckRun(objRun, udtProgram, udtStatus, udtFigures);
        if (HasFailure()) break;
    }
    std::cout << "[ STORM    ] " << NameOf(udtCase) << ": " << udtFigures.intSignals
              << " Ctrl-Breaks in " << udtFigures.intRuns << " runs (at most "
              << udtFigures.intMostInRun << " in one); " << udtFigures.intExited
              << " ended by Main (" << udtFigures.intClosedByMain
              << " with the closing text), " << udtFigures.intBeforeRoutine
              << " by SIGQUIT before the routine; at most " << udtFigures.intMostStopLines
              << " routines found the object in one run" << std::endl;
    EXPECT_GE(udtFigures.intSignals, kSignals);
}

std::vector<StormCase> Cases() {
    std::vector<StormCase> udtCases;
    for (const Program* udtProgram : {&kTobrin, &kDravik})
        for (Moment intMoment : {Moment::AtSpawn, Moment::AtPrompt, Moment::WhileTyping})
            udtCases.push_back({udtProgram, intMoment});
    return udtCases;
}

INSTANTIATE_TEST_SUITE_P(Programs, Storm, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<StormCase>& xudtInfo) {
                             return NameOf(xudtInfo.param);
                         });

}  // namespace
}  // namespace e2e
