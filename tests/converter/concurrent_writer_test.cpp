// The real native Varnox converting a file, round after round, while another
// process keeps it open (no lock: only a shared open, as Windows programs share
// a file) and rewrites and reads back other parts of it: the header bytes
// around the Subsystem field, other header bytes and the overlay. Varnox
// writes its two bytes and nothing else; nothing the other process wrote is
// lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "varnox_test_support.h"

namespace {

using namespace varnox_test;

const std::string kVarnox = VARNOX_BIN;
constexpr int kRounds = 200;
// Rounds go on past kRounds until this many conversions had a cycle of the
// other process end while they ran, up to kMaxRounds: how many overlap
// depends on the scheduler alone, so the test waits for them by count.
constexpr int kOverlapsWanted = 20;
constexpr int kMaxRounds = 50 * kRounds;
constexpr int64_t kFileSize = 16384;
constexpr int64_t kField = 128 + 92;  // L + 92 of the default header image

// The spans the other process rewrites. None of them holds a byte the header
// tests look at ("MZ", e_lfarlc, e_lfanew, the signature, the Subsystem
// field), so every round converts the file.
struct Span {
    int64_t start;
    int64_t length;
};
constexpr std::array<Span, 5> kSpans = {{
    {216, 4},   // CheckSum, right below the field
    {222, 4},   // right above it
    {64, 64},   // the DOS stub
    {132, 84},  // file header and the optional header up to CheckSum
    {512, 0},   // the overlay: a sliding window, see SliceOf
}};
constexpr int64_t kOverlaySlice = 1024;

// What the two processes share: the other process's view of the file (its
// every write applied) and how it is doing.
struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> cycles{0};
    std::atomic<int64_t> lostAt{-1};  // first offset read back wrong
    std::atomic<int> error{0};        // errno of a failed pwrite or pread
    uint8_t view[kFileSize];
};

// Cycle n's span: the fixed spans as they are, the overlay's slice moved on.
Span SliceOf(size_t index, uint64_t cycle) {
    Span span = kSpans[index];
    if (span.length == 0) {
        const int64_t slots = (kFileSize - span.start) / kOverlaySlice;
        span.start += static_cast<int64_t>(cycle % slots) * kOverlaySlice;
        span.length = kOverlaySlice;
    }
    return span;
}

// The other process: checks the whole file against its view of it, rewrites
// every span with bytes that change from cycle to cycle and reads each back at
// once, keeping its view up to date, until told to stop. Only system calls
// and the shared memory, as befits a forked child.
[[noreturn]] void RunOtherProcess(const std::string& path, Shared& shared) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        shared.error = errno;
        _exit(1);
    }
    uint8_t data[kOverlaySlice];
    uint8_t back[kOverlaySlice];
    static uint8_t whole[kFileSize];
    for (uint64_t n = 0; !shared.stop.load(); ++n) {
        // All of the file but the field is still what this process last saw.
        if (::pread(fd, whole, kFileSize, 0) != kFileSize) {
            shared.error = errno;
            _exit(1);
        }
        for (int64_t i = 0; i < kFileSize; ++i) {
            if (i != kField && i != kField + 1 && whole[i] != shared.view[i]) {
                shared.lostAt = i;
                _exit(1);
            }
        }
        for (size_t s = 0; s < kSpans.size(); ++s) {
            const Span span = SliceOf(s, n);
            const auto count = static_cast<size_t>(span.length);
            for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(n * 7 + s + i);
            if (::pwrite(fd, data, count, span.start) != static_cast<ssize_t>(count)) {
                shared.error = errno;
                _exit(1);
            }
            std::memcpy(shared.view + span.start, data, count);
            if (::pread(fd, back, count, span.start) != static_cast<ssize_t>(count)) {
                shared.error = errno;
                _exit(1);
            }
            for (size_t i = 0; i < count; ++i) {
                if (back[i] != data[i]) {
                    shared.lostAt = span.start + static_cast<int64_t>(i);
                    _exit(1);
                }
            }
        }
        shared.cycles.store(n + 1);
    }
    ::close(fd);
    _exit(0);
}

// The bytes at the field, read the way any other reader would.
std::array<uint8_t, 2> ReadField(int fd) {
    std::array<uint8_t, 2> field{0xEE, 0xEE};
    EXPECT_EQ(::pread(fd, field.data(), 2, kField), 2);
    return field;
}

class ConcurrentWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        shared_ = new (memory) Shared;
    }
    void TearDown() override {
        if (other_ > 0) {
            shared_->stop = true;
            ::waitpid(other_, nullptr, 0);
        }
        shared_->~Shared();
        ::munmap(shared_, sizeof(Shared));
    }

    ScratchDir dir_;
    Shared* shared_ = nullptr;
    pid_t other_ = -1;
};

TEST_F(ConcurrentWriterTest, VarnoxWritesOnlyItsFieldAndLosesNoOtherWrite) {
    const std::string path = dir_ / "prog.exe";
    const Bytes initial = BuildHeader({.size = kFileSize});
    WriteBytes(path, initial);
    std::memcpy(shared_->view, initial.data(), initial.size());

    other_ = ::fork();
    ASSERT_GE(other_, 0);
    if (other_ == 0) RunOtherProcess(path, *shared_);

    // The test's own descriptor resets the field between rounds; like the
    // other process it holds no lock.
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const uint8_t windowed[2] = {0x02, 0x00};
    int overlapped = 0;  // rounds during which the other process finished a cycle
    int round = 0;
    for (; round < kRounds || (overlapped < kOverlapsWanted && round < kMaxRounds); ++round) {
        // Each round starts once the other process has gone on since the last.
        const uint64_t before = shared_->cycles.load();
        int status = 0;
        while (shared_->cycles.load() == before) {
            if (::waitpid(other_, &status, WNOHANG) == other_) {
                other_ = -1;
                FAIL() << "the other process ended in round " << round << ", status " << status
                       << ", lost at " << shared_->lostAt << ", errno " << shared_->error;
            }
            ::sched_yield();
        }
        ASSERT_EQ(::pwrite(fd, windowed, 2, kField), 2);

        const uint64_t cyclesAtStart = shared_->cycles.load();
        const RunResult run = RunProgram(kVarnox, {"prog.exe"}, dir_.Path());
        if (shared_->cycles.load() != cyclesAtStart) ++overlapped;
        ASSERT_EQ(run.out, "Varnox: Success -- Converted file to console app.\n")
            << "round " << round << ", stderr: " << run.err;
        ASSERT_EQ(run.exitStatus, 0) << "round " << round;
        ASSERT_EQ(ReadField(fd), (std::array<uint8_t, 2>{0x03, 0x00})) << "round " << round;
    }
    ::close(fd);
    EXPECT_GE(overlapped, kOverlapsWanted)
        << "conversions with a cycle of the other process ended during them, in " << round
        << " rounds";

    shared_->stop = true;
    int status = 0;
    ASSERT_EQ(::waitpid(other_, &status, 0), other_);
    other_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ", lost at " << shared_->lostAt << ", errno " << shared_->error;

    // The file is the other process's last view of it, with 03 00 at the field.
    Bytes expected(shared_->view, shared_->view + kFileSize);
    expected[kField] = 0x03;
    expected[kField + 1] = 0x00;
    const Bytes final = ReadBytes(path);
    ASSERT_EQ(final.size(), expected.size());
    for (int64_t i = 0; i < kFileSize; ++i) {
        ASSERT_EQ(final[i], expected[i]) << "offset " << i;
    }
    std::cout << round << " conversions, " << shared_->cycles << " cycles of the other "
              << "process, " << overlapped << " conversions with a cycle ended during them\n";
}

}  // namespace
