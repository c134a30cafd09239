// --rebase and --reproducible. The largest DLL of the corpus moved by
// Varnox --rebase in place, by pefile (relocate_image and write, the way a
// script does it) and, as the floor, by the minimal patch program writing
// ImageBase alone; then --rebase on DLLs that set the file's size and its
// number of relocations apart (two of about 72 MiB with 1,000 and 1,000,000
// relocations; two with 100,000 relocations of 2 MiB and 129 MiB). Then
// --reproducible on the small and the 64 MiB PE32+ program beside --checksum
// alone, the pass over the file they share. Each file is put back (untimed)
// before each run. Prints median wall times (process start included);
// asserts nothing.
//
// usage: bench_rebase VARNOX MINIMAL PYTHON3 PEFILE_REBASE SMALL64 LARGE64
//                     FEW_RELOCS MANY_RELOCS SMALL_FILE LARGE_FILE CORPUS_DIR... [--runs N]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::Command;

// A scratch copy of the input, put back before every run.
struct Scratch {
    std::string original;
    std::string copy;
    Scratch(const std::string& input, const std::string& name)
        : original(input), copy((fs::temp_directory_path() / ("bench-rebase-" + name)).string()) {
        Restore();
    }
    ~Scratch() { fs::remove(copy); }
    void Restore() const { fs::copy_file(original, copy, fs::copy_options::overwrite_existing); }
};

double Timed(int runs, const Scratch& scratch, const Command& command) {
    return bench::MedianOf(runs, command, [&] { scratch.Restore(); }, {.discardErrors = false});
}

// The number of base relocations Varnox applies: from its report line.
long Relocations(const std::string& varnox, const Scratch& scratch, const std::string& base) {
    scratch.Restore();
    const std::string report = scratch.copy + ".report";
    const std::string command = varnox + " --rebase " + base + " " + scratch.copy + " > " + report;
    if (std::system(command.c_str()) != 0) std::exit(1);
    std::ifstream in(report);
    std::string line;
    std::getline(in, line);
    fs::remove(report);
    const size_t at = line.find(" relocations applied");
    if (at == std::string::npos) return -1;
    return std::stol(line.substr(line.rfind(' ', at - 1) + 1));
}

// The optional header's magic is 0x20b.
bool IsPe32Plus(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char bytes[2] = {};
    uint32_t newHeader = 0;
    in.seekg(60);
    in.read(reinterpret_cast<char*>(&newHeader), 4);
    in.seekg(newHeader + 24);
    in.read(reinterpret_cast<char*>(bytes), 2);
    return bytes[0] == 0x0b && bytes[1] == 0x02;
}

double Mib(const std::string& path) {
    return static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int runs = 11;
    if (args.size() >= 2 && args[args.size() - 2] == "--runs") {
        runs = std::atoi(args.back().c_str());
        args.resize(args.size() - 2);
    }
    if (args.size() < 11) {
        std::fprintf(stderr,
                     "usage: bench_rebase VARNOX MINIMAL PYTHON3 PEFILE_REBASE SMALL64 LARGE64 "
                     "FEW_RELOCS MANY_RELOCS SMALL_FILE LARGE_FILE CORPUS_DIR... [--runs N]\n");
        return 2;
    }
    const std::string& varnox = args[0];
    const std::string& minimal = args[1];
    const std::string& python = args[2];
    const std::string& pefile = args[3];
    // The largest DLL of the corpus folders.
    std::string largest;
    for (size_t i = 10; i < args.size(); ++i) {
        if (!fs::is_directory(args[i])) continue;
        for (const auto& entry : fs::directory_iterator(args[i]))
            if (entry.path().extension() == ".dll" &&
                (largest.empty() || entry.file_size() > fs::file_size(largest)))
                largest = entry.path().string();
    }
    if (largest.empty()) return 1;

    std::printf("--rebase of the corpus's largest DLL, %s (%.1f MiB), median of %d runs:\n",
                largest.c_str(), Mib(largest), runs);
    {
        const Scratch scratch(largest, "largest.dll");
        const std::string base = "0x10000";
        const long count = Relocations(varnox, scratch, base);
        const std::string job = scratch.copy + ".job";
        std::ofstream(job) << scratch.copy << " " << base << " " << scratch.copy << ".pefile\n";
        const double ours = Timed(runs, scratch, {varnox, "--rebase", base, scratch.copy});
        const double theirs = Timed(
            runs, scratch, {"/bin/sh", "-c", python + " " + pefile + " < " + job + " > /dev/null"});
        // The floor: ImageBase's 4 bytes (PE32) or 8 (PE32+) written, no relocation.
        const bool pe32Plus = IsPe32Plus(largest);
        const double floor =
            Timed(runs, scratch,
                  {minimal, scratch.copy, pe32Plus ? "48" : "52", pe32Plus ? "8" : "4", "0x10000"});
        fs::remove(job);
        fs::remove(scratch.copy + ".pefile");
        std::printf("  %ld relocations\n", count);
        std::printf("  varnox --rebase        %8.2f ms\n", ours);
        std::printf("  pefile relocate+write  %8.2f ms  (%.1fx varnox)\n", theirs, theirs / ours);
        std::printf("  minimal patch (floor)  %8.2f ms  (varnox %.1fx the floor)\n", floor,
                    ours / floor);
    }

    std::printf("\n--rebase: relocations against file size, median of %d runs:\n", runs);
    for (const std::string& path : {args[6], args[7], args[8], args[9]}) {
        const Scratch scratch(path, fs::path(path).filename().string());
        const long count = Relocations(varnox, scratch, "0x7ff600000000");
        const double ours =
            Timed(runs, scratch, {varnox, "--rebase", "0x7ff600000000", scratch.copy});
        std::printf("  %-28s %7.1f MiB %9ld relocations  %8.2f ms\n",
                    fs::path(path).filename().c_str(), Mib(path), count, ours);
    }

    std::printf("\n--reproducible against --checksum alone, median of %d runs:\n", runs);
    for (const std::string& path : {args[4], args[5]}) {
        const Scratch scratch(path, fs::path(path).filename().string());
        const double reproducible = Timed(
            runs, scratch, {varnox, "--reproducible", "--timestamp", "1234567890", scratch.copy});
        const double checksum = Timed(runs, scratch, {varnox, "--checksum", scratch.copy});
        std::printf(
            "  %-28s %7.1f MiB  --reproducible %8.2f ms  --checksum %8.2f ms  "
            "difference %6.2f ms\n",
            fs::path(path).filename().c_str(), Mib(path), reproducible, checksum,
            reproducible - checksum);
    }
    return 0;
}
