/*
 * Spawns commands one at a time and reduces their wall times to a median. MedianOf runs the
 * preparation, then TimeRun, and passes the collected times to Median. A failed run ends the whole
 * benchmark, so no median includes one.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bench {

double TimeRun(const Command& command, const RunRules& rules) {
    using Clock = std::chrono::steady_clock;
    // These pointers borrow the command's strings, so the command must stay unchanged until the
    // spawn returns.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (rules.discardErrors)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    // posix_spawn does not search PATH, so the command's first element must be a path.
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    int status = 0;
    if (error == 0) waitpid(child, &status, 0);
    const Clock::time_point end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    // Death by a signal fails whatever highestExit is; with highestExit 1, status 1 passes and 2
    // fails.
    if (error != 0 || !WIFEXITED(status) || WEXITSTATUS(status) > rules.highestExit) {
        std::fprintf(stderr, "failed: %s\n", command[0].c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    // Four times give index 2, the third smallest; five give the middle one.
    return times[times.size() / 2];
}

double MedianOf(int runs, const Command& command, const std::function<void()>& prepare,
                const RunRules& rules) {
    std::vector<double> times;
    times.reserve(static_cast<size_t>(std::max(runs, 0)));
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
        times.push_back(TimeRun(command, rules));
    }
    return Median(times);
}

}  // namespace bench
