// A run of posix_probe in a pseudo-terminal of its own, watched from the
// master side: what the probe sends to the terminal, the lines it reports on
// a pipe, the pty's termios, and how the process ended. Every wait has a
// deadline (kPatience) and fails the test when it passes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posixtest {

inline constexpr auto kPatience = std::chrono::seconds(15);

class ProbeSession {
  public:
    // Starts the probe with a script, extra environment entries (TERM and
    // LC_ALL default to xterm and C.UTF-8) and a window size.
    explicit ProbeSession(std::vector<std::string> script,
                          std::vector<std::string> environment = {}, unsigned short columns = 80,
                          unsigned short rows = 24);
    ~ProbeSession();
    ProbeSession(const ProbeSession&) = delete;
    ProbeSession& operator=(const ProbeSession&) = delete;

    pid_t Pid() const { return pid_; }
    // The pty's termios before the probe started, and now.
    const termios& Before() const { return before_; }
    termios Now() const;

    // Waits for the first report line not taken yet that starts with `prefix`
    // and returns it; "" after the deadline.
    std::string Line(std::string_view prefix);
    // How many report lines so far start with `prefix`, taken or not.
    size_t CountLines(std::string_view prefix) const;
    // Lets a "sync" step go on, or the "slow" routine return.
    void Release();
    void ReleaseRoutine();
    // Bytes typed at the terminal, and a new window size (SIGWINCH).
    void Type(std::string_view bytes);
    void Resize(unsigned short columns, unsigned short rows);

    // Waits until the probe's main thread waits in poll (a terminal read).
    bool WaitUntilReading();
    // True while the process has not ended.
    bool Running();
    // Waits for the process to end and for all it sent to the terminal;
    // returns its wait status, or nullopt after the deadline.
    std::optional<int> WaitExit();
    // Everything the probe sent to the terminal so far.
    const std::string& Output() const { return output_; }

  private:
    void Pump(int timeoutMs);

    pid_t pid_ = -1;
    int master_ = -1;
    bool masterEnded_ = false;
    int report_ = -1;
    int control_ = -1;
    int routine_ = -1;
    termios before_{};
    std::string output_;
    std::string partial_;
    std::vector<std::string> lines_;
    std::vector<bool> taken_;
    std::optional<int> status_;
};

// The termios state in the form `stty -g` prints it, for comparisons.
std::string SttyG(const termios& state);

}  // namespace posixtest
