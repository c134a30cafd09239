/*
 * Starts the probe in a pseudo-terminal session and tells the tests when it has reached a known
 * waiting point. Both constructors build their spawn options in one helper, which ties the script,
 * the environment and the extra pipes together. The waiting methods poll /proc for the system call
 * a thread is blocked in, so a test can act at that moment without fixed delays. ExpectCleanExit
 * closes a run by checking exit status, terminal modes and sanitizer logs.
 */
#include "probe_run.h"

#include <sys/syscall.h>

#include <filesystem>
#include <fstream>

#include "sanitizer_logs.h"

namespace posixtest {
namespace {

// The system calls a terminal read waits in (-2: none on this architecture).
#if defined(SYS_poll)
constexpr long kPollCall = SYS_poll;
#else
// Differs from the -1 that SyscallOf gives for a running thread, which would otherwise pass for
// one waiting in poll.
constexpr long kPollCall = -2;
#endif
constexpr long kPpollCall = SYS_ppoll;
// Must stay the number of the third pipe in ProbeOptions: the pipes follow standard error as 3, 4
// and 5.
constexpr int kRoutineDescriptor = 5;

e2e::SpawnOptions ProbeOptions(const std::vector<std::string>& script,
                               const std::map<std::string, std::string>& env, int cols, int rows,
                               const e2e::TempDir& dir) {
    e2e::SpawnOptions options;
    options.argv = {POSIX_PROBE};
    options.argv.insert(options.argv.end(), script.begin(), script.end());
    options.env = e2e::SanitizerEnvironment(dir, false);
    options.env["LC_ALL"] = "C.UTF-8";
    options.env["PROBE_REPORT_FD"] = "3";
    options.env["PROBE_CONTROL_FD"] = "4";
    options.env["PROBE_ROUTINE_FD"] = std::to_string(kRoutineDescriptor);
    // Applied last, so a caller's value replaces a default of the same name.
    for (const auto& [name, value] : env) options.env[name] = value;
    options.cols = cols;
    options.rows = rows;
    options.pipes = {e2e::Pipe::kFromProgram, e2e::Pipe::kToProgram, e2e::Pipe::kToProgram};
    return options;
}

// The first two fields of /proc/.../syscall: the call a thread waits in
// and its first argument; -1 when it runs or the file cannot be read.
std::pair<long, long> SyscallOf(const std::string& path) {
    std::ifstream file(path);
    long number = -1;
    std::string argument;
    // A running thread's file holds the word "running", which fails to parse as a number. A line
    // starting "0 0x5" gives {0, 5}.
    if (!(file >> number >> argument)) return {-1, -1};
    return {number, argument.starts_with("0x") ? std::stol(argument, nullptr, 16) : -1};
}

// The state letter of /proc/<pid>/stat (R, S, Z, ...); '?' when the process
// is gone.
char StateOf(const std::string& path) {
    std::ifstream file(path);
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or ')', so the search is
    // for the last one: "12 (a) b) S 1" gives 'S'.
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

Probe::Probe(const std::vector<std::string>& script, const std::map<std::string, std::string>& env,
             int cols, int rows)
    : session(ProbeOptions(script, env, cols, rows, dir)) {}

Probe::Probe(InShell /*asAJob*/, const std::string& shellLine,
             const std::vector<std::string>& script)
    : session([&] {
          e2e::SpawnOptions options = ProbeOptions(script, {}, 80, 24, dir);
          // After sh -c and the line, the probe's path becomes $0 and the script words "$@".
          options.argv.insert(options.argv.begin(), {"/bin/sh", "-c", shellLine});
          return options;
      }()) {}

testing::AssertionResult Probe::WaitUntilReading() const {
    std::string path = "/proc/" + std::to_string(session.Pid()) + "/syscall";
    return session.WaitUntil(
        [&] {
            long number = SyscallOf(path).first;
            return number == kPollCall || number == kPpollCall;
        },
        "the probe's main thread to wait in a terminal read");
}

testing::AssertionResult Probe::WaitUntilRoutineWaits() const {
    std::string proc = "/proc/" + std::to_string(session.Pid());
    bool ended = false;
    auto waits = [&] {
        char state = StateOf(proc + "/stat");
        ended = state == 'Z' || state == '?';
        bool routine = false;
        bool running = false;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
            std::string tid = task.path().string();
            // One running thread is enough to refuse this round, since it could still change what
            // the test looks at next.
            running = running || StateOf(tid + "/stat") == 'R';
            auto [number, argument] = SyscallOf(tid + "/syscall");
            routine = routine || (number == SYS_read && argument == kRoutineDescriptor);
        }
        return ended || (routine && !running);
    };
    testing::AssertionResult waited =
        session.WaitUntil(waits, "the routine to wait, all else idle");
    // An ended process also stops the polling, so that success is turned into a failure here.
    if (ended) return testing::AssertionFailure() << "the probe ended while the routine still ran";
    return waited;
}

std::string Probe::SanitizerReports() const {
    return e2e::SanitizerReports(dir);
}

void ExpectCleanExit(Probe& probe) {
    EXPECT_EQ(probe.session.WaitForExit(), e2e::ExitStatus::Exited(0)) << probe.session.Dump();
    EXPECT_EQ(probe.session.Termios(), probe.session.TermiosBefore()) << "termios after the run";
    EXPECT_EQ(probe.SanitizerReports(), "");
}

}  // namespace posixtest
