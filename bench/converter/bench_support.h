// Timing of commands for the converter benchmarks: a command run as a
// process, its wall time from spawn to exit (process start included), and
// medians of such runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

// The program's path and its arguments.
using Command = std::vector<std::string>;

// How a timed run is judged and what it may print.
struct RunRules {
    // The highest exit status that still counts as success (Varnox --check
    // exits 1 for a file that fails the check).
    int highestExit = 0;
    // Error output goes to /dev/null too; else it reaches the terminal.
    bool discardErrors = false;
};

// Runs the command with its output discarded; the wall time in milliseconds.
// Exits the benchmark when the command cannot start or fails.
double TimeRun(const Command& command, const RunRules& rules = {});

// The median of the times (the upper one of an even count).
double Median(std::vector<double> times);

// The median of `runs` timed runs of the command; `prepare`, when given, runs
// untimed before each.
double MedianOf(int runs, const Command& command, const std::function<void()>& prepare = {},
                const RunRules& rules = {});

}  // namespace bench
