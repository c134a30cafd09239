// Signing a 64 MiB windowed executable (PE32+) with an RSA-2048 key made
// here by openssl, SHA-256:
//   - `Varnox --sign --checksum` in place against `osslsigncode sign` of the
//     same file with the same key (which writes a new file and sets the
//     checksum): one pass over the file for the hash and the checksum;
//   - an edit and the signature in one Varnox run against the edit by
//     Varnox, then osslsigncode, in two steps.
// The input is copied back before each run (untimed), so every run signs
// the unsigned file. Prints the median wall times (process start
// included) and the ratios; asserts nothing.
//
// usage: bench_sign VARNOX OSSLSIGNCODE OPENSSL LARGE64 [RUNS]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::Command;

constexpr bench::RunRules kQuiet = {.discardErrors = true};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s VARNOX OSSLSIGNCODE OPENSSL LARGE64 [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string varnox = argv[1];
    const std::string osslsigncode = argv[2];
    const std::string openssl = argv[3];
    const std::string input = argv[4];
    const int runs = argc > 5 ? std::atoi(argv[5]) : 7;
    char folderTemplate[] = "/tmp/bench_sign_XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const fs::path folder = folderTemplate;
    const std::string key = folder / "key.pem";
    const std::string cert = folder / "cert.pem";
    const std::string work = folder / "in.exe";
    const std::string out = folder / "out.exe";
    bench::TimeRun({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=bench",
                    "-days", "2", "-keyout", key, "-out", cert},
                   kQuiet);
    const auto fresh = [&] {
        fs::copy_file(input, work, fs::copy_options::overwrite_existing);
        fs::remove(out);
    };
    const Command varnoxSign = {varnox, "--sign", "--key", key, "--cert", cert, "--checksum", work};
    const Command varnoxEditSign = {varnox, "--stack", "4M", "--sign",     "--key",
                                    key,    "--cert",  cert, "--checksum", work};
    const Command varnoxEdit = {varnox, "--stack", "4M", "--checksum", work};
    const Command ossl = {osslsigncode, "sign",   "-certs", cert, "-key", key,
                          "-h",         "sha256", "-in",    work, "-out", out};

    const double sign = bench::MedianOf(runs, varnoxSign, fresh, kQuiet);
    const double osslSign = bench::MedianOf(runs, ossl, fresh, kQuiet);
    const double editSign = bench::MedianOf(runs, varnoxEditSign, fresh, kQuiet);
    std::vector<double> twoSteps;
    for (int i = 0; i < runs; ++i) {
        fresh();
        twoSteps.push_back(bench::TimeRun(varnoxEdit, kQuiet) + bench::TimeRun(ossl, kQuiet));
    }
    const double twoStep = bench::Median(twoSteps);
    fs::remove_all(folder);

    std::printf("signing %s (%.1f MiB), RSA-2048, SHA-256, median of %d runs\n", input.c_str(),
                static_cast<double>(fs::file_size(input)) / (1 << 20), runs);
    std::printf("  varnox --sign --checksum            %8.1f ms\n", sign);
    std::printf("  osslsigncode sign                   %8.1f ms\n", osslSign);
    std::printf("  ratio varnox / osslsigncode         %8.2fx (goal: at most 1.0x)\n",
                sign / osslSign);
    std::printf("  varnox --stack 4M --sign (one run)  %8.1f ms\n", editSign);
    std::printf("  varnox --stack 4M, then osslsigncode%8.1f ms\n", twoStep);
    std::printf("  ratio one run / two steps           %8.2fx\n", editSign / twoStep);
    return 0;
}
