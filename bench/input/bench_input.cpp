// Input figures of the console programs, run in a pseudo-terminal, natively
// and, when WIN32_BIN_DIR and WINEPREFIX are set, the Windows builds under
// Wine:
//
// 1. Key to echo: the time from a key written to the pty master until its
//    echo shows on the screen, for Tobrin (raw read: a wait on the input
//    handle of at most 100 ms that ends when input arrives) and Dravik
//    (stream read: one blocking read). Each key goes out a random 0-100 ms
//    after the echo of the one before, so the keys fall at random phases of
//    Tobrin's wait.
//    Tobrin again with a window-size change before each key (the raw read
//    then sees a record without a character and sleeps between its polls,
//    a sleep the key must end), and with TERM=linux (its terminfo entry's
//    sequences) beside the default xterm-256color; and the time the
//    backend's one terminfo lookup at start takes, per TERM.
// 2. Idle cost: Tobrin waiting at its first prompt for a while; the CPU time
//    (utime + stime of /proc/<pid>/stat, and the process CPU clock) and the
//    wake-ups (voluntary context switches of all threads) of the program's
//    process and of every process in the pty's session (under Wine also its
//    console host) over that time.
//
// usage: bench_input [KEYS [IDLE_SECONDS]]   (defaults 40 and 10)
// The native programs are taken from $NATIVE_BIN_DIR, else the build's bin
// folder; the Windows ones from $WIN32_BIN_DIR, run as `wine` in $WINEPREFIX
// (or by $WINE_COMMAND, Wine's 64-bit loader for the 64-bit build).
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

#include "posix/translate.h"
#include "program_texts.h"
#include "pty_session.h"
#include "test_files.h"
#include "wine_command.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::PtySession;

using programtexts::kNamePrompt;
using programtexts::kYesNoPrompt;
constexpr e2e::Duration kEchoWait{5000};

enum class Build { kNative, kWindows };

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : "";
}

std::string BinDir(Build build) {
    if (build == Build::kWindows) return Env("WIN32_BIN_DIR");
    std::string dir = Env("NATIVE_BIN_DIR");
    return dir.empty() ? BENCH_BIN_DIR : dir;
}

bool WineAvailable() {
    return !Env("WIN32_BIN_DIR").empty() && !Env("WINEPREFIX").empty();
}

const char* BuildName(Build build) {
    return build == Build::kNative ? "native" : "Wine";
}

// Thrown when a program does not do what the run waits for; main reports it
// once the sessions are gone and their programs killed.
[[noreturn]] void Fail(const std::string& what, const std::string& detail) {
    throw std::runtime_error(what + ": " + detail);
}
[[noreturn]] void Fail(const std::string& what, const testing::AssertionResult& wait) {
    Fail(what, std::string(wait.message()));
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Waits until the cursor stands behind the prompt and the input is raw.
void WaitForPrompt(const PtySession& session, const std::string& prompt) {
    auto wait = session.WaitUntil([&] { return EndsWith(session.TextBeforeCursor(), prompt); },
                                  "the prompt \"" + prompt + "\"");
    if (!wait) Fail("no prompt", wait);
    if (auto raw = session.WaitForRawMode(); !raw) Fail("input not raw", raw);
}

// A program started from the bin folder in a scratch working folder (Dravik
// writes its log there); killed at the end unless it has ended.
struct Run {
    e2e::TempDir dir;
    std::unique_ptr<PtySession> session;

    Run(Build build, const std::string& program, int cols, const char* term = nullptr) {
        const std::string exe =
            BinDir(build) + "/" + program + (build == Build::kWindows ? ".exe" : "");
        if (access(exe.c_str(), R_OK) != 0) Fail("cannot run " + exe, "build it first");
        e2e::SpawnOptions options;
        options.argv = {exe};
        if (build == Build::kWindows) options.argv.insert(options.argv.begin(), e2e::WineCommand());
        options.dir = dir.Path();
        options.cols = cols;
        if (term != nullptr) options.env["TERM"] = term;
        session = std::make_unique<PtySession>(options);
    }
};

// Types the given number of letters one at a time, each a random 0-100 ms after the
// echo of the one before, and returns each key's time to echo in ms. With
// `resize`, the window changes its size (one column more or less, rows
// `rows`) just before that pause, so a size record is pending when the key
// comes.
std::vector<double> KeyToEcho(const PtySession& session, int keys, std::mt19937& random,
                              int resizeRows = 0, int resizeCols = 0) {
    std::uniform_int_distribution<int> pause(0, 99999);  // microseconds
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string expected = session.TextBeforeCursor();
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        if (resizeRows > 0) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the session's one writer
            const_cast<PtySession&>(session).Resize(resizeRows, resizeCols + (i % 2));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        const char key = static_cast<char>(letter(random));
        expected += key;
        const Clock::time_point sent = Clock::now();
        session.Send(std::string(1, key));
        auto wait = session.WaitUntil([&] { return session.TextBeforeCursor() == expected; },
                                      "the echo", kEchoWait);
        const Clock::time_point shown = Clock::now();
        if (!wait) Fail("no echo of key " + std::to_string(i + 1), wait);
        times.push_back(std::chrono::duration<double, std::milli>(shown - sent).count());
    }
    return times;
}

// Enter ends both programs' name; waits for the end so the run is clean.
void EndWithEnter(const PtySession& session) {
    session.Send("\r");
    if (!session.WaitForExit().Ended()) Fail("the program did not end after Enter", session.Dump());
}

// How a Tobrin run is varied: a resize before each key, a TERM other than
// the harness's xterm-256color.
struct TobrinVariant {
    bool resize = false;
    const char* term = nullptr;
};

std::vector<double> TobrinLatencies(Build build, int keys, int cols, std::mt19937& random,
                                    TobrinVariant variant = {}) {
    Run run(build, "Tobrin", cols, variant.term);
    WaitForPrompt(*run.session, kYesNoPrompt);
    run.session->Send("y");
    WaitForPrompt(*run.session, kNamePrompt);
    std::vector<double> times = variant.resize ? KeyToEcho(*run.session, keys, random, 25, cols)
                                               : KeyToEcho(*run.session, keys, random);
    EndWithEnter(*run.session);
    return times;
}

std::vector<double> DravikLatencies(Build build, int keys, int cols, std::mt19937& random) {
    Run run(build, "Dravik", cols);
    WaitForPrompt(*run.session, kNamePrompt);
    std::vector<double> times = KeyToEcho(*run.session, keys, random);
    EndWithEnter(*run.session);
    return times;
}

struct Summary {
    double min, median, p90, max;
};

Summary Summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    // Nearest rank: the smallest time that at least 90% of the keys do not exceed.
    const size_t rank = static_cast<size_t>(std::ceil(0.9 * static_cast<double>(n)));
    return {times.front(), median, times[std::max<size_t>(rank, 1) - 1], times.back()};
}

// ---- Idle cost ----

struct ProcessSample {
    Clock::time_point when;
    long ticks = 0;         // utime + stime, in clock ticks
    double cpuSeconds = 0;  // the process CPU clock
    long voluntary = 0;     // summed over the threads
    long involuntary = 0;
    std::vector<std::pair<int, long>> threads;  // thread id, voluntary switches
};

std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// utime + stime of /proc/<pid>/stat: fields 14 and 15, counted from the
// last ")" since the command name may hold spaces and parentheses.
long CpuTicks(pid_t pid) {
    const std::string statLine = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t closeParen = statLine.rfind(')');
    if (closeParen == std::string::npos) return -1;
    std::istringstream fields(statLine.substr(closeParen + 1));
    std::string field;
    long utime = 0, stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stol(field);
        if (number == 15) stime = std::stol(field);
    }
    return utime + stime;
}

double CpuClockSeconds(pid_t pid) {
    clockid_t clock;
    timespec time{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &time) != 0) return -1;
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

long StatusField(const std::string& status, const std::string& name) {
    const size_t at = status.find(name + ":");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + name.size() + 1);
}

// The session id of a process: field 6 of /proc/<pid>/stat.
long SessionOf(pid_t pid) {
    const std::string statLine = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t closeParen = statLine.rfind(')');
    if (closeParen == std::string::npos) return -1;
    std::istringstream fields(statLine.substr(closeParen + 1));
    std::string field;
    for (int number = 3; number <= 6 && fields >> field; ++number) {
        if (number == 6) return std::stol(field);
    }
    return -1;
}

// The processes of a session (the pty's: the program and, under Wine, the
// processes it started there; not the detached wineserver).
std::vector<pid_t> SessionProcesses(long session) {
    std::vector<pid_t> pids;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
            const pid_t pid = std::atoi(entry->d_name);
            if (SessionOf(pid) == session) pids.push_back(pid);
        }
        closedir(dir);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

ProcessSample Sample(pid_t pid) {
    ProcessSample sample;
    sample.when = Clock::now();
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string status = ReadAll(tasks + "/" + entry->d_name + "/status");
            const long voluntary = StatusField(status, "voluntary_ctxt_switches");
            sample.voluntary += voluntary;
            sample.involuntary += StatusField(status, "nonvoluntary_ctxt_switches");
            sample.threads.emplace_back(std::atoi(entry->d_name), voluntary);
        }
        closedir(dir);
    }
    std::sort(sample.threads.begin(), sample.threads.end());
    sample.ticks = CpuTicks(pid);
    sample.cpuSeconds = CpuClockSeconds(pid);
    return sample;
}

long VoluntaryOf(const ProcessSample& sample, int wanted) {
    for (const auto& [thread, count] : sample.threads)
        if (thread == wanted) return count;
    return 0;
}

struct IdleFigures {
    double statPercent, clockPercent, wakeups;
};

// CPU and wake-ups of one process between two samples, printed.
IdleFigures PrintIdle(const char* what, const ProcessSample& before, const ProcessSample& after) {
    const double wall = std::chrono::duration<double>(after.when - before.when).count();
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const long ticks = after.ticks - before.ticks;
    const IdleFigures figures{100.0 * static_cast<double>(ticks) * tick / wall,
                              100.0 * (after.cpuSeconds - before.cpuSeconds) / wall,
                              static_cast<double>(after.voluntary - before.voluntary) / wall};
    std::printf("  %s (%zu threads):\n", what, after.threads.size());
    std::printf("    CPU, utime+stime:  %ld ticks of %.0f ms = %.3f %% of one core\n", ticks,
                tick * 1000, figures.statPercent);
    std::printf("    CPU, process clock: %.3f ms = %.4f %% of one core\n",
                (after.cpuSeconds - before.cpuSeconds) * 1000, figures.clockPercent);
    std::printf("    wake-ups (voluntary switches): %.2f /s; involuntary switches: %.2f /s\n",
                figures.wakeups,
                static_cast<double>(after.involuntary - before.involuntary) / wall);
    std::printf("    per thread, voluntary switches /s:");
    for (const auto& [thread, count] : after.threads) {
        const long switches = count - VoluntaryOf(before, thread);
        if (switches != 0) std::printf(" %d: %.2f", thread, static_cast<double>(switches) / wall);
    }
    std::printf("\n");
    return figures;
}

void IdleCost(Build build, int seconds) {
    Run run(build, "Tobrin", 80);
    PtySession& session = *run.session;
    WaitForPrompt(session, kYesNoPrompt);
    // Let the start-up settle: the figures are of the wait alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(build == Build::kNative ? 500 : 2000));
    const std::vector<pid_t> pids = SessionProcesses(SessionOf(session.Pid()));
    const auto sampleAll = [&pids] {
        std::vector<ProcessSample> samples;
        samples.reserve(pids.size());
        for (pid_t pid : pids) samples.push_back(Sample(pid));
        return samples;
    };
    const std::vector<ProcessSample> before = sampleAll();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::vector<ProcessSample> after = sampleAll();
    if (session.Status().Ended()) Fail("Tobrin ended while idle", session.Dump());

    const double wall = std::chrono::duration<double>(after[0].when - before[0].when).count();
    std::printf("\nTobrin (%s) idle at \"%s\" for %.2f s\n", BuildName(build), kYesNoPrompt.c_str(),
                wall);
    IdleFigures program{};
    IdleFigures all{};
    for (size_t i = 0; i < pids.size(); ++i) {
        const std::string comm = ReadAll("/proc/" + std::to_string(pids[i]) + "/comm");
        const std::string what = "process " + std::to_string(pids[i]) + " " +
                                 comm.substr(0, comm.find('\n')) +
                                 (pids[i] == session.Pid() ? " (the program)" : "");
        const IdleFigures figures = PrintIdle(what.c_str(), before[i], after[i]);
        if (pids[i] == session.Pid()) program = figures;
        all.statPercent += figures.statPercent;
        all.clockPercent += figures.clockPercent;
        all.wakeups += figures.wakeups;
    }
    if (pids.size() > 1) {
        std::printf(
            "  all %zu processes of the pty's session: %.3f %% (stat), %.4f %% (clock), "
            "%.2f wake-ups/s\n",
            pids.size(), all.statPercent, all.clockPercent, all.wakeups);
    }
    const auto met = [](bool yes) { return yes ? "met" : "NOT met"; };
    std::printf(
        "goals, the program: CPU under 0.5 %% of one core: %s; at most 10 wake-ups a "
        "second: %s\n",
        met(program.statPercent < 0.5 && program.clockPercent < 0.5), met(program.wakeups <= 10.5));
    if (pids.size() > 1) {
        std::printf(
            "goals, the whole session: CPU under 0.5 %%: %s; at most 10 wake-ups a "
            "second: %s\n",
            met(all.statPercent < 0.5 && all.clockPercent < 0.5), met(all.wakeups <= 10.5));
    }

    session.Send("\x03");  // Ctrl-C ends the dialogue and gives the terminal back
    (void)session.WaitForExit();
}

// Both programs' key to echo times, side by side.
void KeyToEchoTable(Build build, int keys) {
    const unsigned int seed = std::random_device{}();
    std::mt19937 random(seed);
    // Wide enough that the name prompt and every key fit on one row.
    const int cols = std::max(80, static_cast<int>(kNamePrompt.size()) + keys + 10);
    const Summary tobrin = Summarise(TobrinLatencies(build, keys, cols, random));
    const Summary resized = Summarise(TobrinLatencies(build, keys, cols, random, {true}));
    const Summary linux = Summarise(TobrinLatencies(build, keys, cols, random, {false, "linux"}));
    const Summary dravik = Summarise(DravikLatencies(build, keys, cols, random));
    std::printf(
        "\n%s: key to echo, ms: %d keys each, each sent 0-100 ms after the previous "
        "echo (seed %u)\n",
        BuildName(build), keys, seed);
    std::printf("%-32s %9s %9s %9s %9s\n", "", "min", "median", "p90", "max");
    const auto row = [](const char* name, const Summary& xudt) {
        std::printf("%-32s %9.3f %9.3f %9.3f %9.3f\n", name, xudt.min, xudt.median, xudt.p90,
                    xudt.max);
    };
    row("Tobrin (raw, wait on the input)", tobrin);
    row("Tobrin, a resize before each key", resized);
    row("Tobrin, TERM=linux", linux);
    row("Dravik (stream, blocking)", dravik);
    const auto met = [](bool yes) { return yes ? "met" : "NOT met"; };
    if (build == Build::kNative) {
        std::printf("goals: Tobrin median <= 2 ms: %s; Tobrin max <= 10 ms: %s\n",
                    met(tobrin.median <= 2), met(tobrin.max <= 10));
    } else {
        std::printf("goal: Tobrin median <= 20 ms: %s\n", met(tobrin.median <= 20));
    }
    std::fflush(stdout);
}

// The backend's terminfo lookup (done once at start), per TERM: the mean of
// `rounds` lookups.
void LookupTimes(int rounds) {
    std::printf("\nterminfo lookup at start, ms, the first / the mean of %d more:", rounds);
    for (const char* term : {"xterm-256color", "tmux-256color", "linux", "vt100", "dumb"}) {
        Clock::time_point start = Clock::now();
        if (clsconsole::detail::posixcon::LookUpCaps(term).colours < 0) std::printf("?");
        const double first =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            const clsconsole::detail::posixcon::TerminalCaps caps =
                clsconsole::detail::posixcon::LookUpCaps(term);
            if (caps.colours < 0) std::printf("?");
        }
        const double total =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf(" %s %.3f / %.3f;", term, first, total / rounds);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int keys = argc > 1 ? std::atoi(argv[1]) : 40;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (keys < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: %s [KEYS [IDLE_SECONDS]]\n", argv[0]);
        return 2;
    }
    try {
        KeyToEchoTable(Build::kNative, keys);
        LookupTimes(200);
        IdleCost(Build::kNative, seconds);
        if (WineAvailable()) {
            KeyToEchoTable(Build::kWindows, keys);
            IdleCost(Build::kWindows, seconds);
        } else {
            std::printf(
                "\nWine: not run (set WIN32_BIN_DIR and WINEPREFIX, as bench_input_run "
                "does when the build has the Windows build's folder)\n");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_input: %s\n", error.what());
        return 1;
    }
    return 0;
}
