// Output figures: N lines (default 100000) written to a pseudo-terminal whose
// master is read as fast as it comes, from the start of the program to the
// end of its output (every descriptor of the terminal closed), by
//   - a write(2) loop, one write per line (the floor);
//   - the raw variant (WriteConsoleA per line, no log without /DEBUG);
//   - the stream variant with its log (a line per write: open, append, close);
//   - the stream variant without a log (CLSCONSOLE_PROGRAM("")).
// Each runs in a fresh folder of its own (the log lies beside the program);
// the median and the best of RUNS runs (default 5) are printed.
//
// usage: bench_output [LINES [RUNS]]
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs child() in a pty of 80x24 and reads the master until EIO; returns
// the seconds and the bytes read.
double TimeInPty(const std::function<void()>& child, size_t& bytes) {
    int master = -1;
    winsize size{24, 80, 0, 0};
    const Clock::time_point start = Clock::now();
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        std::perror("forkpty");
        std::exit(1);
    }
    if (pid == 0) {
        child();
        _exit(127);
    }
    std::vector<char> buffer(1 << 16);
    bytes = 0;
    for (;;) {
        const ssize_t count = read(master, buffer.data(), buffer.size());
        if (count > 0) {
            bytes += static_cast<size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO: every descriptor of the terminal is closed
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(master);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the run ended with wait status %d\n", status);
        std::exit(1);
    }
    return seconds;
}

void WriteLoop(long lines) {
    for (long line = 1; line <= lines; ++line) {
        const std::string text = "Line " + std::to_string(line) + " of the benchmark's output\r\n";
        if (write(1, text.data(), text.size()) < 0) _exit(1);
    }
    _exit(0);
}

struct Figures {
    double median;
    double best;
    size_t bytes;
    uintmax_t logBytes;
};

Figures Measure(const std::string& program, long lines, int runs) {
    std::vector<double> times;
    size_t bytes = 0;
    uintmax_t logBytes = 0;
    for (int run = 0; run < runs; ++run) {
        char folderTemplate[] = "/tmp/bench_output.XXXXXX";
        const std::filesystem::path folder = mkdtemp(folderTemplate);
        std::filesystem::path exe;
        if (!program.empty()) {
            exe = folder / std::filesystem::path(program).filename();
            std::filesystem::copy_file(program, exe);
        }
        const std::string count = std::to_string(lines);
        times.push_back(TimeInPty(
            [&] {
                if (program.empty()) WriteLoop(lines);
                setenv("BENCH_LINES", count.c_str(), 1);
                if (chdir(folder.c_str()) != 0) _exit(126);
                execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            },
            bytes));
        logBytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".Log") logBytes = entry.file_size();
        std::filesystem::remove_all(folder);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front(), bytes, logBytes};
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::printf("%ld lines to a pseudo-terminal, median and best of %d runs\n", lines, runs);
    struct Entry {
        const char* name;
        std::string program;
    };
    const std::string bin = BENCH_OUTPUT_DIR;
    const std::vector<Entry> entries = {
        {"write(2) loop", ""},
        {"raw variant", bin + "/BenchLinesRaw"},
        {"stream variant, log", bin + "/BenchLinesStream"},
        {"stream variant, no log", bin + "/BenchLinesStreamNoLog"},
    };
    double floor = 0;
    for (const Entry& entry : entries) {
        const Figures figures = Measure(entry.program, lines, runs);
        if (entry.program.empty()) floor = figures.median;
        std::printf("  %-24s %7.3f s  (best %7.3f s, %5.2fx the loop)  %9zu bytes shown",
                    entry.name, figures.median, figures.best, figures.median / floor,
                    figures.bytes);
        if (figures.logBytes > 0) std::printf(", log %ju bytes", figures.logBytes);
        std::printf("\n");
    }
    return 0;
}
