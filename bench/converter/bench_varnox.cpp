// Varnox against its peers on a small and a 64 MiB windowed executable, PE32
// and PE32+ side by side: Varnox's classic form (PE32 only) and its options
// form (--subsystem console), a minimal open/pread/pwrite patch program (the
// floor: one process start), x86_64-w64-mingw32-objcopy --subsystem console
// and llvm-objcopy --subsystem console. Then Varnox --checksum and pefile's
// generate_checksum on the 64 MiB files. Prints the median wall time of each
// (process start included) and the ratios; asserts nothing.
//
// Between runs, untimed: the patched copy gets its Subsystem set back to 2 and
// its CheckSum to 0 (so every --checksum run writes), and is flushed to disk;
// the objcopy tools write a new file, removed before each run.
//
// usage: bench_varnox VARNOX MINIMAL OBJCOPY LLVM_OBJCOPY PYTHON3
//                     SMALL32 LARGE32 SMALL64 LARGE64 [RUNS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

long OptionalHeader(int fd) {
    unsigned char header[64] = {};
    if (pread(fd, header, sizeof header, 0) != sizeof header) return -1;
    return (header[60] | header[61] << 8 | header[62] << 16) + 24L;
}

// Subsystem back to 2 and CheckSum to 0, flushed.
void Reset(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR);
    const unsigned char windowed[2] = {2, 0};
    const unsigned char zero[4] = {0, 0, 0, 0};
    const long o = OptionalHeader(fd);
    if (o < 0 || pwrite(fd, windowed, 2, o + 68) != 2 || pwrite(fd, zero, 4, o + 64) != 4 ||
        fsync(fd) != 0) {
        std::fprintf(stderr, "cannot reset %s\n", path.c_str());
        std::exit(1);
    }
    close(fd);
}

struct Tools {
    std::string varnox, minimal, objcopy, llvm_objcopy, python3;
};

struct Row {
    std::string name;
    std::vector<double> ms;  // one per file; negative: not applicable
};

// One row per tool, one column per file.
std::vector<Row> MeasureAll(const Tools& tools, const std::vector<std::string>& files,
                            const std::string& work, int runs) {
    const std::string copy = work + "/copy.exe";
    const std::string out = work + "/out.exe";
    std::vector<Row> rows = {{"Varnox FILE (classic)", {}},
                             {"Varnox --subsystem console", {}},
                             {"minimal pread/pwrite", {}},
                             {"objcopy --subsystem", {}},
                             {"llvm-objcopy --subsystem", {}}};
    for (size_t f = 0; f < files.size(); ++f) {
        fs::copy_file(files[f], copy, fs::copy_options::overwrite_existing);
        const auto reset = [&] { Reset(copy); };
        const auto fresh = [&] { fs::remove(out); };
        const bool pe32 = f < 2;  // the classic form converts 32-bit files
        rows[0].ms.push_back(pe32 ? bench::MedianOf(runs, {tools.varnox, copy}, reset) : -1);
        rows[1].ms.push_back(
            bench::MedianOf(runs, {tools.varnox, "--subsystem", "console", copy}, reset));
        rows[2].ms.push_back(bench::MedianOf(runs, {tools.minimal, copy}, reset));
        rows[3].ms.push_back(
            bench::MedianOf(runs, {tools.objcopy, "--subsystem", "console", files[f], out}, fresh));
        rows[4].ms.push_back(bench::MedianOf(
            runs, {tools.llvm_objcopy, "--subsystem", "console", files[f], out}, fresh));
    }
    return rows;
}

void PrintPatchTable(const std::vector<Row>& rows, const std::vector<std::string>& files) {
    std::printf("%-28s %12s %12s %12s %12s\n", "ms (median)", "PE32 small", "PE32 64M",
                "PE32+ small", "PE32+ 64M");
    std::printf("%-28s", "file bytes");
    for (const std::string& file : files)
        std::printf(" %12ju", static_cast<uintmax_t>(fs::file_size(file)));
    std::printf("\n");
    for (const Row& row : rows) {
        std::printf("%-28s", row.name.c_str());
        for (const double ms : row.ms)
            ms < 0 ? std::printf(" %12s", "-") : std::printf(" %12.3f", ms);
        std::printf("\n");
    }
    const std::vector<double>& options = rows[1].ms;
    const std::vector<double>& minimal = rows[2].ms;
    std::printf("\nat 64 MiB          PE32     PE32+   goal\n");
    std::printf("Varnox/minimal   %7.2f   %7.2f   <= 1.5\n", options[1] / minimal[1],
                options[3] / minimal[3]);
    std::printf("objcopy/Varnox   %7.0f   %7.0f   >= 300\n", rows[3].ms[1] / options[1],
                rows[3].ms[3] / options[3]);
    std::printf("llvm/Varnox      %7.0f   %7.0f   >= 100\n", rows[4].ms[1] / options[1],
                rows[4].ms[3] / options[3]);
    std::printf("Varnox 64M/small %7.2f   %7.2f   about 1 (flat in file size)\n",
                options[1] / options[0], options[3] / options[2]);
}

// pefile's checksum as a script runs it: process start, import and parse
// included.
void PrintChecksumTable(const Tools& tools, const std::vector<std::string>& large,
                        const std::string& work, int runs) {
    const std::string copy = work + "/copy.exe";
    const char* script =
        "import pefile, sys\n"
        "pefile.PE(sys.argv[1], fast_load=True).generate_checksum()\n";
    std::printf("\n%-34s %12s %12s\n", "checksum of 64 MiB, ms (median)", "PE32", "PE32+");
    std::vector<double> varnox, pefile;
    for (const std::string& file : large) {
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        varnox.push_back(
            bench::MedianOf(runs, {tools.varnox, "--checksum", copy}, [&] { Reset(copy); }));
        // A run takes seconds; three give a median.
        pefile.push_back(bench::MedianOf(std::min(runs, 3), {tools.python3, "-c", script, copy}));
    }
    const auto rate = [&](size_t i) {
        return static_cast<double>(fs::file_size(large[i])) / (varnox[i] * 1e6);
    };
    std::printf("%-34s %12.2f %12.2f   goal < 40\n", "Varnox --checksum", varnox[0], varnox[1]);
    std::printf("%-34s %12.2f %12.2f   goal >= 1.6\n", "Varnox --checksum GB/s", rate(0), rate(1));
    std::printf("%-34s %12.0f %12.0f\n", "pefile generate_checksum (python3)", pefile[0],
                pefile[1]);
    std::printf("%-34s %12.0f %12.0f   goal >= 20\n", "pefile/Varnox", pefile[0] / varnox[0],
                pefile[1] / varnox[1]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 10) {
        std::fprintf(stderr,
                     "usage: %s VARNOX MINIMAL OBJCOPY LLVM_OBJCOPY PYTHON3 SMALL32 LARGE32 "
                     "SMALL64 LARGE64 [RUNS]\n",
                     argv[0]);
        return 2;
    }
    const Tools tools = {argv[1], argv[2], argv[3], argv[4], argv[5]};
    const std::vector<std::string> files = {argv[6], argv[7], argv[8], argv[9]};
    const int runs = argc > 10 ? std::atoi(argv[10]) : 21;
    std::string work = (fs::temp_directory_path() / "varnoxbenchXXXXXX").string();
    if (mkdtemp(work.data()) == nullptr) return 1;
    std::printf("median of %d runs of each command\n\n", runs);
    PrintPatchTable(MeasureAll(tools, files, work, runs), files);
    PrintChecksumTable(tools, {files[1], files[3]}, work, runs);
    fs::remove_all(work);
    return 0;
}
