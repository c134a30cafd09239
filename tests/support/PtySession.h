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
    tcflag_t lngIflag = 0;
    tcflag_t lngOflag = 0;
    tcflag_t lngCflag = 0;
    tcflag_t lngLflag = 0;
    std::array<cc_t, NCCS> bytCc{};

    static TermiosState Of(const termios& xudtTermios);
    bool operator==(const TermiosState&) const = default;
    // In the form `stty -g` prints: iflag:oflag:cflag:lflag:cc0:cc1:... in hex.
    std::string ToString() const;
};
void PrintTo(const TermiosState& xudtState, std::ostream* xos);

// The termios a session's terminal starts with: what `stty sane` leaves on a
// Linux console (canonical input, echo, signals, CR to NL, NL to CR NL
// output), UTF-8 input, 38400 baud.
termios CookedTermios();

// How a process ended. A default-made value means "still running".
struct ExitStatus {
    int intCode = -1;   // exit code when it exited, else -1
    int intSignal = 0;  // signal that ended it, else 0

    static ExitStatus Exited(int xintCode) { return {xintCode, 0}; }
    static ExitStatus Killed(int xintSignal) { return {-1, xintSignal}; }
    bool Ended() const { return intCode >= 0 || intSignal != 0; }
    bool operator==(const ExitStatus&) const = default;
};
void PrintTo(const ExitStatus& xudtStatus, std::ostream* xos);

struct SpawnOptions {
    // argv[0] is looked up in PATH when it holds no "/".
    std::vector<std::string> strArgv;
    // Added to the test's own environment, replacing variables of the same
    // name. TERM is xterm-256color unless given here; COLUMNS and LINES are
    // removed.
    std::map<std::string, std::string> strEnv;
    // Working directory of the program; empty: the test's own.
    std::string strDir;
    int intRows = 25;
    int intCols = 80;
    // When the tests run as root, the program runs as user and group 65534
    // (nobody), so that file mode bits bind it. No effect for other users.
    bool blnUnprivileged = false;
    // The terminal's title before the program starts.
    std::string strTitle = "e2e terminal";
};

struct CursorState {
    int intRow = 0;
    int intCol = 0;
    bool blnVisible = true;
};

struct PenState {
    Colour udtFg;
    Colour udtBg;
    bool blnBold = false;
    bool blnUnderline = false;
    bool blnReverse = false;
    bool IsDefault() const { return !udtFg && !udtBg && !blnBold && !blnUnderline && !blnReverse; }
};

class PtySession {
  public:
    // Starts the program; throws std::runtime_error when the pty cannot be
    // made. A program that cannot be executed exits with 127 (126 when the
    // privileges cannot be dropped) after writing the reason to the pty.
    explicit PtySession(const SpawnOptions& xudtOptions);
    // Kills the program's process group when it is still running.
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t Pid() const { return m_lngPid; }

    // ---- The screen ----
    int Rows() const;
    int Cols() const;
    // One row's text, trailing blanks removed.
    std::string RowText(int xintRow) const;
    // Every row's text, with the empty rows at the bottom left out.
    std::vector<std::string> ScreenText() const;
    // The cursor's row from its first column up to the cursor, blanks kept.
    std::string TextBeforeCursor() const;
    // First row whose text holds xstrNeedle, or -1.
    int FindRow(const std::string& xstrNeedle) const;
    Colour Foreground(int xintRow, int xintCol) const;
    Colour Background(int xintRow, int xintCol) const;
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
    // Waits until xfnDone() holds. xfnDone runs without the session's lock,
    // after each piece of output and at least every 10 ms (for states that
    // produce no output, such as termios or files).
    testing::AssertionResult WaitUntil(const std::function<bool()>& xfnDone,
                                       const std::string& xstrWhat,
                                       Duration xudtWait = kDefaultWait) const;
    // Text on the given row, or anywhere when xintRow is -1.
    testing::AssertionResult WaitForText(const std::string& xstrNeedle, int xintRow = -1,
                                         Duration xudtWait = kDefaultWait) const;
    testing::AssertionResult WaitForMatch(const std::regex& xudtPattern, int xintRow = -1,
                                          Duration xudtWait = kDefaultWait) const;
    // Waits until the pty's termios has ICANON off. On Linux tcgetattr on
    // the master reports the slave's termios.
    testing::AssertionResult WaitForRawMode(Duration xudtWait = kDefaultWait) const;
    // Waits until the program has ended and every process has closed the
    // terminal, so the screen holds all output. Returns the exit status, or
    // "still running" at the deadline.
    ExitStatus WaitForExit(Duration xudtWait = kDefaultWait) const;
    ExitStatus Status() const;

    // ---- Driving the program ----
    // Writes the bytes to the master, as typed keys.
    void Send(std::string_view xstrBytes) const;
    // Signals the program unless it has ended; true when the signal was sent.
    bool SignalProcess(int xintSignal) const;
    // The program's process group (the pty's session).
    void SignalGroup(int xintSignal) const;
    // New pty size (TIOCSWINSZ on the master); the kernel sends SIGWINCH to
    // the foreground process group, as a terminal emulator's resize does.
    void Resize(int xintRows, int xintCols);

    // ---- Terminal state ----
    TermiosState Termios() const;
    // The termios right after the pty was made, before the program started.
    const TermiosState& TermiosBefore() const { return m_udtTermiosBefore; }

  private:
    void StartChild(const SpawnOptions& xudtOptions);
    void ReaderLoop();
    void Feed(const char* xbytData, size_t xlngCount);
    bool ReapChild();
    std::string RowTextLocked(int xintRow, int xintUpTo) const;
    void SetUpTerminal(const SpawnOptions& xudtOptions);

    // libvterm's callbacks, run inside Feed under m_objLock.
    friend struct VtermCallbacks;

    mutable std::mutex m_objLock;
    mutable std::condition_variable m_objChanged;
    uint64_t m_lngGeneration = 0;  // counts changes, under m_objLock

    VTerm* m_objVterm = nullptr;
    VTermScreen* m_objScreen = nullptr;
    VTermState* m_objState = nullptr;
    std::string m_strRaw;
    std::string m_strTitle;
    std::vector<std::string> m_strTitleStack;
    bool m_blnCursorVisible = true;
    bool m_blnOutputClosed = false;
    ExitStatus m_udtStatus;

    int m_intMaster = -1;
    int m_intPidFd = -1;
    int m_intWake[2] = {-1, -1};
    pid_t m_lngPid = -1;
    TermiosState m_udtTermiosBefore;
    std::thread m_objReader;
};

}  // namespace e2e
