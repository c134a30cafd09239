// The signature check's speed on a 64 MiB windowed executable (PE32+):
//   - the Authenticode hash alone (modAuthenticode's ComputeImageDigest),
//     SHA-1, SHA-256, SHA-384 and SHA-512, on the file held in memory: MB/s;
//   - on a copy signed with osslsigncode (a key made here), SHA-256: the
//     whole `Varnox --print` and `Varnox --check` (process start, and the
//     one pass of the checksum and the hash), beside `osslsigncode verify`
//     and `openssl dgst -sha256` of the file (one plain digest, the floor),
//     and --check's time as a multiple of that floor (goal: at most 1.2);
//   - on a dual-signed copy (SHA-1 with a nested SHA-256 signature):
//     `Varnox --check`, which computes both digests in its one pass.
// Prints medians; asserts nothing.
//
// usage: bench_authenticode VARNOX OSSLSIGNCODE OPENSSL LARGE64 [RUNS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "modAuthenticode.h"
#include "modPeImage.h"

namespace {

namespace au = modAuthenticode;
namespace pe = modPeImage;
namespace fs = std::filesystem;
using bench::Command;
using bench::Median;
using Clock = std::chrono::steady_clock;

// Error output discarded too: openssl req reports its progress there.
constexpr bench::RunRules kQuiet = {.discardErrors = true};

double TimeRun(const Command& command) {
    return bench::TimeRun(command, kQuiet);
}

double MedianOf(int runs, const Command& command) {
    return bench::MedianOf(runs, command, {}, kQuiet);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The hash alone, on the bytes in memory; the median in milliseconds.
double HashTime(const std::vector<uint8_t>& file, modVarnoxDigest::DigestAlgorithm algorithm,
                int runs) {
    const pe::ReadFunction read = [&](int64_t offset, uint8_t* buffer, int64_t count,
                                      int64_t& got) {
        got = std::max<int64_t>(
            0, std::min<int64_t>(count, static_cast<int64_t>(file.size()) - offset));
        if (got > 0) std::memcpy(buffer, file.data() + offset, static_cast<size_t>(got));
        return modStatus::Success();
    };
    pe::PeHeaders headers;
    if (!pe::ReadHeaders(read, static_cast<int64_t>(file.size()), headers).Ok()) {
        std::fprintf(stderr, "the input is no PE file\n");
        std::exit(1);
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        std::vector<uint8_t> digest;
        const Clock::time_point start = Clock::now();
        const modStatus::Status status =
            au::ComputeImageDigest(read, au::LayoutOf(headers), algorithm, digest);
        const Clock::time_point end = Clock::now();
        if (!status.Ok()) {
            std::fprintf(stderr, "hash failed: %s\n", status.strReason.c_str());
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: bench_authenticode VARNOX OSSLSIGNCODE OPENSSL LARGE64 [RUNS]\n");
        return 2;
    }
    const std::string varnox = argv[1], osslsigncode = argv[2], openssl = argv[3], large = argv[4];
    const int runs = argc > 5 ? std::atoi(argv[5]) : 11;
    const fs::path dir =
        fs::temp_directory_path() / ("bench_authenticode." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string key = dir / "key.pem", cert = dir / "cert.pem",
                      signedFile = dir / "signed.exe";
    TimeRun({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=bench",
             "-days", "1", "-keyout", key, "-out", cert});
    TimeRun({osslsigncode, "sign", "-certs", cert, "-key", key, "-h", "sha256", "-in", large,
             "-out", signedFile});

    const std::vector<uint8_t> bytes = ReadAll(signedFile);
    const double mib = static_cast<double>(bytes.size()) / (1 << 20);
    std::printf("Authenticode hash of %.1f MiB in memory (median of %d):\n", mib, runs);
    for (const auto& [name, algorithm] :
         {std::pair{"SHA-1", modVarnoxDigest::DigestAlgorithm::kSha1},
          std::pair{"SHA-256", modVarnoxDigest::DigestAlgorithm::kSha256},
          std::pair{"SHA-384", modVarnoxDigest::DigestAlgorithm::kSha384},
          std::pair{"SHA-512", modVarnoxDigest::DigestAlgorithm::kSha512}}) {
        const double ms = HashTime(bytes, algorithm, runs);
        std::printf("  %-8s %8.1f ms  %6.0f MB/s\n", name, ms,
                    static_cast<double>(bytes.size()) / 1e6 / (ms / 1e3));
    }

    std::printf("On the signed %.1f MiB file, SHA-256, process start included (median):\n", mib);
    const double print = MedianOf(runs, {varnox, "--print", signedFile});
    const double check = MedianOf(runs, {varnox, "--check", signedFile});
    const double headers = MedianOf(runs, {varnox, "--print", "--headers-only", signedFile});
    const double dgst = MedianOf(runs, {openssl, "dgst", "-sha256", signedFile});
    std::vector<double> verify;
    verify.reserve(3);
    for (int i = 0; i < 3; ++i)
        verify.push_back(TimeRun({osslsigncode, "verify", "-CAfile", cert, signedFile}));
    std::printf("  Varnox --print                  %8.1f ms\n", print);
    std::printf("  Varnox --check                  %8.1f ms\n", check);
    std::printf("  Varnox --print --headers-only   %8.1f ms (no hash)\n", headers);
    std::printf("  openssl dgst -sha256            %8.1f ms (one plain digest)\n", dgst);
    std::printf("  osslsigncode verify (3 runs)    %8.1f ms (%.1f times Varnox --check)\n",
                Median(verify), Median(verify) / check);
    std::printf("  Varnox --check / openssl dgst   %8.2f (goal: at most 1.2)\n", check / dgst);

    const std::string sha1File = dir / "sha1.exe", dualFile = dir / "dual.exe";
    TimeRun({osslsigncode, "sign", "-certs", cert, "-key", key, "-h", "sha1", "-in", large, "-out",
             sha1File});
    TimeRun({osslsigncode, "sign", "-certs", cert, "-key", key, "-h", "sha256", "-nest", "-in",
             sha1File, "-out", dualFile});
    const double dual = MedianOf(runs, {varnox, "--check", dualFile});
    std::printf("Dual-signed (SHA-1, nested SHA-256), both digests in one pass (median):\n");
    std::printf("  Varnox --check                  %8.1f ms (%.2f times openssl dgst -sha256)\n",
                dual, dual / dgst);
    fs::remove_all(dir);
    return 0;
}
