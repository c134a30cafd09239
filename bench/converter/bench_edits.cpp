// Each header edit of Varnox's options form on a 64 MiB and a 1 GiB file,
// PE32 and PE32+, against a minimal patch program that writes the same field
// (open, pread of e_lfanew, one pwrite, close): the floor. Then --check (the
// whole file read for the checksum) on the 64 MiB files, --output on them
// against cp, and --print --headers-only (the section table and the CodeView
// record of the programs, linked with --pdb) on all four. The 1 GiB files are
// the 64 MiB programs with an overlay of zeros, which no edit reads. Prints
// the median wall time of each (process start included) and the ratios;
// asserts nothing.
//
// usage: bench_edits VARNOX MINIMAL LARGE32 LARGE64 [RUNS]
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
using bench::Command;

// The file's first 4 KiB, put back before each run (untimed) and flushed, so
// that every run writes.
struct Headers {
    std::string path;
    std::vector<char> bytes = std::vector<char>(4096);
    explicit Headers(const std::string& file) : path(file) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || pread(fd, bytes.data(), bytes.size(), 0) != 4096) std::exit(1);
        close(fd);
    }
    void Restore() const {
        const int fd = open(path.c_str(), O_RDWR);
        if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != 4096 || fsync(fd) != 0)
            std::exit(1);
        close(fd);
    }
};

// Exit 1 counts as a run: Varnox --check exits 1 when it finds a CheckSum stale.
double Median(const Headers& headers, int runs, const Command& command) {
    return bench::MedianOf(runs, command, [&] { headers.Restore(); }, {.highestExit = 1});
}

// An edit and the field the minimal program writes for it (from e_lfanew;
// the sizes are 8 bytes wide in PE32+, and the section table lies 16 bytes
// further in).
struct Edit {
    const char* name;
    Command args;
    long offset;
    int width32;
    int width64;
    const char* value;
    long offset64 = -1;  // where it differs in PE32+
};

const Edit kEdits[] = {
    {"--subsystem console", {"--subsystem", "console"}, 24 + 68, 2, 2, "3"},
    {"--stack 8M", {"--stack", "8M"}, 24 + 72, 4, 8, "0x800000"},
    {"--heap 4M", {"--heap", "4M"}, 24 + 80, 4, 8, "0x400000"},
    {"--os-version 10.0", {"--os-version", "10.0"}, 24 + 40, 4, 4, "10"},
    {"--image-version 2.5", {"--image-version", "2.5"}, 24 + 44, 4, 4, "0x50002"},
    {"--timestamp 0", {"--timestamp", "0"}, 8, 4, 4, "0"},
    {"--large-address-aware", {"--large-address-aware"}, 22, 2, 2, "0x0126"},
    {"--nx-compat=no", {"--nx-compat=no"}, 24 + 70, 2, 2, "0x0040"},
    {"--terminal-server-aware", {"--terminal-server-aware"}, 24 + 70, 2, 2, "0x8140"},
    {"--no-seh --guard-cf", {"--no-seh", "--guard-cf"}, 24 + 70, 2, 2, "0x4540"},
    {"--section .text=w",
     {"--section", ".text=w"},
     24 + 224 + 36,
     4,
     4,
     "0xe0000060",
     24 + 240 + 36},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s VARNOX MINIMAL LARGE32 LARGE64 [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string varnox = argv[1];
    const std::string minimal = argv[2];
    const int runs = argc > 5 ? std::atoi(argv[5]) : 21;
    std::string work = (fs::temp_directory_path() / "varnoxeditsXXXXXX").string();
    if (mkdtemp(work.data()) == nullptr) return 1;
    // PE32 64 MiB, PE32 1 GiB, PE32+ 64 MiB, PE32+ 1 GiB.
    std::vector<std::string> files;
    for (const char* source : {argv[3], argv[4]}) {
        for (const uintmax_t size : {uintmax_t{0}, uintmax_t{1} << 30}) {
            const std::string copy = work + "/" + std::to_string(files.size()) + ".exe";
            fs::copy_file(source, copy);
            if (size != 0) fs::resize_file(copy, size);
            files.push_back(copy);
        }
    }
    std::printf("median of %d runs, ms (process start included)\n\n", runs);
    std::printf("%-26s %9s %9s %9s %9s %9s %9s %9s %9s\n", "edit", "32/64M", "floor", "32/1G",
                "floor", "64/64M", "floor", "64/1G", "floor");
    double worst = 0;
    for (const Edit& edit : kEdits) {
        std::printf("%-26s", edit.name);
        for (size_t f = 0; f < files.size(); ++f) {
            const Headers headers(files[f]);
            Command ours = {varnox};
            ours.insert(ours.end(), edit.args.begin(), edit.args.end());
            ours.push_back(files[f]);
            const int width = f < 2 ? edit.width32 : edit.width64;
            const long offset = f >= 2 && edit.offset64 >= 0 ? edit.offset64 : edit.offset;
            const double mine = Median(headers, runs, ours);
            const double floor = Median(
                headers, runs,
                {minimal, files[f], std::to_string(offset), std::to_string(width), edit.value});
            worst = std::max(worst, mine / floor);
            std::printf(" %9.3f %9.3f", mine, floor);
        }
        std::printf("\n");
    }
    std::printf("\nworst Varnox/floor ratio: %.2f   goal <= 1.5\n", worst);
    std::printf("\n%-26s %9s %9s\n", "--check, ms", "PE32 64M", "PE32+ 64M");
    std::printf("%-26s", "Varnox --check");
    for (const size_t f : {size_t{0}, size_t{2}})
        std::printf(" %9.3f", Median(Headers(files[f]), runs, {varnox, "--check", files[f]}));
    std::printf("   goal < 25\n");

    // --output: the whole copy through a temporary file, put on disk and
    // renamed, against cp of the same file (which neither syncs nor renames)
    // and against cp with sync(1) of the copy, which puts it on disk too.
    std::printf("\n%-26s %9s %9s\n", "--output, ms", "PE32 64M", "PE32+ 64M");
    const std::string out = work + "/out.exe";
    const auto fresh = [&] { fs::remove(out); };
    double outputWorst = 0;
    std::vector<double> ours;
    std::vector<double> copies;
    std::vector<double> synced;
    for (const size_t f : {size_t{0}, size_t{2}}) {
        ours.push_back(bench::MedianOf(
            runs, {varnox, "--output", out, "--subsystem", "console", files[f]}, fresh));
        copies.push_back(bench::MedianOf(runs, {"/bin/cp", files[f], out}, fresh));
        synced.push_back(bench::MedianOf(
            runs, {"/bin/sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", files[f], out}, fresh));
    }
    std::printf("%-26s %9.3f %9.3f\n", "Varnox --output", ours[0], ours[1]);
    std::printf("%-26s %9.3f %9.3f\n", "cp", copies[0], copies[1]);
    std::printf("%-26s %9.3f %9.3f\n", "cp && sync", synced[0], synced[1]);
    double syncedWorst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        outputWorst = std::max(outputWorst, ours[i] / copies[i]);
        syncedWorst = std::max(syncedWorst, ours[i] / synced[i]);
    }
    std::printf("worst Varnox/cp ratio: %.2f   goal <= 1.5; Varnox/(cp && sync): %.2f\n",
                outputWorst, syncedWorst);

    // --print --headers-only: the headers, the section table and the
    // CodeView record, on the 64 MiB and the 1 GiB file alike.
    std::printf("\n%-26s %9s %9s %9s %9s\n", "--print --headers-only, ms", "32/64M", "32/1G",
                "64/64M", "64/1G");
    std::printf("%-26s", "Varnox");
    for (const std::string& file : files)
        std::printf(" %9.3f", bench::MedianOf(runs, {varnox, "--print", "--headers-only", file}));
    std::printf("   goal: flat in size\n");
    fs::remove_all(work);
    return 0;
}
