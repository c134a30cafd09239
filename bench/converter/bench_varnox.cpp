// Converts a small and a large windowed executable with the native Varnox and
// with "objcopy --subsystem console" on copies of the files, and prints the
// median time of each and their ratios. Between runs, untimed, Varnox's copy
// gets its Subsystem field set back to 2 and objcopy (which replaces the file)
// a fresh copy; either is flushed to disk first, so no run pays for the
// previous one's writes.
//
// usage: bench_varnox VARNOX OBJCOPY SMALL.EXE LARGE.EXE [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the command with its output discarded; the wall time in milliseconds,
// or a negative value when it did not exit with status 0.
double TimeRun(const std::vector<std::string>& xstrCommand) {
    std::vector<char*> strArgv;
    for (const std::string& strArg : xstrCommand)
        strArgv.push_back(const_cast<char*>(strArg.c_str()));
    strArgv.push_back(nullptr);
    posix_spawn_file_actions_t udtActions;
    posix_spawn_file_actions_init(&udtActions);
    posix_spawn_file_actions_addopen(&udtActions, 1, "/dev/null", O_WRONLY, 0);
    const Clock::time_point udtStart = Clock::now();
    pid_t lngChild = 0;
    const int intError =
        posix_spawn(&lngChild, strArgv[0], &udtActions, nullptr, strArgv.data(), environ);
    int intStatus = 0;
    if (intError == 0) waitpid(lngChild, &intStatus, 0);
    const Clock::time_point udtEnd = Clock::now();
    posix_spawn_file_actions_destroy(&udtActions);
    if (intError != 0 || !WIFEXITED(intStatus) || WEXITSTATUS(intStatus) != 0) return -1;
    return std::chrono::duration<double, std::milli>(udtEnd - udtStart).count();
}

// The offset of the Subsystem field (L + 92) of a PE file.
long SubsystemOffset(int xintFd) {
    unsigned char bytHeader[64] = {};
    if (pread(xintFd, bytHeader, sizeof bytHeader, 0) != sizeof bytHeader) return -1;
    return (bytHeader[60] | bytHeader[61] << 8 | bytHeader[62] << 16) + 92L;
}

// The Subsystem field of a PE file, read without trusting the tool.
int SubsystemOf(const std::string& xstrPath) {
    const int intFd = open(xstrPath.c_str(), O_RDONLY);
    unsigned char bytField[2] = {};
    const long lngOffset = SubsystemOffset(intFd);
    const bool blnRead = lngOffset > 0 && pread(intFd, bytField, 2, lngOffset) == 2;
    close(intFd);
    return blnRead ? bytField[0] | bytField[1] << 8 : -1;
}

// Puts the windowed subsystem back into the field and flushes the file.
void MakeWindowed(const std::string& xstrPath) {
    const int intFd = open(xstrPath.c_str(), O_RDWR);
    const unsigned char bytWindowed[2] = {2, 0};
    const long lngOffset = SubsystemOffset(intFd);
    if (lngOffset < 0 || pwrite(intFd, bytWindowed, 2, lngOffset) != 2 || fsync(intFd) != 0) {
        std::fprintf(stderr, "cannot restore %s\n", xstrPath.c_str());
        std::exit(1);
    }
    close(intFd);
}

void FreshCopy(const std::string& xstrSource, const std::string& xstrCopy) {
    fs::copy_file(xstrSource, xstrCopy, fs::copy_options::overwrite_existing);
    const int intFd = open(xstrCopy.c_str(), O_RDONLY);
    fsync(intFd);
    close(intFd);
}

double Median(std::vector<double> xdblTimes) {
    std::sort(xdblTimes.begin(), xdblTimes.end());
    return xdblTimes[xdblTimes.size() / 2];
}

struct Figures {
    double dblVarnox;
    double dblObjcopy;
};

void Check(double xdblTime, const char* xstrTool, const std::string& xstrCopy) {
    if (xdblTime < 0 || SubsystemOf(xstrCopy) != 3) {
        std::fprintf(stderr, "%s failed on %s\n", xstrTool, xstrCopy.c_str());
        std::exit(1);
    }
}

// Alternates the two converters, each on its own copy of xstrSource.
Figures Measure(const std::string& xstrVarnox, const std::string& xstrObjcopy,
                const std::string& xstrSource, const std::string& xstrWork, int xintRuns) {
    const std::string strForVarnox = xstrWork + "/varnox.exe";
    const std::string strForObjcopy = xstrWork + "/objcopy.exe";
    FreshCopy(xstrSource, strForVarnox);
    std::vector<double> dblVarnox, dblObjcopy;
    for (int i = 0; i < xintRuns; ++i) {
        MakeWindowed(strForVarnox);
        dblVarnox.push_back(TimeRun({xstrVarnox, strForVarnox}));
        Check(dblVarnox.back(), "Varnox", strForVarnox);
        FreshCopy(xstrSource, strForObjcopy);
        dblObjcopy.push_back(TimeRun({xstrObjcopy, "--subsystem", "console", strForObjcopy}));
        Check(dblObjcopy.back(), "objcopy", strForObjcopy);
    }
    return {Median(dblVarnox), Median(dblObjcopy)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s VARNOX OBJCOPY SMALL.EXE LARGE.EXE [RUNS]\n", argv[0]);
        return 2;
    }
    const int intRuns = argc > 5 ? std::atoi(argv[5]) : 21;
    std::string strWork = (fs::temp_directory_path() / "varnoxbenchXXXXXX").string();
    if (mkdtemp(strWork.data()) == nullptr) return 1;
    const Figures udtSmall = Measure(argv[1], argv[2], argv[3], strWork, intRuns);
    const Figures udtLarge = Measure(argv[1], argv[2], argv[4], strWork, intRuns);
    fs::remove_all(strWork);

    std::printf("median of %d runs of each converter\n", intRuns);
    std::printf("%-6s %12s %12s %13s %15s\n", "file", "bytes", "Varnox ms", "objcopy ms",
                "objcopy/Varnox");
    const auto row = [](const char* xstrName, const char* xstrPath, const Figures& xudt) {
        std::printf("%-6s %12ju %12.3f %13.3f %14.1fx\n", xstrName,
                    static_cast<uintmax_t>(fs::file_size(xstrPath)), xudt.dblVarnox,
                    xudt.dblObjcopy, xudt.dblObjcopy / xudt.dblVarnox);
    };
    row("small", argv[3], udtSmall);
    row("large", argv[4], udtLarge);
    std::printf("Varnox large/small: %.2f (goal: about 1)\n",
                udtLarge.dblVarnox / udtSmall.dblVarnox);
    std::printf("goals: objcopy/Varnox >= 5 on small: %s, >= 300 on large: %s\n",
                udtSmall.dblObjcopy >= 5 * udtSmall.dblVarnox ? "met" : "NOT met",
                udtLarge.dblObjcopy >= 300 * udtLarge.dblVarnox ? "met" : "NOT met");
    return 0;
}
