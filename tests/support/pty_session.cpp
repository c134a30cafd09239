// PtySession: starting the program, the reader thread, waits and driving.
// The screen queries are in pty_screen.cpp.
#include "pty_session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

// What the child needs, built before fork: after fork only
// async-signal-safe calls are made.
struct ChildPlan {
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    // argv and envp point into the strings of args and env, so those vectors must not change once
    // the pointers are taken, and a copied plan would still point into its source.
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string dir;
    bool dropPrivileges = false;
    bool controllingTerminal = true;
    std::vector<int> pipeEnds;  // the child's ends, for descriptors 3, 4, ...
};

// Stands in for execvp's search so that it happens before fork. The PATH used is the test's own,
// not one set in SpawnOptions::env.
std::string ResolveProgram(const std::string& name) {
    // A name with a slash is left for execve, which runs after the chdir, so "./tool" is looked up
    // from the plan's dir.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;  // execve fails and the child reports it
}

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> vars;
    for (char** p = environ; *p; ++p) {
        std::string var = *p;
        size_t eq = var.find('=');
        // The split is at the first '=', so "A=b=c" gives the name A and the value "b=c".
        if (eq != std::string::npos) vars[var.substr(0, eq)] = var.substr(eq + 1);
    }
    // Many terminal programs prefer these two variables to the size the pty reports, so inherited
    // values would hide the rows and columns chosen for the session.
    vars.erase("COLUMNS");
    vars.erase("LINES");
    vars["TERM"] = "xterm-256color";
    // The caller's entries come last, so they can replace TERM, bring back COLUMNS, or remove an
    // inherited variable with kUnset.
    for (const auto& [name, value] : extra) {
        if (value == kUnset) {
            vars.erase(name);
        } else {
            vars[name] = value;
        }
    }
    std::vector<std::string> env;
    env.reserve(vars.size());
    for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
    return env;
}

ChildPlan MakePlan(const SpawnOptions& options) {
    if (options.argv.empty()) throw std::invalid_argument("PtySession: empty argv");
    ChildPlan plan;
    plan.path = ResolveProgram(options.argv[0]);
    plan.args = options.argv;
    plan.env = ChildEnvironment(options.env);
    // The pointers are taken only now that args and env have reached their final size; execve
    // needs both lists to end in a null pointer. argv[0] stays as the caller wrote it, while path
    // holds the resolved file.
    for (auto& arg : plan.args) plan.argv.push_back(arg.data());
    plan.argv.push_back(nullptr);
    for (auto& var : plan.env) plan.envp.push_back(var.data());
    plan.envp.push_back(nullptr);
    plan.dir = options.dir;
    // Only root can change its groups and user, so for any other user the request is dropped
    // instead of making the child fail.
    plan.dropPrivileges = options.unprivileged && geteuid() == 0;
    plan.controllingTerminal = options.controllingTerminal;
    return plan;
}

void ChildFail(const char* what, int code) {
    // errno is turned into text before the first write, which could change it. Once RunChild has
    // put the slave on descriptor 2, the message appears on the session's screen.
    const char* err = strerror(errno);
    (void)!write(2, what, strlen(what));
    (void)!write(2, err, strlen(err));
    (void)!write(2, "\r\n", 2);
    // _exit leaves out the exit handlers and the stdio buffers inherited from the test process,
    // which would otherwise run or be flushed twice.
    _exit(code);
}

// A fixed limit lets PlacePipes use an array on the stack, since nothing may be allocated after
// fork; OpenPipes refuses longer lists.
constexpr size_t kMostPipes = 16;

// Puts the child's pipe ends on descriptors 3, 4, ...: first each one above
// all targets, so that placing one never closes another, then in place. The
// copies above are closed by exec.
void PlacePipes(const std::vector<int>& ends) {
    int moved[kMostPipes];
    const int count = static_cast<int>(ends.size());
    // With ends on 4 and 3, a direct dup2 of 4 to 3 would close the second pipe before its turn.
    // The copies start at 5 here, clear of the targets 3 and 4. dup2 leaves close-on-exec off, so
    // the placed descriptors survive exec.
    for (int i = 0; i < count; ++i) moved[i] = fcntl(ends[i], F_DUPFD_CLOEXEC, 3 + count);
    for (int i = 0; i < count; ++i)
        if (moved[i] < 0 || dup2(moved[i], 3 + i) < 0) ChildFail("pty_session: pipes: ", 127);
}

// The child: default signal handling, no core file, the slave as controlling
// terminal and standard handles, the pipes, then the program.
[[noreturn]] void RunChild(const ChildPlan& plan, int slave) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The signal mask passes through both fork and exec, so a signal blocked in the test's thread
    // would stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    // Exec resets caught signals but keeps ignored ones ignored, hence the explicit reset. SIGKILL
    // and SIGSTOP refuse the call, which does no harm as they cannot be changed anyway.
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &defaultAction, nullptr);
    // Only a session leader without a terminal can take a controlling one, so this precedes
    // TIOCSCTTY. It also makes the child the leader of a group numbered like its pid, which
    // SignalGroup and the destructor rely on.
    setsid();
    if (plan.controllingTerminal && ioctl(slave, TIOCSCTTY, 0) != 0)
        ChildFail("pty_session: TIOCSCTTY: ", 127);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    // Closed before the pipes are placed: the slave may have number 3, and closing it afterwards
    // would close the first pipe.
    if (slave > 2) close(slave);
    PlacePipes(plan.pipeEnds);
    if (!plan.dir.empty() && chdir(plan.dir.c_str()) != 0) ChildFail("pty_session: chdir: ", 127);
    // The order matters: after setuid the process no longer has the right to change its groups.
    // The chdir before it still runs with the original rights.
    if (plan.dropPrivileges &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        ChildFail("pty_session: dropping privileges: ", 126);
    execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    // execve returns only on failure.
    ChildFail("pty_session: execve: ", 127);
    _exit(127);
}

}  // namespace

// The order is needed: the reader feeds the terminal and polls the wake pipe, the master and the
// pidfd, so all of them must exist before the thread starts.
PtySession::PtySession(const SpawnOptions& options) {
    SetUpTerminal(options);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("PtySession: pipe2 failed");
    StartChild(options);
    reader_ = std::thread([this] { ReaderLoop(); });
}

void PtySession::StartChild(const SpawnOptions& options) {
    ChildPlan plan = MakePlan(options);
    OpenPipes(options, plan.pipeEnds);
    termios termios = CookedTermios();
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.cols);
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, &termios, &size) != 0)
        throw std::runtime_error(std::string("PtySession: openpty: ") + strerror(errno));
    // The program must not inherit the master, or its own copy would keep the terminal alive after
    // HangUp closes this one.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    struct stat slaveStatus {};
    // The device number is how ProcessesOnTerminal later recognises descriptors open on this
    // terminal.
    if (fstat(slave, &slaveStatus) == 0) slaveDevice_ = slaveStatus.st_rdev;
    // Read before fork, so nothing the program does to the terminal settings can be in it.
    termiosBefore_ = Termios();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("PtySession: fork failed");
    if (pid_ == 0) RunChild(plan, slave);
    // While this process kept the slave or a child's pipe end open, the master and the pipes would
    // never report their end.
    close(slave);
    for (int end : plan.pipeEnds) close(end);
    // Fails with -1 where the kernel has no pidfds; ReaderLoop then polls on a timer instead.
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

// One pipe a SpawnOptions::pipes entry; the test keeps the read end of a
// FromProgram pipe and the write end of a ToProgram pipe.
void PtySession::OpenPipes(const SpawnOptions& options, std::vector<int>& childEnds) {
    if (options.pipes.size() > kMostPipes)
        throw std::invalid_argument("PtySession: too many pipes");
    pipeKinds_ = options.pipes;
    // One buffer for each pipe, of either kind, so that one index serves pipeKinds_, pipeEnds_ and
    // partialLines_; the pipe at index i is descriptor 3 + i in the program.
    partialLines_.resize(options.pipes.size());
    for (Pipe kind : options.pipes) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("PtySession: pipe2 failed");
        bool fromProgram = kind == Pipe::kFromProgram;
        pipeEnds_.push_back(ends[fromProgram ? 0 : 1]);
        childEnds.push_back(ends[fromProgram ? 1 : 0]);
    }
    // With no pipe from the program there is nothing to wait for, so the pipes count as ended from
    // the start and Line gives up at once.
    pipesEnded_ =
        std::find(pipeKinds_.begin(), pipeKinds_.end(), Pipe::kFromProgram) == pipeKinds_.end();
}

PtySession::~PtySession() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!status_.Ended() || !outputClosed_) {
            // The group is signalled to reach the program's children too. The pid is signalled as
            // well because a child that has not reached setsid yet has no group of its own.
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
        }
    }
    (void)WaitUntil([this] { return Status().Ended(); }, "the killed program to be reaped",
                    Duration{5000});
    (void)!write(wake_[1], "x", 1);
    // The wake byte without hangUp_ set makes the loop stop. The join has to come before the
    // descriptors are closed and the terminal is freed, as the reader uses all of them.
    if (reader_.joinable()) reader_.join();
    // After a hang-up the reader has closed the master already, and its number may since belong to
    // another file.
    if (masterClosed_) master_ = -1;
    for (int fd : {master_, pidFd_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
    for (int fd : pipeEnds_)
        if (fd >= 0) close(fd);
    vterm_free(vterm_);
}

// Reads the master until every process has closed the slave and the
// FromProgram pipes until they end, and reaps the child when its pidfd says it
// ended (or, without pidfd, every 10 ms).
void PtySession::ReaderLoop() {
    // Slot 0 is the master, 1 the pidfd, 2 the wake pipe, and slot 3 + i belongs to pipeEnds_[i].
    // poll skips negative descriptors, so -1 marks a slot as finished; pipes to the program start
    // that way.
    std::vector<pollfd> fds = {{master_, POLLIN, 0}, {pidFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (size_t i = 0; i < pipeEnds_.size(); ++i)
        fds.push_back({pipeKinds_[i] == Pipe::kFromProgram ? pipeEnds_[i] : -1, POLLIN, 0});
    bool reaped = false;
    while (!(reaped && fds[0].fd < 0 &&
             std::all_of(fds.begin() + 3, fds.end(), [](auto& fd) { return fd.fd < 0; }))) {
        // Without a pidfd no event announces the child's end, so poll returns every 10 ms to let
        // ReapChild look.
        int ready = poll(fds.data(), fds.size(), pidFd_ >= 0 ? -1 : 10);
        if (ready < 0 && errno != EINTR) break;
        // The same pipe carries two messages: with hangUp_ set the byte means close the master and
        // carry on, otherwise it means stop. The exchange clears the flag so that the destructor's
        // later byte is read as a stop.
        if (fds[2].revents && hangUp_.exchange(false)) {
            char drain[16];
            (void)!read(wake_[0], drain, sizeof drain);
            // The master is closed here, on the thread that polls it, so its number cannot be
            // reused under a running poll. Closing it makes the kernel hang up the terminal.
            if (fds[0].fd >= 0) close(fds[0].fd);
            fds[0].fd = -1;
            std::lock_guard<std::mutex> guard(lock_);
            FlushHeldOutputLocked();
            masterClosed_ = true;
            outputClosed_ = true;
            ++generation_;
        } else if (fds[2].revents) {
            break;
        }
        if (fds[0].revents && !ReadMaster()) fds[0].fd = -1;
        for (size_t i = 3; i < fds.size(); ++i)
            if (fds[i].revents && !ReadPipe(i - 3)) fds[i].fd = -1;
        if (!reaped && (pidFd_ < 0 || fds[1].revents)) reaped = ReapChild();
        if (reaped) fds[1].fd = -1;
        changed_.notify_all();
    }
}

// Takes in what the master has; false once every process has closed the
// slave.
bool PtySession::ReadMaster() {
    char buffer[4096];
    ssize_t count = read(master_, buffer, sizeof buffer);
    if (count > 0) {
        Feed(buffer, static_cast<size_t>(count));
        return true;
    }
    // Once the last slave descriptor is closed, Linux answers a read of the master with EIO, so an
    // error other than these two is taken as the end of the output.
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    std::lock_guard<std::mutex> guard(lock_);
    FlushHeldOutputLocked();
    outputClosed_ = true;
    ++generation_;
    return false;
}

// Takes in what a FromProgram pipe has, split into lines; false once it has
// ended.
bool PtySession::ReadPipe(size_t index) {
    char buffer[4096];
    ssize_t count = read(pipeEnds_[index], buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    std::lock_guard<std::mutex> guard(lock_);
    ++generation_;
    std::string& partial = partialLines_[index];
    if (count > 0) partial.append(buffer, static_cast<size_t>(count));
    // A line is stored only once its newline has come: "ab\nc" followed by "d\n" gives "ab" and
    // then "cd". Each stored line gets its entry in taken_, so the two lists keep the same length.
    for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
        lines_.push_back(partial.substr(0, end));
        taken_.push_back(false);
    }
    if (count > 0) return true;
    close(pipeEnds_[index]);
    pipeEnds_[index] = -1;
    // Assumed true, then withdrawn if any other pipe from the program is still open.
    pipesEnded_ = true;
    for (size_t i = 0; i < pipeEnds_.size(); ++i)
        if (pipeKinds_[i] == Pipe::kFromProgram && pipeEnds_[i] >= 0) pipesEnded_ = false;
    return false;
}

bool PtySession::ReapChild() {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so the reader is never held up
    // here.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (WIFEXITED(status)) status_ = ExitStatus::Exited(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) status_ = ExitStatus::Killed(WTERMSIG(status));
    ++generation_;
    return true;
}

testing::AssertionResult PtySession::WaitUntil(const std::function<bool()>& done,
                                               const std::string& what, Duration wait) const {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The generation is noted before the test. If output arrives while done() runs, the
            // numbers differ and the wait below returns at once, so the change is not missed.
            seen = generation_;
        }
        // Called without lock_, because the conditions use queries that lock it. It comes before
        // the deadline check, so even a wait of zero tests the condition once.
        if (done()) return testing::AssertionSuccess();
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::unique_lock<std::mutex> guard(lock_);
        // The wait is cut into steps of at most 10 ms because some conditions, such as the termios
        // or the thread states in /proc, change without touching generation_.
        changed_.wait_until(guard, std::min(deadline, now + Duration{10}),
                            [&] { return generation_ != seen; });
    }
    return testing::AssertionFailure()
           << "timed out after " << wait.count() << " ms waiting for " << what << "\n"
           << Dump();
}

testing::AssertionResult PtySession::WaitForText(const std::string& needle, int row,
                                                 Duration wait) const {
    return WaitUntil(
        [&] {
            if (row < 0) return FindRow(needle) >= 0;
            return RowText(row).find(needle) != std::string::npos;
        },
        "\"" + needle + "\" on " + (row < 0 ? "the screen" : "row " + std::to_string(row)), wait);
}

testing::AssertionResult PtySession::WaitForMatch(const std::regex& pattern, int row,
                                                  Duration wait) const {
    return WaitUntil(
        [&] {
            // The pattern is tried on one row at a time, so ^ and $ stand for the edges of a row
            // whose trailing blanks are removed.
            if (row >= 0) return std::regex_search(RowText(row), pattern);
            for (const std::string& shown : ScreenText())
                if (std::regex_search(shown, pattern)) return true;
            return false;
        },
        "a match of the pattern", wait);
}

testing::AssertionResult PtySession::WaitForRawMode(Duration wait) const {
    return WaitUntil([&] { return (Termios().lflag & ICANON) == 0; },
                     "ICANON off in the pty's termios", wait);
}

ExitStatus PtySession::WaitForExit(Duration wait) const {
    // Both conditions are needed: the program can end while its last output is unread, or while a
    // child of its own still holds the slave.
    bool done = WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(lock_);
            return status_.Ended() && outputClosed_;
        },
        "the program to end and the terminal to be closed", wait);
    ExitStatus status = Status();
    // Only a program that ended with its terminal still held is reported here. If it is still
    // running at the deadline, the status returned says so and the caller judges it.
    if (!done && status.Ended())
        ADD_FAILURE() << "the program ended but a process still holds the terminal open\n"
                      << Dump();
    return status;
}

ExitStatus PtySession::Status() const {
    std::lock_guard<std::mutex> guard(lock_);
    return status_;
}

// A write may take only part of the bytes, so the rest is sent in further rounds. lock_ is not
// held: a full terminal buffer can block the write, and the reader needs the lock to take in
// output meanwhile.
void PtySession::Send(std::string_view bytes) const {
    while (!bytes.empty()) {
        ssize_t count = write(master_, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            ADD_FAILURE() << "writing to the pty failed: " << strerror(errno);
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(count));
    }
}

bool PtySession::SignalProcess(int signal) const {
    std::lock_guard<std::mutex> guard(lock_);
    // The result is true only if the program had not been reaped and the signal was sent.
    return !status_.Ended() && kill(pid_, signal) == 0;
}

void PtySession::HangUp() {
    // The flag is set before the byte is written, since the reader looks at it when the byte
    // arrives. The call does not wait for the closing; WaitForExit does, through outputClosed_.
    hangUp_.store(true);
    (void)!write(wake_[1], "x", 1);
}

void PtySession::SignalGroup(int signal) const {
    kill(-pid_, signal);
}

void PtySession::SignalForeground(int signal) const {
    // The foreground group may be a job the program started, not its own group. Without one the
    // call gives 0 or -1, and kill must not be given that.
    pid_t group = tcgetpgrp(master_);
    if (group > 0) kill(-group, signal);
}

void PtySession::Resize(int rows, int cols) {
    std::lock_guard<std::mutex> guard(lock_);
    // The emulator is resized before the ioctl, which sends SIGWINCH for a changed size, and lock_
    // stays held through both, so the program's redraw cannot be parsed at the old size.
    vterm_set_size(vterm_, rows, cols);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &size);
    ++generation_;
}

std::string PtySession::Line(std::string_view prefix, Duration wait) {
    std::optional<std::string> found;
    bool ended = false;
    auto takeLine = [&] {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < lines_.size() && !found; ++i) {
            // Lines are searched in order of arrival and each is handed out once: with "pid 1" and
            // "pid 2" stored, two calls for "pid" return them in turn. Lines passed over stay
            // available for other prefixes.
            if (!taken_[i] && lines_[i].starts_with(prefix)) {
                taken_[i] = true;
                found = lines_[i];
            }
        }
        // Read under the same lock as the search, so when it is true no later line can have been
        // overlooked.
        ended = pipesEnded_;
        return found || ended;
    };
    std::string what = "a line starting with \"" + std::string(prefix) + "\"";
    testing::AssertionResult waited = WaitUntil(takeLine, what, wait);
    if (found) return *found;
    // The wait succeeded without a line, which means the pipes ended; a timeout is reported
    // separately with WaitUntil's own message. Both return an empty string after recording a
    // failure.
    if (waited) ADD_FAILURE() << "the pipes ended without " << what << "\n" << Dump();
    if (!waited) ADD_FAILURE() << waited.message();
    return "";
}

// Counts lines that Line has already handed out as well.
size_t PtySession::CountLines(std::string_view prefix) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
}

void PtySession::WriteToPipe(int descriptor, std::string_view bytes) const {
    // Descriptor 4 gives index 1. A descriptor below 3 would wrap to a huge index, so it is tested
    // first in the condition.
    size_t index = static_cast<size_t>(descriptor - 3);
    if (descriptor < 3 || index >= pipeKinds_.size() || pipeKinds_[index] != Pipe::kToProgram) {
        ADD_FAILURE() << "descriptor " << descriptor << " is no pipe to the program";
        return;
    }
    while (!bytes.empty()) {
        ssize_t count = write(pipeEnds_[index], bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            ADD_FAILURE() << "writing to the pipe on descriptor " << descriptor
                          << " failed: " << strerror(errno);
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(count));
    }
}

TermiosState PtySession::Termios() const {
    termios termios{};
    // The master reports the settings the program sees on its slave. If they cannot be read, the
    // result is a default TermiosState.
    if (tcgetattr(master_, &termios) != 0) return {};
    return TermiosState::Of(termios);
}

namespace {

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Read to the end of the stream, since files in /proc report a size of 0. A file that cannot
    // be opened gives an empty string.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

struct ThreadState {
    std::string id;
    char state = '?';  // R running or ready, S and D waiting, T stopped, Z ended, ...
    std::string waitChannel;
};

// The process's threads as /proc shows them; none once it has gone.
std::vector<ThreadState> ThreadsOf(pid_t pid) {
    std::vector<ThreadState> threads;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        ThreadState thread;
        thread.id = task.path().filename().string();
        // "tid (command) state ...": the command may hold spaces and ')'.
        const std::string stat = FileText(task.path() / "stat");
        // Searching from the end finds the bracket that closes the command: "12 (a) b) S 1" gives
        // the state S, two characters after it.
        const size_t end = stat.rfind(')');
        if (end != std::string::npos && end + 2 < stat.size()) thread.state = stat[end + 2];
        thread.waitChannel = FileText(task.path() / "wchan");
        threads.push_back(std::move(thread));
    }
    return threads;
}

}  // namespace

std::vector<pid_t> PtySession::ProcessesOnTerminal() const {
    std::vector<pid_t> holders;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        // Only directories named entirely in digits are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fdError;
        // A process that has gone, or whose descriptors may not be read, gives an error here and
        // is passed over.
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            struct stat status {};
            // stat follows the link to the open file, so the device is compared and not a path.
            // The test's own master is a different device and does not make the test process a
            // holder.
            if (stat(fd.path().c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
                status.st_rdev == slaveDevice_) {
                holders.push_back(static_cast<pid_t>(std::stol(name)));
                // One matching descriptor is enough; going on would list the process again for
                // each of its standard handles.
                break;
            }
        }
    }
    return holders;
}

std::string PtySession::ProcessesText() const {
    std::ostringstream out;
    for (pid_t pid : ProcessesOnTerminal()) {
        std::string command = FileText("/proc/" + std::to_string(pid) + "/cmdline");
        // The arguments in cmdline are separated by null bytes.
        std::replace(command.begin(), command.end(), '\0', ' ');
        out << pid << " " << command << "\n";
        for (const ThreadState& thread : ThreadsOf(pid))
            out << "  thread " << thread.id << " " << thread.state << " " << thread.waitChannel
                << "\n";
    }
    return out.str();
}

// Only threads in state R count as busy. A process that ends between the two lookups has no
// threads left, and a terminal nobody holds is at rest.
bool PtySession::AtRest() const {
    for (pid_t pid : ProcessesOnTerminal()) {
        for (const ThreadState& thread : ThreadsOf(pid))
            if (thread.state == 'R') return false;
    }
    return true;
}

testing::AssertionResult PtySession::WaitUntilAtRest(Duration wait) const {
    int looks = 0;
    return WaitUntil(
        [&] {
            // Two looks in a row must find rest, and a busy one starts the count again, so a
            // thread caught in a brief pause between two steps is less likely to pass for an idle
            // one.
            looks = AtRest() ? looks + 1 : 0;
            return looks >= 2;
        },
        "the processes on the terminal at rest", wait);
}

}  // namespace e2e
