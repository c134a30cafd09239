// PtySession: a program running in a fresh pseudo-terminal whose screen is a
// libvterm terminal, for end-to-end tests.
//
// The session opens a pty pair with a known size and a known cooked termios
// (CookedTermios), starts the program on the slave side as the leader of a
// session of its own, and feeds everything the program writes into a VTerm
// (UTF-8 on) from a reader thread. Tests then read the screen (text, colours,
// cursor, title, pen), the raw bytes received, and the pty's termios, and they
// drive the program by writing bytes to the master, sending signals and
// resizing the pty.
//
// A program that reports on a side channel gets pipes on its descriptors 3,
// 4, ...: the session reads lines from the ones it writes to, and the test
// writes bytes to the others (the POSIX backend's probe is run this way).
// The program leaves no core file when a signal ends it.
//
// Every wait has a deadline (kDefaultWait unless given) and returns as soon as
// its condition holds; none sleeps for a fixed time. Waits return an
// AssertionResult that carries a dump of the screen when they fail.
//
// All member functions may be called from any thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace e2e {

using Duration = std::chrono::milliseconds;
// Generous, so that a loaded 2-core machine running Wine still passes.
inline constexpr Duration kDefaultWait{20000};

// A colour as a screen cell or the pen holds it: an ANSI palette index, or
// nullopt for the terminal's default colour.
using Colour = std::optional<int>;

// The termios state that `stty -g` shows: the four flag words and the
// control characters. Speeds are not part of it.
struct TermiosState {
    tcflag_t iflag = 0;
    tcflag_t oflag = 0;
    tcflag_t cflag = 0;
    tcflag_t lflag = 0;
    std::array<cc_t, NCCS> cc{};

    static TermiosState Of(const termios& termios);
    bool operator==(const TermiosState&) const = default;
    // In the form `stty -g` prints: iflag:oflag:cflag:lflag:cc0:cc1:... in hex.
    std::string ToString() const;
};
void PrintTo(const TermiosState& state, std::ostream* os);

// The termios a session's terminal starts with: what `stty sane` leaves on a
// Linux console (canonical input, echo, signals, CR to NL, NL to CR NL
// output), UTF-8 input, 38400 baud.
termios CookedTermios();

// How a process ended. A default-made value means "still running".
struct ExitStatus {
    int code = -1;   // exit code when it exited, else -1
    int signal = 0;  // signal that ended it, else 0

    static ExitStatus Exited(int code) { return {code, 0}; }
    static ExitStatus Killed(int signal) { return {-1, signal}; }
    bool Ended() const { return code >= 0 || signal != 0; }
    bool operator==(const ExitStatus&) const = default;
};
void PrintTo(const ExitStatus& status, std::ostream* os);

// Which way a pipe between the test and the program carries bytes.
enum class Pipe { kFromProgram, kToProgram };

// A value in SpawnOptions::env that removes the variable from the child's
// environment (TERM unset, for instance).
inline constexpr const char* kUnset = "\x01unset";

struct SpawnOptions {
    // argv[0] is looked up in PATH when it holds no "/".
    std::vector<std::string> argv;
    // Added to the test's own environment, replacing variables of the same
    // name. TERM is xterm-256color unless given here; COLUMNS and LINES are
    // removed.
    std::map<std::string, std::string> env;  // kUnset as a value removes the variable
    // Working directory of the program; empty: the test's own.
    std::string dir;
    int rows = 25;
    int cols = 80;
    // When the tests run as root, the program runs as user and group 65534
    // (nobody), so that file mode bits bind it. No effect for other users.
    bool unprivileged = false;
    // The terminal's title before the program starts.
    std::string title = "e2e terminal";
    // Pipes on the program's descriptors 3, 4, ... in this order.
    std::vector<Pipe> pipes;
    // False: the program leads a session of its own without a controlling
    // terminal (as under setsid), the pty being only its standard handles.
    bool controllingTerminal = true;
};

struct CursorState {
    int row = 0;
    int col = 0;
    bool visible = true;
};

struct PenState {
    Colour fg;
    Colour bg;
    bool bold = false;
    bool underline = false;
    bool reverse = false;
    bool IsDefault() const { return !fg && !bg && !bold && !underline && !reverse; }
};

class PtySession {
  public:
    // Starts the program; throws std::runtime_error when the pty cannot be
    // made. A program that cannot be executed exits with 127 (126 when the
    // privileges cannot be dropped) after writing the reason to the pty.
    explicit PtySession(const SpawnOptions& options);
    // Kills the program's process group when it is still running.
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t Pid() const { return pid_; }

    // ---- The screen ----
    int Rows() const;
    int Cols() const;
    // One row's text, trailing blanks removed.
    std::string RowText(int row) const;
    // Every row's text, with the empty rows at the bottom left out.
    std::vector<std::string> ScreenText() const;
    // The cursor's row from its first column up to the cursor, blanks kept.
    std::string TextBeforeCursor() const;
    // First row whose text holds needle, or -1.
    int FindRow(const std::string& needle) const;
    Colour Foreground(int row, int col) const;
    Colour Background(int row, int col) const;
    CursorState Cursor() const;
    std::string Title() const;
    // The titles saved by CSI 22 t, oldest first. libvterm keeps no title
    // stack; the session keeps one as xterm does.
    std::vector<std::string> TitleStack() const;
    // The pen that the next character written would get.
    PenState Pen() const;
    // Every byte the program wrote to the terminal, in order.
    std::string RawOutput() const;
    // Screen, cursor, title and the end of the raw output, for messages.
    std::string Dump() const;

    // ---- Waits ----
    // Waits until done() holds. done runs without the session's lock,
    // after each piece of output and at least every 10 ms (for states that
    // produce no output, such as termios or files).
    testing::AssertionResult WaitUntil(const std::function<bool()>& done, const std::string& what,
                                       Duration wait = kDefaultWait) const;
    // Text on the given row, or anywhere when row is -1.
    testing::AssertionResult WaitForText(const std::string& needle, int row = -1,
                                         Duration wait = kDefaultWait) const;
    testing::AssertionResult WaitForMatch(const std::regex& pattern, int row = -1,
                                          Duration wait = kDefaultWait) const;
    // Waits until the pty's termios has ICANON off. On Linux tcgetattr on
    // the master reports the slave's termios.
    testing::AssertionResult WaitForRawMode(Duration wait = kDefaultWait) const;
    // Waits until the program has ended and every process has closed the
    // terminal, so the screen holds all output. Returns the exit status, or
    // "still running" at the deadline.
    ExitStatus WaitForExit(Duration wait = kDefaultWait) const;
    ExitStatus Status() const;
    // The processes that hold the terminal (its slave) open, by /proc: for a
    // wait until a process the program started (Wine's console) has let the
    // terminal go.
    std::vector<pid_t> ProcessesOnTerminal() const;
    // Each of those processes with its command line, and a line per thread:
    // its id, its state and where in the kernel it waits.
    std::string ProcessesText() const;
    // Whether no thread of those processes is running or ready to run: each
    // waits in the kernel (for input, on an object, in a sleep).
    bool AtRest() const;
    // Waits until AtRest() holds at two looks in a row, as a program waits
    // when a user presses a key at its prompt. Under Wine a Ctrl-C is sent
    // so: Wine turns the byte's SIGINT into a control event by starting a
    // thread from inside its signal handler, and a SIGINT that lands while a
    // thread of the program is inside malloc (as console calls are, there)
    // can break the process's heap ("malloc(): invalid size (unsorted)").
    testing::AssertionResult WaitUntilAtRest(Duration wait = kDefaultWait) const;

    // ---- Driving the program ----
    // Writes the bytes to the master, as typed keys.
    void Send(std::string_view bytes) const;
    // Signals the program unless it has ended; true when the signal was sent.
    bool SignalProcess(int signal) const;
    // The program's process group (the pty's session).
    void SignalGroup(int signal) const;
    // The terminal's foreground process group, as a terminal's Ctrl-Z or
    // Ctrl-C signals it (a job that a shell with job control runs in front).
    void SignalForeground(int signal) const;
    // New pty size (TIOCSWINSZ on the master); the kernel sends SIGWINCH to
    // the foreground process group, as a terminal emulator's resize does.
    void Resize(int rows, int cols);
    // Closes the master, as a terminal emulator does when its window goes
    // away: the slave hangs up. After it only the waits, the screen, the raw
    // output and the status may be asked for.
    void HangUp();

    // ---- Pipes (SpawnOptions::pipes) ----
    // Waits for the first line from a FromProgram pipe, not taken yet, that
    // starts with prefix, takes it and returns it. At the deadline, or once
    // every such pipe has ended without one, it fails the test and returns "".
    std::string Line(std::string_view prefix, Duration wait = kDefaultWait);
    // How many lines so far start with prefix, taken or not.
    size_t CountLines(std::string_view prefix) const;
    // Writes the bytes to the ToProgram pipe on the program's descriptor.
    void WriteToPipe(int descriptor, std::string_view bytes) const;

    // ---- Terminal state ----
    TermiosState Termios() const;
    // The termios right after the pty was made, before the program started.
    const TermiosState& TermiosBefore() const { return termiosBefore_; }

  private:
    void StartChild(const SpawnOptions& options);
    void ReaderLoop();
    void Feed(const char* data, size_t count);
    void FlushHeldOutputLocked();  // under lock_
    bool ReadMaster();
    bool ReadPipe(size_t index);
    void OpenPipes(const SpawnOptions& options, std::vector<int>& childEnds);
    bool ReapChild();
    std::string RowTextLocked(int row, int upTo) const;
    void SetUpTerminal(const SpawnOptions& options);

    // libvterm's callbacks, run inside Feed under lock_.
    friend struct VtermCallbacks;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    uint64_t generation_ = 0;  // counts changes, under lock_

    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    std::string raw_;
    std::string heldUtf8_;  // an unfinished UTF-8 sequence Feed holds back
    std::string title_;
    std::vector<std::string> titleStack_;
    bool cursorVisible_ = true;
    bool outputClosed_ = false;
    ExitStatus status_;

    int master_ = -1;
    int pidFd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> hangUp_{false};  // HangUp asks the reader to close the master
    bool masterClosed_ = false;        // by the reader, under lock_
    pid_t pid_ = -1;
    dev_t slaveDevice_ = 0;
    TermiosState termiosBefore_;
    // The test's end of each pipe, by descriptor - 3; -1 once closed.
    std::vector<int> pipeEnds_;
    std::vector<Pipe> pipeKinds_;
    std::vector<std::string> partialLines_;  // by pipe, under lock_
    std::vector<std::string> lines_;         // under lock_
    std::vector<bool> taken_;                // under lock_
    bool pipesEnded_ = false;                // every FromProgram pipe, under lock_
    std::thread reader_;
};

}  // namespace e2e
