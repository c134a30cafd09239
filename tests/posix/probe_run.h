// posix_probe run in a PtySession (see probe.cpp): the script on its command
// line, its report lines read from descriptor 3, the "sync" step released
// through descriptor 4 and the "slow" routine through descriptor 5. Sanitizer
// reports go to files in a folder of the run's own.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pty_session.h"
#include "test_files.h"

namespace posixtest {

struct Probe {
    // Starts the probe with the script. LC_ALL is C.UTF-8 unless env names
    // it; the sanitizers leave SIGSEGV to the crash guard under test.
    explicit Probe(const std::vector<std::string>& script,
                   const std::map<std::string, std::string>& env = {}, int cols = 80,
                   int rows = 24);
    // Starts `sh -c shellLine` instead, "$0" naming the probe and "$@" the
    // script, for job control: the probe is then the shell's job.
    enum class InShell { kAsAJob };
    Probe(InShell, const std::string& shellLine, const std::vector<std::string>& script);

    // The next report line starting with prefix (see PtySession::Line).
    std::string Line(std::string_view prefix) { return session.Line(prefix); }
    // Lets a "sync" step go on, or the "slow" routine return.
    void Release() const { session.WriteToPipe(4, "x"); }
    void ReleaseRoutine() const { session.WriteToPipe(5, "x"); }
    // Waits until the probe's main thread waits in poll (a terminal read).
    testing::AssertionResult WaitUntilReading() const;
    // Waits until the "slow" routine waits for its release and no thread of
    // the probe runs; fails when the probe ends first.
    testing::AssertionResult WaitUntilRoutineWaits() const;
    // Sanitizer reports so far, "" when none.
    std::string SanitizerReports() const;

    e2e::TempDir dir;
    e2e::PtySession session;
};

// Waits for the probe to end with exit code 0 and checks that the termios is
// as before the run and that no sanitizer reported.
void ExpectCleanExit(Probe& probe);

}  // namespace posixtest
