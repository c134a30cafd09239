// Input figures of the native programs, run in a pseudo-terminal:
//
// 1. Key to echo: the time from a key written to the pty master until its
//    echo shows on the screen, for Tobrin (raw read: a poll every 100 ms, so
//    the wait is bounded by one poll) and Dravik (stream read: one blocking
//    read). Each key goes out a random 0-100 ms after the echo of the one
//    before, so the keys fall at random phases of Tobrin's poll.
// 2. Idle cost: Tobrin waiting at its first prompt for a while; its CPU time
//    (utime + stime of /proc/<pid>/stat, and the process CPU clock) and its
//    wake-ups (voluntary context switches of all its threads) over that time.
//
// usage: bench_input [KEYS [IDLE_SECONDS]]   (defaults 40 and 10)
// The programs are taken from $NATIVE_BIN_DIR, else the build's bin folder.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "test_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::PtySession;

const std::string kYesNoPrompt = "Please enter 'Y' or 'N':  ";
const std::string kNamePrompt = "Please enter your FULL name:  ";
constexpr e2e::Duration kEchoWait{5000};

std::string BinDir() {
    const char* strDir = std::getenv("NATIVE_BIN_DIR");
    return strDir && *strDir ? strDir : BENCH_BIN_DIR;
}

// Thrown when a program does not do what the run waits for; main reports it
// once the sessions are gone and their programs killed.
[[noreturn]] void Fail(const std::string& xstrWhat, const std::string& xstrDetail) {
    throw std::runtime_error(xstrWhat + ": " + xstrDetail);
}
[[noreturn]] void Fail(const std::string& xstrWhat, const testing::AssertionResult& xudtWait) {
    Fail(xstrWhat, std::string(xudtWait.message()));
}

bool EndsWith(const std::string& xstrText, const std::string& xstrEnd) {
    return xstrText.size() >= xstrEnd.size() &&
           xstrText.compare(xstrText.size() - xstrEnd.size(), xstrEnd.size(), xstrEnd) == 0;
}

// Waits until the cursor stands behind the prompt and the input is raw.
void WaitForPrompt(const PtySession& xobjSession, const std::string& xstrPrompt) {
    auto udtWait =
        xobjSession.WaitUntil([&] { return EndsWith(xobjSession.TextBeforeCursor(), xstrPrompt); },
                              "the prompt \"" + xstrPrompt + "\"");
    if (!udtWait) Fail("no prompt", udtWait);
    if (auto udtRaw = xobjSession.WaitForRawMode(); !udtRaw) Fail("input not raw", udtRaw);
}

// A program started from the bin folder in a scratch working folder (Dravik
// writes its log there); killed at the end unless it has ended.
struct Run {
    e2e::TempDir objDir;
    std::unique_ptr<PtySession> objSession;

    Run(const std::string& xstrProgram, int xintCols) {
        const std::string strExe = BinDir() + "/" + xstrProgram;
        if (access(strExe.c_str(), X_OK) != 0) Fail("cannot run " + strExe, "build it first");
        e2e::SpawnOptions udtOptions;
        udtOptions.argv = {strExe};
        udtOptions.dir = objDir.Path();
        udtOptions.cols = xintCols;
        objSession = std::make_unique<PtySession>(udtOptions);
    }
};

// Types xintKeys letters one at a time, each a random 0-100 ms after the
// echo of the one before, and returns each key's time to echo in ms.
std::vector<double> KeyToEcho(const PtySession& xobjSession, int xintKeys,
                              std::mt19937& xobjRandom) {
    std::uniform_int_distribution<int> intPause(0, 99999);  // microseconds
    std::uniform_int_distribution<int> intLetter('a', 'z');
    std::string strExpected = xobjSession.TextBeforeCursor();
    std::vector<double> dblTimes;
    for (int i = 0; i < xintKeys; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(intPause(xobjRandom)));
        const char bytKey = static_cast<char>(intLetter(xobjRandom));
        strExpected += bytKey;
        const Clock::time_point udtSent = Clock::now();
        xobjSession.Send(std::string(1, bytKey));
        auto udtWait = xobjSession.WaitUntil(
            [&] { return xobjSession.TextBeforeCursor() == strExpected; }, "the echo", kEchoWait);
        const Clock::time_point udtShown = Clock::now();
        if (!udtWait) Fail("no echo of key " + std::to_string(i + 1), udtWait);
        dblTimes.push_back(std::chrono::duration<double, std::milli>(udtShown - udtSent).count());
    }
    return dblTimes;
}

// Enter ends both programs' name; waits for the end so the run is clean.
void EndWithEnter(const PtySession& xobjSession) {
    xobjSession.Send("\r");
    if (!xobjSession.WaitForExit().Ended())
        Fail("the program did not end after Enter", xobjSession.Dump());
}

std::vector<double> TobrinLatencies(int xintKeys, int xintCols, std::mt19937& xobjRandom) {
    Run objRun("Tobrin", xintCols);
    WaitForPrompt(*objRun.objSession, kYesNoPrompt);
    objRun.objSession->Send("y");
    WaitForPrompt(*objRun.objSession, kNamePrompt);
    std::vector<double> dblTimes = KeyToEcho(*objRun.objSession, xintKeys, xobjRandom);
    EndWithEnter(*objRun.objSession);
    return dblTimes;
}

std::vector<double> DravikLatencies(int xintKeys, int xintCols, std::mt19937& xobjRandom) {
    Run objRun("Dravik", xintCols);
    WaitForPrompt(*objRun.objSession, kNamePrompt);
    std::vector<double> dblTimes = KeyToEcho(*objRun.objSession, xintKeys, xobjRandom);
    EndWithEnter(*objRun.objSession);
    return dblTimes;
}

struct Summary {
    double dblMin, dblMedian, dblP90, dblMax;
};

Summary Summarise(std::vector<double> xdblTimes) {
    std::sort(xdblTimes.begin(), xdblTimes.end());
    const size_t n = xdblTimes.size();
    const double dblMedian =
        n % 2 ? xdblTimes[n / 2] : (xdblTimes[n / 2 - 1] + xdblTimes[n / 2]) / 2;
    // Nearest rank: the smallest time that at least 90% of the keys do not exceed.
    const size_t lngRank = static_cast<size_t>(std::ceil(0.9 * static_cast<double>(n)));
    return {xdblTimes.front(), dblMedian, xdblTimes[std::max<size_t>(lngRank, 1) - 1],
            xdblTimes.back()};
}

// ---- Idle cost ----

struct ProcessSample {
    Clock::time_point udtWhen;
    long lngTicks = 0;         // utime + stime, in clock ticks
    double dblCpuSeconds = 0;  // the process CPU clock
    long lngVoluntary = 0;     // summed over the threads
    long lngInvoluntary = 0;
    std::vector<std::pair<int, long>> udtThreads;  // thread id, voluntary switches
};

std::string ReadAll(const std::string& xstrPath) {
    std::ifstream objFile(xstrPath);
    std::stringstream objText;
    objText << objFile.rdbuf();
    return objText.str();
}

// utime + stime of /proc/<pid>/stat: fields 14 and 15, counted from the
// last ")" since the command name may hold spaces and parentheses.
long CpuTicks(pid_t xlngPid) {
    const std::string strStat = ReadAll("/proc/" + std::to_string(xlngPid) + "/stat");
    const size_t lngClose = strStat.rfind(')');
    if (lngClose == std::string::npos) return -1;
    std::istringstream objFields(strStat.substr(lngClose + 1));
    std::string strField;
    long lngUtime = 0, lngStime = 0;
    for (int intField = 3; intField <= 15 && objFields >> strField; ++intField) {
        if (intField == 14) lngUtime = std::stol(strField);
        if (intField == 15) lngStime = std::stol(strField);
    }
    return lngUtime + lngStime;
}

double CpuClockSeconds(pid_t xlngPid) {
    clockid_t udtClock;
    timespec udtTime{};
    if (clock_getcpuclockid(xlngPid, &udtClock) != 0 || clock_gettime(udtClock, &udtTime) != 0)
        return -1;
    return static_cast<double>(udtTime.tv_sec) + static_cast<double>(udtTime.tv_nsec) * 1e-9;
}

long StatusField(const std::string& xstrStatus, const std::string& xstrName) {
    const size_t lngAt = xstrStatus.find(xstrName + ":");
    return lngAt == std::string::npos ? 0
                                      : std::atol(xstrStatus.c_str() + lngAt + xstrName.size() + 1);
}

ProcessSample Sample(pid_t xlngPid) {
    ProcessSample udtSample;
    udtSample.udtWhen = Clock::now();
    const std::string strTasks = "/proc/" + std::to_string(xlngPid) + "/task";
    if (DIR* objDir = opendir(strTasks.c_str())) {
        while (dirent* udtEntry = readdir(objDir)) {
            if (udtEntry->d_name[0] == '.') continue;
            const std::string strStatus = ReadAll(strTasks + "/" + udtEntry->d_name + "/status");
            const long lngVoluntary = StatusField(strStatus, "voluntary_ctxt_switches");
            udtSample.lngVoluntary += lngVoluntary;
            udtSample.lngInvoluntary += StatusField(strStatus, "nonvoluntary_ctxt_switches");
            udtSample.udtThreads.emplace_back(std::atoi(udtEntry->d_name), lngVoluntary);
        }
        closedir(objDir);
    }
    std::sort(udtSample.udtThreads.begin(), udtSample.udtThreads.end());
    udtSample.lngTicks = CpuTicks(xlngPid);
    udtSample.dblCpuSeconds = CpuClockSeconds(xlngPid);
    return udtSample;
}

long VoluntaryOf(const ProcessSample& xudtSample, int xintThread) {
    for (const auto& [intThread, lngCount] : xudtSample.udtThreads)
        if (intThread == xintThread) return lngCount;
    return 0;
}

void IdleCost(int xintSeconds) {
    Run objRun("Tobrin", 80);
    PtySession& objSession = *objRun.objSession;
    WaitForPrompt(objSession, kYesNoPrompt);
    // Let the start-up settle: the figures are of the wait alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const ProcessSample udtBefore = Sample(objSession.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(xintSeconds));
    const ProcessSample udtAfter = Sample(objSession.Pid());
    if (objSession.Status().Ended()) Fail("Tobrin ended while idle", objSession.Dump());

    const double dblWall =
        std::chrono::duration<double>(udtAfter.udtWhen - udtBefore.udtWhen).count();
    const double dblTick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const long lngTicks = udtAfter.lngTicks - udtBefore.lngTicks;
    const double dblStatPercent = 100.0 * static_cast<double>(lngTicks) * dblTick / dblWall;
    const double dblClockPercent =
        100.0 * (udtAfter.dblCpuSeconds - udtBefore.dblCpuSeconds) / dblWall;
    const double dblWakeups =
        static_cast<double>(udtAfter.lngVoluntary - udtBefore.lngVoluntary) / dblWall;
    const double dblInvoluntary =
        static_cast<double>(udtAfter.lngInvoluntary - udtBefore.lngInvoluntary) / dblWall;

    std::printf("\nTobrin idle at \"%s\" for %.2f s (%zu threads)\n", kYesNoPrompt.c_str(), dblWall,
                udtAfter.udtThreads.size());
    std::printf("  CPU, utime+stime:  %ld ticks of %.0f ms = %.3f %% of one core\n", lngTicks,
                dblTick * 1000, dblStatPercent);
    std::printf("  CPU, process clock: %.3f ms = %.4f %% of one core\n",
                (udtAfter.dblCpuSeconds - udtBefore.dblCpuSeconds) * 1000, dblClockPercent);
    std::printf("  wake-ups (voluntary switches): %.2f /s; involuntary switches: %.2f /s\n",
                dblWakeups, dblInvoluntary);
    std::printf("  per thread, voluntary switches /s:");
    for (const auto& [intThread, lngCount] : udtAfter.udtThreads)
        std::printf(" %d: %.2f", intThread,
                    static_cast<double>(lngCount - VoluntaryOf(udtBefore, intThread)) / dblWall);
    std::printf("\n");
    const bool blnCpu = dblStatPercent < 0.5 && dblClockPercent < 0.5;
    const bool blnWakeups = dblWakeups >= 8 && dblWakeups <= 12;
    std::printf("goals: CPU under 0.5 %% of one core: %s; about ten wake-ups a second (8-12): %s\n",
                blnCpu ? "met" : "NOT met", blnWakeups ? "met" : "NOT met");

    objSession.Send("\x03");  // Ctrl-C ends the dialogue and gives the terminal back
    (void)objSession.WaitForExit();
}

// Both programs' key to echo times, side by side.
void KeyToEchoTable(int xintKeys) {
    const unsigned int lngSeed = std::random_device{}();
    std::mt19937 objRandom(lngSeed);
    // Wide enough that the name prompt and every key fit on one row.
    const int intCols = std::max(80, static_cast<int>(kNamePrompt.size()) + xintKeys + 10);
    const Summary udtTobrin = Summarise(TobrinLatencies(xintKeys, intCols, objRandom));
    const Summary udtDravik = Summarise(DravikLatencies(xintKeys, intCols, objRandom));
    std::printf(
        "key to echo, ms: %d keys each, each sent 0-100 ms after the previous echo (seed %u)\n",
        xintKeys, lngSeed);
    std::printf("%-28s %9s %9s %9s %9s\n", "", "min", "median", "p90", "max");
    const auto row = [](const char* xstrName, const Summary& xudt) {
        std::printf("%-28s %9.3f %9.3f %9.3f %9.3f\n", xstrName, xudt.dblMin, xudt.dblMedian,
                    xudt.dblP90, xudt.dblMax);
    };
    row("Tobrin (raw, 100 ms poll)", udtTobrin);
    row("Dravik (stream, blocking)", udtDravik);
    std::printf("Tobrin/Dravik median: %.0fx; Tobrin within one poll (max <= 110 ms): %s\n",
                udtTobrin.dblMedian / udtDravik.dblMedian, udtTobrin.dblMax <= 110 ? "yes" : "NO");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int intKeys = argc > 1 ? std::atoi(argv[1]) : 40;
    const int intSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (intKeys < 1 || intSeconds < 1) {
        std::fprintf(stderr, "usage: %s [KEYS [IDLE_SECONDS]]\n", argv[0]);
        return 2;
    }
    try {
        KeyToEchoTable(intKeys);
        IdleCost(intSeconds);
    } catch (const std::exception& xobjError) {
        std::fprintf(stderr, "bench_input: %s\n", xobjError.what());
        return 1;
    }
    return 0;
}
