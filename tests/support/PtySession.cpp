// PtySession: starting the program, the reader thread, waits and driving.
// The screen queries are in PtyScreen.cpp.
#include "PtySession.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Runs a program on the slave side of a new pty and lets tests wait for its effects and drive it
// from the master side. The constructor forks the child first and then starts the reader thread,
// which hands output to Feed, reaps the child and raises m_lngGeneration when the output closes or
// the child ends. The waits are built on WaitUntil, which watches that counter. The counter and
// the exit status are guarded by m_objLock, which is not recursive, so code holding it must not
// call a method that locks it.
extern char** environ;

namespace e2e {

namespace {

// What the child needs, built before fork: after fork only
// async-signal-safe calls are made.
struct ChildPlan {
    // The resolved file for execve; strArgs[0] keeps the name as the caller gave it.
    std::string strPath;
    std::vector<std::string> strArgs;
    std::vector<std::string> strEnv;
    // Points into strArgs, as strEnvp does into strEnv, each with a closing null. The strings must
    // not be changed or copied elsewhere while these pointers are in use.
    std::vector<char*> strArgv;
    std::vector<char*> strEnvp;
    std::string strDir;
    bool blnDropPrivileges = false;
};

std::string ResolveProgram(const std::string& xstrName) {
    if (xstrName.find('/') != std::string::npos) return xstrName;
    const char* strPath = std::getenv("PATH");
    std::string strDirs = strPath ? strPath : "/usr/bin:/bin";
    size_t lngStart = 0;
    // With "/usr/bin:/bin" and "sh", the first colon is at 8, so "/usr/bin/sh" is tried, then the
    // start moves to 9 and "/bin/sh" is tried. The next start, 14, is past the size of 13 and ends
    // the loop.
    while (lngStart <= strDirs.size()) {
        size_t lngEnd = strDirs.find(':', lngStart);
        if (lngEnd == std::string::npos) lngEnd = strDirs.size();
        std::string strCandidate = strDirs.substr(lngStart, lngEnd - lngStart) + "/" + xstrName;
        if (access(strCandidate.c_str(), X_OK) == 0) return strCandidate;
        lngStart = lngEnd + 1;
    }
    return xstrName;  // execve fails and the child reports it
}

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& xstrExtra) {
    std::map<std::string, std::string> strVars;
    for (char** p = environ; *p; ++p) {
        std::string strVar = *p;
        size_t lngEq = strVar.find('=');
        // Splitting at the first "=" keeps later ones in the value: "A=b=c" gives the name A and
        // the value "b=c".
        if (lngEq != std::string::npos) strVars[strVar.substr(0, lngEq)] = strVar.substr(lngEq + 1);
    }
    // Many programs prefer these two variables to the pty's own size, so inherited values would
    // hide intRows and intCols.
    strVars.erase("COLUMNS");
    strVars.erase("LINES");
    strVars["TERM"] = "xterm-256color";
    // Applied last, so the caller can override TERM and even put COLUMNS or LINES back.
    for (const auto& [strName, strValue] : xstrExtra) strVars[strName] = strValue;
    std::vector<std::string> strEnv;
    for (const auto& [strName, strValue] : strVars) strEnv.push_back(strName + "=" + strValue);
    return strEnv;
}

ChildPlan MakePlan(const SpawnOptions& xudtOptions) {
    if (xudtOptions.strArgv.empty()) throw std::invalid_argument("PtySession: empty argv");
    ChildPlan udtPlan;
    udtPlan.strPath = ResolveProgram(xudtOptions.strArgv[0]);
    udtPlan.strArgs = xudtOptions.strArgv;
    udtPlan.strEnv = ChildEnvironment(xudtOptions.strEnv);
    // Taken after strArgs has its final size, since growing the vector would move the strings.
    // Returning the plan by value keeps the pointers valid, because a moved vector hands over its
    // elements in place.
    for (auto& strArg : udtPlan.strArgs) udtPlan.strArgv.push_back(strArg.data());
    udtPlan.strArgv.push_back(nullptr);
    for (auto& strVar : udtPlan.strEnv) udtPlan.strEnvp.push_back(strVar.data());
    udtPlan.strEnvp.push_back(nullptr);
    udtPlan.strDir = xudtOptions.strDir;
    udtPlan.blnDropPrivileges = xudtOptions.blnUnprivileged && geteuid() == 0;
    return udtPlan;
}

// Once RunChild has put the slave on handle 2, this text appears on the session's screen. The
// error text is fetched before the first write, which could change errno.
void ChildFail(const char* xstrWhat, int xintCode) {
    const char* strErr = strerror(errno);
    (void)!write(2, xstrWhat, strlen(xstrWhat));
    (void)!write(2, strErr, strlen(strErr));
    (void)!write(2, "\r\n", 2);
    // _exit skips the exit handlers and the stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    _exit(xintCode);
}

// The child: default signal handling, the slave as controlling terminal and
// standard handles, then the program.
[[noreturn]] void RunChild(const ChildPlan& xudtPlan, int xintSlave) {
    // A blocked signal mask and ignored signals survive execve, so without these resets the
    // program would inherit those of the test runner.
    sigset_t udtNone;
    sigemptyset(&udtNone);
    sigprocmask(SIG_SETMASK, &udtNone, nullptr);
    struct sigaction udtDefault {};
    udtDefault.sa_handler = SIG_DFL;
    // The calls for SIGKILL and SIGSTOP fail, which does no harm: their handling cannot be
    // changed.
    for (int intSignal = 1; intSignal < NSIG; ++intSignal)
        sigaction(intSignal, &udtDefault, nullptr);
    // TIOCSCTTY needs a session leader without a controlling terminal. setsid also makes the
    // child's pid its process group id, on which SignalGroup and the destructor rely.
    setsid();
    if (ioctl(xintSlave, TIOCSCTTY, 0) != 0) ChildFail("pty_session: TIOCSCTTY: ", 127);
    for (int intFd = 0; intFd < 3; ++intFd) dup2(xintSlave, intFd);
    // A slave numbered 0 to 2 is itself one of the standard handles and must stay open.
    if (xintSlave > 2) close(xintSlave);
    if (!xudtPlan.strDir.empty() && chdir(xudtPlan.strDir.c_str()) != 0)
        ChildFail("pty_session: chdir: ", 127);
    // The groups go first because after setuid the process no longer has the right to change them.
    // chdir comes earlier still, so the folder is entered with the test's own rights.
    if (xudtPlan.blnDropPrivileges &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        ChildFail("pty_session: dropping privileges: ", 126);
    execve(xudtPlan.strPath.c_str(), xudtPlan.strArgv.data(), xudtPlan.strEnvp.data());
    ChildFail("pty_session: execve: ", 127);
    // Reached by no path, but ChildFail is not declared noreturn while this function is.
    _exit(127);
}

}  // namespace

PtySession::PtySession(const SpawnOptions& xudtOptions) {
    SetUpTerminal(xudtOptions);
    if (pipe2(m_intWake, O_CLOEXEC) != 0) throw std::runtime_error("PtySession: pipe2 failed");
    // Must come before the reader starts, because ReaderLoop copies the master and the pidfd into
    // its poll set just once.
    StartChild(xudtOptions);
    m_objReader = std::thread([this] { ReaderLoop(); });
}

void PtySession::StartChild(const SpawnOptions& xudtOptions) {
    // Built before the pty is opened, so an empty argv throws with nothing to undo here.
    ChildPlan udtPlan = MakePlan(xudtOptions);
    termios udtTermios = CookedTermios();
    winsize udtSize{};
    udtSize.ws_row = static_cast<unsigned short>(xudtOptions.intRows);
    udtSize.ws_col = static_cast<unsigned short>(xudtOptions.intCols);
    int intSlave = -1;
    if (openpty(&m_intMaster, &intSlave, nullptr, &udtTermios, &udtSize) != 0)
        throw std::runtime_error(std::string("PtySession: openpty: ") + strerror(errno));
    // Keeps the master out of the started program, which would otherwise hold both ends of its own
    // terminal.
    fcntl(m_intMaster, F_SETFD, FD_CLOEXEC);
    // Read before fork, while no program can have altered it yet.
    m_udtTermiosBefore = Termios();
    m_lngPid = fork();
    if (m_lngPid < 0) throw std::runtime_error("PtySession: fork failed");
    if (m_lngPid == 0) RunChild(udtPlan, intSlave);
    // The parent's copy would keep the slave open for good, and the reader would never see the end
    // of the output.
    close(intSlave);
    // Stays -1 where the kernel has no pidfd_open; ReaderLoop then polls with a timeout instead.
    m_intPidFd = static_cast<int>(syscall(SYS_pidfd_open, m_lngPid, 0));
}

PtySession::~PtySession() {
    {
        std::lock_guard<std::mutex> objGuard(m_objLock);
        if (!m_udtStatus.Ended() || !m_blnOutputClosed) {
            // Reaches whatever is left in the program's group. If the child has not yet called
            // setsid, that group does not exist and the kill by pid below is the one that works.
            kill(-m_lngPid, SIGKILL);
            kill(m_lngPid, SIGKILL);
        }
    }
    (void)WaitUntil([this] { return Status().Ended(); }, "the killed program to be reaped",
                    Duration{5000});
    (void)!write(m_intWake[1], "x", 1);
    // The reader uses the descriptors and feeds the terminal, so it must have finished before they
    // are closed and freed. The wake byte ends its loop even if some process still holds the
    // slave.
    if (m_objReader.joinable()) m_objReader.join();
    for (int intFd : {m_intMaster, m_intPidFd, m_intWake[0], m_intWake[1]})
        if (intFd >= 0) close(intFd);
    vterm_free(m_objVterm);
}

// Reads the master until every process has closed the slave, and reaps the
// child when its pidfd says it ended (or, without pidfd, every 10 ms).
void PtySession::ReaderLoop() {
    pollfd udtFds[3] = {
        {m_intMaster, POLLIN, 0}, {m_intPidFd, POLLIN, 0}, {m_intWake[0], POLLIN, 0}};
    bool blnReaped = false;
    bool blnClosed = false;
    char bytBuffer[4096];
    while (!(blnReaped && blnClosed)) {
        // poll skips entries whose fd is negative, so a missing pidfd is harmless here and setting
        // fd to -1 below retires a finished source.
        int intReady = poll(udtFds, 3, m_intPidFd >= 0 ? -1 : 10);
        if (intReady < 0 && errno != EINTR) break;
        if (udtFds[2].revents) break;
        // Tests all of revents, not just POLLIN, because a hangup arrives as POLLHUP. On Linux,
        // read on the master then fails with EIO, which counts as closed below.
        if (udtFds[0].revents) {
            ssize_t lngCount = read(m_intMaster, bytBuffer, sizeof bytBuffer);
            if (lngCount > 0) {
                Feed(bytBuffer, static_cast<size_t>(lngCount));
            } else if (lngCount == 0 || (errno != EINTR && errno != EAGAIN)) {
                blnClosed = true;
                udtFds[0].fd = -1;
                std::lock_guard<std::mutex> objGuard(m_objLock);
                m_blnOutputClosed = true;
                ++m_lngGeneration;
            }
        }
        if (!blnReaped && (m_intPidFd < 0 || udtFds[1].revents)) blnReaped = ReapChild();
        if (blnReaped) udtFds[1].fd = -1;
        m_objChanged.notify_all();
    }
}

bool PtySession::ReapChild() {
    int intStatus = 0;
    // WNOHANG keeps the reader from blocking while the child runs; without a pidfd this is called
    // on every pass.
    if (waitpid(m_lngPid, &intStatus, WNOHANG) != m_lngPid) return false;
    std::lock_guard<std::mutex> objGuard(m_objLock);
    if (WIFEXITED(intStatus)) m_udtStatus = ExitStatus::Exited(WEXITSTATUS(intStatus));
    if (WIFSIGNALED(intStatus)) m_udtStatus = ExitStatus::Killed(WTERMSIG(intStatus));
    ++m_lngGeneration;
    return true;
}

testing::AssertionResult PtySession::WaitUntil(const std::function<bool()>& xfnDone,
                                               const std::string& xstrWhat,
                                               Duration xudtWait) const {
    auto udtDeadline = std::chrono::steady_clock::now() + xudtWait;
    while (true) {
        uint64_t lngSeen;
        {
            std::lock_guard<std::mutex> objGuard(m_objLock);
            // Noted before the condition is tested, so a change that lands while xfnDone runs ends
            // the wait below at once instead of being missed.
            lngSeen = m_lngGeneration;
        }
        // Tested before the clock, so even a zero wait checks once and the condition gets a last
        // look at the deadline. With 25 ms and no changes, the checks fall at about 0, 10, 20 and
        // 25 ms.
        if (xfnDone()) return testing::AssertionSuccess();
        auto udtNow = std::chrono::steady_clock::now();
        if (udtNow >= udtDeadline) break;
        std::unique_lock<std::mutex> objGuard(m_objLock);
        m_objChanged.wait_until(objGuard, std::min(udtDeadline, udtNow + Duration{10}),
                                [&] { return m_lngGeneration != lngSeen; });
    }
    return testing::AssertionFailure()
           << "timed out after " << xudtWait.count() << " ms waiting for " << xstrWhat << "\n"
           << Dump();
}

testing::AssertionResult PtySession::WaitForText(const std::string& xstrNeedle, int xintRow,
                                                 Duration xudtWait) const {
    return WaitUntil(
        [&] {
            // The search goes row by row, so text that wraps onto the next row is not found.
            if (xintRow < 0) return FindRow(xstrNeedle) >= 0;
            return RowText(xintRow).find(xstrNeedle) != std::string::npos;
        },
        "\"" + xstrNeedle + "\" on " +
            (xintRow < 0 ? "the screen" : "row " + std::to_string(xintRow)),
        xudtWait);
}

testing::AssertionResult PtySession::WaitForMatch(const std::regex& xudtPattern, int xintRow,
                                                  Duration xudtWait) const {
    return WaitUntil(
        [&] {
            if (xintRow >= 0) return std::regex_search(RowText(xintRow), xudtPattern);
            for (const std::string& strRow : ScreenText())
                if (std::regex_search(strRow, xudtPattern)) return true;
            return false;
        },
        "a match of the pattern", xudtWait);
}

testing::AssertionResult PtySession::WaitForRawMode(Duration xudtWait) const {
    // A termios change does not raise the generation; the 10 ms recheck in WaitUntil is what
    // notices it.
    return WaitUntil([&] { return (Termios().lngLflag & ICANON) == 0; },
                     "ICANON off in the pty's termios", xudtWait);
}

ExitStatus PtySession::WaitForExit(Duration xudtWait) const {
    bool blnDone = WaitUntil(
        [&] {
            std::lock_guard<std::mutex> objGuard(m_objLock);
            return m_udtStatus.Ended() && m_blnOutputClosed;
        },
        "the program to end and the terminal to be closed", xudtWait);
    ExitStatus udtStatus = Status();
    // The exit status alone would look like a normal end here, so the test is failed explicitly.
    // If the program is still running, the returned status already says so.
    if (!blnDone && udtStatus.Ended())
        ADD_FAILURE() << "the program ended but a process still holds the terminal open\n"
                      << Dump();
    return udtStatus;
}

ExitStatus PtySession::Status() const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    return m_udtStatus;
}

void PtySession::Send(std::string_view xstrBytes) const {
    while (!xstrBytes.empty()) {
        ssize_t lngCount = write(m_intMaster, xstrBytes.data(), xstrBytes.size());
        if (lngCount < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            ADD_FAILURE() << "writing to the pty failed: " << strerror(errno);
            return;
        }
        // write may take part of the bytes: if 3 of 5 go through, the loop continues with the last
        // 2.
        xstrBytes.remove_prefix(static_cast<size_t>(lngCount));
    }
}

bool PtySession::SignalProcess(int xintSignal) const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    return !m_udtStatus.Ended() && kill(m_lngPid, xintSignal) == 0;
}

void PtySession::SignalGroup(int xintSignal) const {
    // Works on the group without looking at the exit status, so it can still reach members that
    // outlive the program.
    kill(-m_lngPid, xintSignal);
}

void PtySession::Resize(int xintRows, int xintCols) {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    // The screen is resized before the pty, so output written in answer to SIGWINCH meets the new
    // size. Waiters are not notified here and see the new generation within 10 ms.
    vterm_set_size(m_objVterm, xintRows, xintCols);
    winsize udtSize{};
    udtSize.ws_row = static_cast<unsigned short>(xintRows);
    udtSize.ws_col = static_cast<unsigned short>(xintCols);
    ioctl(m_intMaster, TIOCSWINSZ, &udtSize);
    ++m_lngGeneration;
}

TermiosState PtySession::Termios() const {
    termios udtTermios{};
    if (tcgetattr(m_intMaster, &udtTermios) != 0) return {};
    return TermiosState::Of(udtTermios);
}

}  // namespace e2e
