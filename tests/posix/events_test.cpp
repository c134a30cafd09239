// Control events and every way a console program ends, in a real
// pseudo-terminal: Ctrl-Break (Ctrl-\, SIGQUIT), Ctrl-C (SIGINT while Ctrl-C
// is processed), close events (SIGTERM, SIGHUP), crashes, an exception
// escaping Main and a normal end. Whatever the way, the terminal must end as
// it began. The process-wide state lives in the probe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "probe_run.h"
#include "tput.h"
#include "win_attributes.h"

namespace {

using e2e::ExitStatus;
using posixtest::ExpectCleanExit;
using posixtest::Probe;

TEST(CtrlBreak, RunsTheRoutineOnANewThreadAndTrueKeepsTheProcess) {
    Probe probe({"handler=1", "setin=0", "sync", "write=alive"});
    probe.Line("sync");
    probe.session.Send("\x1c");
    EXPECT_EQ(probe.Line("event"), "event 1 true other");
    probe.Release();
    EXPECT_EQ(probe.Line("write"), "write 1 5");
    ExpectCleanExit(probe);
}

TEST(CtrlBreak, RoutinesRunNewestFirstUntilOneReturnsTrue) {
    Probe probe({"handler=1", "handler=0", "setin=0", "sync"});
    probe.Line("sync");
    probe.session.Send("\x1c");
    EXPECT_EQ(probe.Line("event"), "event 1 false other");
    EXPECT_EQ(probe.Line("event"), "event 1 true other");
    probe.Release();
    ExpectCleanExit(probe);
}

TEST(CtrlBreak, EndsAWaitingReadWithZeroCharacters) {
    Probe probe({"handler=1", "setin=0", "sync", "read=256", "write=after", "sync"});
    probe.Line("sync");
    probe.Release();
    ASSERT_TRUE(probe.WaitUntilReading());
    probe.session.Send("\x1c");
    EXPECT_EQ(probe.Line("event"), "event 1 true other");
    EXPECT_EQ(probe.Line("read"), "read 1 0 ");
    EXPECT_EQ(probe.Line("write"), "write 1 5");
    probe.Line("sync");
    probe.Release();
    ExpectCleanExit(probe);
}

TEST(CtrlC, IsAnEventWhileProcessedAndTheCharacter3InModeZero) {
    Probe probe({"handler=1", "sync", "setin=0", "sync", "read=8"});
    probe.Line("sync");
    probe.session.Send("\x03");  // the shell's own mode: Ctrl-C is processed
    EXPECT_EQ(probe.Line("event"), "event 0 true other");
    probe.Release();
    EXPECT_EQ(probe.Line("setin"), "setin 1");
    probe.Line("sync");
    probe.session.Send("\x03");
    probe.Release();
    EXPECT_EQ(probe.Line("read"), "read 1 1 03");
    ExpectCleanExit(probe);
    EXPECT_EQ(probe.session.CountLines("event"), 1u);
}

// A field of a /proc status file ("SigBlk", "ShdPnd") as a mask.
uint64_t StatusMask(const std::string& status, const std::string& field) {
    std::ifstream file(status);
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
    return 0;
}

long SyscallNumber(const std::string& task) {
    std::ifstream file(task + "/syscall");
    long number = -1;
    file >> number;
    return number;
}

uint64_t Bit(int signal) {
    return uint64_t{1} << (signal - 1);
}

// A stop for job control is the watcher's to make: it gives the terminal back
// first. So SIGTSTP stays blocked in every thread outside the watcher's wait,
// also after a stop (here discarded: the probe's process group has no shell
// to continue it) and in the threads started since, else a second SIGTSTP
// could stop the process with the terminal still raw.
TEST(JobControl, StopSignalStaysBlockedOutsideTheWatchersWait) {
    Probe probe({"handler=slow", "setin=0", "sync"});
    probe.Line("sync");
    const std::string proc = "/proc/" + std::to_string(probe.session.Pid());
    ::kill(probe.session.Pid(), SIGTSTP);
    ASSERT_TRUE(probe.session.WaitUntil(
        [&] {
            if ((StatusMask(proc + "/status", "ShdPnd") & Bit(SIGTSTP)) != 0) return false;
            std::error_code error;
            for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error))
                if (SyscallNumber(task.path()) == SYS_rt_sigtimedwait) return true;
            return false;
        },
        "the stop taken and the watcher waiting again"));
    probe.session.Send("\x1c");
    EXPECT_EQ(probe.Line("event"), "event 1 slow other");
    ASSERT_TRUE(probe.WaitUntilRoutineWaits());
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
        if (SyscallNumber(task.path()) == SYS_rt_sigtimedwait) continue;
        EXPECT_NE(StatusMask(task.path() / "status", "SigBlk") & Bit(SIGTSTP), 0u)
            << "SIGTSTP unblocked in thread " << task.path().filename();
    }
    probe.ReleaseRoutine();
    probe.Release();
    ExpectCleanExit(probe);
}

// Changes made while the terminal is given back for a stop, here by a job
// continued in the background that cannot stop again (SIGTTOU ignored), are
// kept off the shell's terminal and made when fg takes it again.
TEST(JobControl, ChangesMadeInTheBackgroundAreMadeAtFg) {
    Probe probe(Probe::InShell::kAsAJob, "set -m; \"$0\" \"$@\"; bg; read x; fg",
                {"ignore=" + std::to_string(SIGTTOU), "setin=0", "attr=12", "sync", "attr=14",
                 "setin=1", "sync"});
    probe.Line("sync");
    probe.session.SignalForeground(SIGTSTP);
    ASSERT_TRUE(probe.session.WaitUntil(
        [&] { return probe.session.Termios() == probe.session.TermiosBefore(); },
        "the terminal given back"));
    probe.Release();
    EXPECT_EQ(probe.Line("attr"), "attr 1");
    EXPECT_EQ(probe.Line("setin"), "setin 1");
    probe.Line("sync");
    EXPECT_EQ(probe.session.Termios(), probe.session.TermiosBefore())
        << "a mode set in the background";
    EXPECT_TRUE(probe.session.Pen().IsDefault()) << "a colour set in the background";
    probe.session.Send("go\r");
    EXPECT_TRUE(probe.session.WaitUntil(
        [&] {
            e2e::TermiosState now = probe.session.Termios();
            return (now.lflag & ICANON) == 0 && (now.lflag & ISIG) != 0 && now.cc[VINTR] == 3;
        },
        "input mode 1 made at fg"));
    EXPECT_TRUE(
        probe.session.WaitUntil([&] { return probe.session.Pen().fg == e2e::AnsiForegroundOf(14); },
                                "attribute 14 made at fg"))
        << probe.session.Dump();
    probe.Release();
    ExpectCleanExit(probe);
}

// An exception that escapes Main ends the process only once the routine in
// progress has returned, as when Main returns.
TEST(ExceptionEscapingMain, WaitsForTheRoutineInProgress) {
    Probe probe({"handler=slow", "setin=0", "sync", "crash=throw"});
    probe.Line("sync");
    probe.session.Send("\x1c");
    EXPECT_EQ(probe.Line("event"), "event 1 slow other");
    ASSERT_TRUE(probe.WaitUntilRoutineWaits());
    probe.Release();
    const std::string main = "/proc/" + std::to_string(probe.session.Pid());
    ASSERT_TRUE(probe.session.WaitUntil(
        [&] {
            long number = SyscallNumber(main);
            return probe.session.Status().Ended() || number == SYS_clock_nanosleep ||
                   number == SYS_nanosleep;
        },
        "Main's end to wait"));
    EXPECT_FALSE(probe.session.Status().Ended()) << "the process ended under the routine";
    probe.ReleaseRoutine();
    EXPECT_EQ(probe.session.WaitForExit(), ExitStatus::Killed(SIGABRT)) << probe.session.Dump();
    EXPECT_EQ(probe.session.Termios(), probe.session.TermiosBefore());
}

// A SIGCONT that no stop came before (kill -CONT of a program that runs)
// leaves the terminal's modes as they are: a program that set none writes
// none, and none is left for the end to put back.
TEST(JobControl, ContinueWithoutAStopLeavesTheModesAsTheyAre) {
    Probe probe({"sync", "waitcount=1", "inmode"});
    probe.Line("sync");
    ::kill(probe.session.Pid(), SIGCONT);
    // The watcher takes signals one by one, SIGCONT first: once the resize
    // is a record, the SIGCONT has been taken.
    probe.session.Resize(30, 100);
    probe.Release();
    EXPECT_EQ(probe.Line("waited"), "waited 1");
    EXPECT_EQ(probe.session.Termios(), probe.session.TermiosBefore());
    EXPECT_EQ(probe.Line("inmode"), "inmode 1 7");
    ExpectCleanExit(probe);
}

// SetConsoleCtrlHandler(NULL, TRUE) ignores Ctrl-C: SIGINT runs no routine
// and ends nothing, while Ctrl-Break still is an event; (NULL, FALSE) takes
// Ctrl-C back. A program started with SIGINT ignored (nohup, a background
// job of a shell without job control) keeps Ctrl-C ignored for the whole
// run, as a Unix program keeps the ignoring, though the console class asks
// for normal processing when it starts.
struct IgnoredCase {
    const char* name;
    bool ignoredAtStart;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) {
    *os << c.name;
}

class CtrlCIgnored : public testing::TestWithParam<IgnoredCase> {};

TEST_P(CtrlCIgnored, IsNoEventUntilTakenBack) {
    Probe probe(
        Probe::InShell::kAsAJob,
        GetParam().ignoredAtStart ? "trap '' INT; exec \"$0\" \"$@\"" : "exec \"$0\" \"$@\"",
        {"handler=1", "ctrlc=1", "sync", "ctrlc=0", "sync"});
    probe.Line("sync");
    ::kill(probe.session.Pid(), SIGINT);
    // Taken one by one, SIGINT first: the Ctrl-Break's event comes first only
    // when the SIGINT was none.
    ::kill(probe.session.Pid(), SIGQUIT);
    EXPECT_EQ(probe.Line("event"), "event 1 true other");
    probe.Release();
    EXPECT_EQ(probe.Line("ctrlc"), "ctrlc 1");
    EXPECT_EQ(probe.Line("ctrlc"), "ctrlc 1");
    probe.Line("sync");
    ::kill(probe.session.Pid(), SIGINT);
    // Each event's routines run on a thread of their own: only one event is
    // made, so that the one seen first is the one that came.
    if (GetParam().ignoredAtStart) ::kill(probe.session.Pid(), SIGQUIT);
    EXPECT_EQ(probe.Line("event"),
              GetParam().ignoredAtStart ? "event 1 true other" : "event 0 true other");
    probe.Release();
    ExpectCleanExit(probe);
}

INSTANTIATE_TEST_SUITE_P(Start, CtrlCIgnored,
                         testing::Values(IgnoredCase{"Processed", false},
                                         IgnoredCase{"IgnoredAtStart", true}),
                         [](const auto& info) { return info.param.name; });

// The console class's call of its routine for the character 3 waits for the
// routines of an event under way: it begins once they have returned.
TEST(CallCtrlHandler, WaitsForTheRoutinesOfAnEventUnderWay) {
    Probe probe({"handler=slow", "setin=0", "sync", "callhandler"});
    probe.Line("sync");
    probe.session.Send("\x1c");
    EXPECT_EQ(probe.Line("event"), "event 1 slow other");
    ASSERT_TRUE(probe.WaitUntilRoutineWaits());
    probe.Release();
    const std::string main = "/proc/" + std::to_string(probe.session.Pid());
    ASSERT_TRUE(probe.session.WaitUntil(
        [&] {
            long number = SyscallNumber(main);
            return probe.session.CountLines("callhandler") > 0 || number == SYS_futex ||
                   number == SYS_clock_nanosleep || number == SYS_nanosleep;
        },
        "the call to wait for its turn, or to be made"));
    probe.ReleaseRoutine();
    EXPECT_EQ(probe.Line("routine"), "routine slow returns");
    EXPECT_EQ(probe.Line("routine"), "routine called 0");
    EXPECT_EQ(probe.Line("callhandler"), "callhandler 1");
    ExpectCleanExit(probe);
}

class CloseEvent : public testing::TestWithParam<int> {};

// Even a routine that returns true does not spare the process from a close
// event; it ends when the routine returns, not before.
TEST_P(CloseEvent, EndsTheProcessOnceTheRoutineReturns) {
    Probe probe({"handler=slow", "setin=0", "attr=12", "sync"});
    probe.Line("sync");
    ::kill(probe.session.Pid(), GetParam());
    EXPECT_EQ(probe.Line("event"), "event 2 slow other");
    EXPECT_TRUE(probe.WaitUntilRoutineWaits());
    probe.ReleaseRoutine();
    EXPECT_EQ(probe.session.WaitForExit(), ExitStatus::Killed(GetParam())) << probe.session.Dump();
    EXPECT_EQ(probe.session.Termios(), probe.session.TermiosBefore());
    EXPECT_TRUE(probe.session.RawOutput().ends_with(e2e::Tput("xterm-256color", "sgr0")));
    EXPECT_EQ(probe.SanitizerReports(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseEvent, testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return info.param == SIGTERM ? "Sigterm" : "Sighup";
                         });

enum class Trigger { kNone, kType, kSignal };

struct ExitCase {
    const char* name;
    const char* inputMode;
    std::vector<std::string> steps;
    Trigger trigger;
    const char* typed;  // kType
    int signal;         // kSignal: sent; else how the process must end (0: exit 0)
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitPath : public testing::TestWithParam<ExitCase> {};

// The run changes input and output modes, colours, cursor and title and
// never puts them back itself; the backend must.
TEST_P(ExitPath, GivesTheTerminalBack) {
    const ExitCase& c = GetParam();
    std::vector<std::string> script = {std::string("setin=") + c.inputMode, "setout=0", "attr=12",
                                       "cursor=100,0", "title=T"};
    script.insert(script.end(), c.steps.begin(), c.steps.end());
    Probe probe(script);
    if (c.trigger != Trigger::kNone) probe.Line("sync");
    if (c.trigger == Trigger::kType) probe.session.Send(c.typed);
    if (c.trigger == Trigger::kSignal) ::kill(probe.session.Pid(), c.signal);
    ExitStatus expected = c.signal == 0 ? ExitStatus::Exited(0) : ExitStatus::Killed(c.signal);
    EXPECT_EQ(probe.session.WaitForExit(), expected) << probe.session.Dump();
    EXPECT_EQ(probe.session.Termios(), probe.session.TermiosBefore());
    EXPECT_EQ(probe.SanitizerReports(), "");
    // The resets must follow the title the run set, so it must have been sent.
    std::string output = probe.session.RawOutput();
    size_t title = output.find("\x1b]2;T\x07");
    ASSERT_NE(title, std::string::npos) << "the title was never sent";
    std::string after = output.substr(title + 1);
    const std::string term = "xterm-256color";
    for (const std::string& reset :
         {e2e::Tput(term, "sgr0"), e2e::Expected(term, {"cnorm", "Ss 0"}), e2e::Tput(term, "smam"),
          std::string("\x1b[23;0t")}) {
        EXPECT_NE(after.find(reset), std::string::npos) << "missing reset: " << reset.substr(1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ExitPath,
    testing::Values(
        ExitCase{"MainReturns", "0", {}, Trigger::kNone, "", 0},
        ExitCase{"Segfault", "0", {"crash=segv"}, Trigger::kNone, "", SIGSEGV},
        ExitCase{"Abort", "0", {"crash=abort"}, Trigger::kNone, "", SIGABRT},
        ExitCase{"ExceptionEscapesMain", "0", {"crash=throw"}, Trigger::kNone, "", SIGABRT},
        ExitCase{"CtrlBreakWithoutRoutine", "0", {"sync"}, Trigger::kType, "\x1c", SIGQUIT},
        ExitCase{
            "CtrlBreakRoutineFalse", "0", {"handler=0", "sync"}, Trigger::kType, "\x1c", SIGQUIT},
        ExitCase{"CtrlCRoutineFalse", "1", {"handler=0", "sync"}, Trigger::kType, "\x03", SIGINT},
        ExitCase{"Sigterm", "0", {"handler=1", "sync"}, Trigger::kSignal, "", SIGTERM},
        ExitCase{"Sighup", "0", {"handler=1", "sync"}, Trigger::kSignal, "", SIGHUP}),
    [](const auto& info) { return info.param.name; });

}  // namespace
