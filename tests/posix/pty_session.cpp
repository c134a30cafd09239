/*
 * Forks posix_probe onto a new pseudo-terminal with three pipes, then follows it from the parent.
 * Pump is the one place that reads the terminal and the report pipe: it appends to output_ and
 * splits reports into lines_. Line, WaitUntilReading and WaitExit call it in a loop until their
 * condition holds or kPatience runs out, which also keeps the probe from blocking on a full
 * terminal buffer. Output and CountLines see just what earlier pumping took in. Running and
 * WaitExit share status_, which is set once, when the process is reaped.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace posixtest {
namespace {

using Clock = std::chrono::steady_clock;

// The system calls a terminal read waits in (-2: none on this architecture).
#if defined(SYS_poll)
constexpr long kPollCall = SYS_poll;
#else
constexpr long kPollCall = -2;
#endif
constexpr long kPpollCall = SYS_ppoll;

// Resetting to -1 makes a second call harmless and marks the stream as ended for Pump and Line.
void CloseIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<std::string> ProbeEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> environment = {"PROBE_REPORT_FD=3", "PROBE_CONTROL_FD=4",
                                            "PROBE_ROUTINE_FD=5"};
    bool hasTerm = false;
    bool hasLocale = false;
    for (const std::string& entry : extra) {
        hasTerm = hasTerm || entry.rfind("TERM=", 0) == 0;
        hasLocale = hasLocale || entry.rfind("LC_ALL=", 0) == 0;
        environment.push_back(entry);
    }
    if (!hasTerm) environment.push_back("TERM=xterm");
    if (!hasLocale) environment.push_back("LC_ALL=C.UTF-8");
    // A sanitizer build keeps its options, but leaves SIGSEGV to the crash
    // guard under test.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        std::string options = value == nullptr ? "" : value;
        // Appended after the inherited options so that it has the last word; with ASAN_OPTIONS
        // unset the entry becomes "ASAN_OPTIONS=:handle_segv=0".
        if (std::string_view(name) != "UBSAN_OPTIONS") options += ":handle_segv=0";
        environment.push_back(std::string(name) + "=" + options);
    }
    return environment;
}

// In the child: the pty as its controlling terminal and standard streams,
// the pipes on descriptors 3, 4, 5, no core files, then the probe.
[[noreturn]] void StartProbe(int slave, const int pipes[3], std::vector<std::string> words,
                             const std::vector<std::string>& extra) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    int moved[3];
    // Copies at 10 or above keep the sources clear of 0 to 5. Were the control pipe's end already
    // on 3, placing the report pipe there would destroy it.
    for (int i = 0; i < 3; ++i) moved[i] = ::fcntl(pipes[i], F_DUPFD, 10);
    if (::login_tty(slave) != 0) ::_exit(126);
    // dup2 leaves close-on-exec off on the new descriptor, so 3, 4 and 5 survive execve although
    // the pipes were made with O_CLOEXEC.
    for (int i = 0; i < 3; ++i) ::dup2(moved[i], 3 + i);
    std::vector<std::string> environment = ProbeEnvironment(extra);
    std::vector<char*> envp;
    // envp and argv only point into these strings, so the vectors must stay alive and unchanged
    // until execve.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = POSIX_PROBE;
    std::vector<char*> argv = {path.data()};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

// Never negative, because poll takes a negative timeout as "wait forever". Less than a millisecond
// left rounds down to 0, a poll that returns at once.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long>(left.count(), 0));
}

}  // namespace

ProbeSession::ProbeSession(std::vector<std::string> script, std::vector<std::string> environment,
                           unsigned short columns, unsigned short rows) {
    winsize size{rows, columns, 0, 0};
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty failed";
        return;
    }
    ::tcgetattr(master_, &before_);
    int report[2], control[2], routine[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0 ||
        ::pipe2(routine, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return;
    }
    // The probe writes reports and reads the two release pipes; the opposite ends stay with the
    // parent.
    int childEnds[3] = {report[1], control[0], routine[0]};
    pid_ = ::fork();
    if (pid_ == 0) StartProbe(slave, childEnds, std::move(script), environment);
    ::close(slave);
    // While the parent held a write end of the report pipe, reading it could never reach end of
    // file.
    for (int end : childEnds) ::close(end);
    report_ = report[0];
    control_ = control[1];
    routine_ = routine[1];
}

ProbeSession::~ProbeSession() {
    // Once reaped, the pid may belong to another process, so it must not be signalled. A pid of -1
    // would make kill address every process it may signal.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int* fd : {&master_, &report_, &control_, &routine_}) CloseIfOpen(*fd);
}

termios ProbeSession::Now() const {
    termios state{};
    ::tcgetattr(master_, &state);
    return state;
}

// Takes in what the terminal and the report pipe have, waiting up to
// `timeoutMs` for the first of them.
void ProbeSession::Pump(int timeoutMs) {
    // poll skips negative descriptors, so an ended stream no longer wakes it; with both ended it
    // just sleeps for the timeout.
    pollfd entries[2] = {{masterEnded_ ? -1 : master_, POLLIN, 0}, {report_, POLLIN, 0}};
    if (::poll(entries, 2, timeoutMs) <= 0) return;
    char buffer[4096];
    // Tests for any event, not just POLLIN, since a hangup is how the end of a stream shows.
    if (entries[0].revents != 0) {
        ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count > 0) output_.append(buffer, static_cast<size_t>(count));
        // EIO: the probe and everything it started have closed the terminal.
        if (count <= 0 && errno != EINTR && errno != EAGAIN) masterEnded_ = true;
    }
    if (entries[1].revents != 0) {
        ssize_t count = ::read(report_, buffer, sizeof buffer);
        if (count <= 0) CloseIfOpen(report_);
        if (count > 0) partial_.append(buffer, static_cast<size_t>(count));
        // A read may stop in mid-line: "a\nb\nc" yields the lines a and b and keeps c in partial_
        // for the next read. taken_ grows with lines_, so their indices match.
        for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, end));
            taken_.push_back(false);
            partial_.erase(0, end + 1);
        }
    }
}

std::string ProbeSession::Line(std::string_view prefix) {
    auto deadline = Clock::now() + kPatience;
    while (true) {
        // Scans from the oldest line each time, so lines with other prefixes stay available to
        // later calls, whatever order the test asks in.
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (!taken_[i] && lines_[i].rfind(prefix, 0) == 0) {
                taken_[i] = true;
                return lines_[i];
            }
        }
        // Checked after the scan, so lines from the last Pump are still considered.
        if (Clock::now() >= deadline || (report_ < 0 && masterEnded_)) break;
        Pump(std::min(RemainingMs(deadline), 50));
    }
    ADD_FAILURE() << "no report line starting with \"" << prefix << "\"";
    return "";
}

size_t ProbeSession::CountLines(std::string_view prefix) const {
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

bool ProbeSession::Running() {
    int status = 0;
    // waitpid gives 0 while the child lives and its pid just once after it ends, so the status has
    // to be kept.
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
}

void ProbeSession::Release() {
    EXPECT_EQ(::write(control_, "x", 1), 1);
}

void ProbeSession::ReleaseRoutine() {
    EXPECT_EQ(::write(routine_, "x", 1), 1);
}

void ProbeSession::Type(std::string_view bytes) {
    EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void ProbeSession::Resize(unsigned short columns, unsigned short rows) {
    // winsize takes rows first, the reverse of the parameter order.
    winsize size{rows, columns, 0, 0};
    EXPECT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
}

bool ProbeSession::WaitUntilReading() {
    auto deadline = Clock::now() + kPatience;
    std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
    while (Clock::now() < deadline) {
        std::ifstream file(path);
        long number = -1;
        if (file >> number && (number == kPollCall || number == kPpollCall)) return true;
        // Paces the loop and drains the terminal, so a probe busy writing can get as far as its
        // read.
        Pump(5);
    }
    ADD_FAILURE() << "the probe never waited in a terminal read";
    return false;
}

std::optional<int> ProbeSession::WaitExit() {
    auto deadline = Clock::now() + kPatience;
    while (!status_ && Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        // Reading goes on while waiting, as a probe stuck on a full terminal buffer would never
        // exit.
        Pump(5);
    }
    // The master reports EIO once all the probe sent has been read.
    while (status_ && !masterEnded_ && Clock::now() < deadline) Pump(RemainingMs(deadline));
    if (!status_) ADD_FAILURE() << "the probe did not end";
    // A process that outlives the probe and holds the terminal open delays this until the
    // deadline, but the status is still returned.
    return status_;
}

std::string SttyG(const termios& state) {
    char text[32];
    std::snprintf(text, sizeof text, "%x:%x:%x:%x", state.c_iflag, state.c_oflag, state.c_cflag,
                  state.c_lflag);
    std::string form = text;
    // Control characters follow the four flag words in hex: flags 500, 5, bf, 8a3b and characters
    // 3, 28, 127 begin "500:5:bf:8a3b:3:1c:7f".
    for (cc_t character : state.c_cc) {
        std::snprintf(text, sizeof text, ":%x", character);
        form += text;
    }
    return form;
}

}  // namespace posixtest
