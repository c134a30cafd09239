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

#include "VarnoxTestSupport.h"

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
    int64_t lngStart;
    int64_t lngLength;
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
    std::atomic<bool> blnStop{false};
    std::atomic<uint64_t> lngCycles{0};
    std::atomic<int64_t> lngLostAt{-1};  // first offset read back wrong
    std::atomic<int> intError{0};        // errno of a failed pwrite or pread
    uint8_t bytView[kFileSize];
};

// Cycle n's span: the fixed spans as they are, the overlay's slice moved on.
Span SliceOf(size_t xlngSpan, uint64_t xlngCycle) {
    Span udtSpan = kSpans[xlngSpan];
    if (udtSpan.lngLength == 0) {
        const int64_t lngSlots = (kFileSize - udtSpan.lngStart) / kOverlaySlice;
        udtSpan.lngStart += static_cast<int64_t>(xlngCycle % lngSlots) * kOverlaySlice;
        udtSpan.lngLength = kOverlaySlice;
    }
    return udtSpan;
}

// The other process: checks the whole file against its view of it, rewrites
// every span with bytes that change from cycle to cycle and reads each back at
// once, keeping its view up to date, until told to stop. Only system calls
// and the shared memory, as befits a forked child.
[[noreturn]] void RunOtherProcess(const std::string& xstrPath, Shared& xudtShared) {
    const int intFd = ::open(xstrPath.c_str(), O_RDWR);
    if (intFd < 0) {
        xudtShared.intError = errno;
        _exit(1);
    }
    uint8_t bytData[kOverlaySlice];
    uint8_t bytBack[kOverlaySlice];
    static uint8_t bytWhole[kFileSize];
    for (uint64_t n = 0; !xudtShared.blnStop.load(); ++n) {
        // All of the file but the field is still what this process last saw.
        if (::pread(intFd, bytWhole, kFileSize, 0) != kFileSize) {
            xudtShared.intError = errno;
            _exit(1);
        }
        for (int64_t i = 0; i < kFileSize; ++i) {
            if (i != kField && i != kField + 1 && bytWhole[i] != xudtShared.bytView[i]) {
                xudtShared.lngLostAt = i;
                _exit(1);
            }
        }
        for (size_t s = 0; s < kSpans.size(); ++s) {
            const Span udtSpan = SliceOf(s, n);
            const auto lngCount = static_cast<size_t>(udtSpan.lngLength);
            for (size_t i = 0; i < lngCount; ++i) bytData[i] = static_cast<uint8_t>(n * 7 + s + i);
            if (::pwrite(intFd, bytData, lngCount, udtSpan.lngStart) !=
                static_cast<ssize_t>(lngCount)) {
                xudtShared.intError = errno;
                _exit(1);
            }
            std::memcpy(xudtShared.bytView + udtSpan.lngStart, bytData, lngCount);
            if (::pread(intFd, bytBack, lngCount, udtSpan.lngStart) !=
                static_cast<ssize_t>(lngCount)) {
                xudtShared.intError = errno;
                _exit(1);
            }
            for (size_t i = 0; i < lngCount; ++i) {
                if (bytBack[i] != bytData[i]) {
                    xudtShared.lngLostAt = udtSpan.lngStart + static_cast<int64_t>(i);
                    _exit(1);
                }
            }
        }
        xudtShared.lngCycles.store(n + 1);
    }
    ::close(intFd);
    _exit(0);
}

// The bytes at the field, read the way any other reader would.
std::array<uint8_t, 2> ReadField(int xintFd) {
    std::array<uint8_t, 2> bytField{0xEE, 0xEE};
    EXPECT_EQ(::pread(xintFd, bytField.data(), 2, kField), 2);
    return bytField;
}

class ConcurrentWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        void* udtMemory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                                 MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(udtMemory, MAP_FAILED);
        m_udtShared = new (udtMemory) Shared;
    }
    void TearDown() override {
        if (m_lngOther > 0) {
            m_udtShared->blnStop = true;
            ::waitpid(m_lngOther, nullptr, 0);
        }
        m_udtShared->~Shared();
        ::munmap(m_udtShared, sizeof(Shared));
    }

    ScratchDir m_udtDir;
    Shared* m_udtShared = nullptr;
    pid_t m_lngOther = -1;
};

TEST_F(ConcurrentWriterTest, VarnoxWritesOnlyItsFieldAndLosesNoOtherWrite) {
    const std::string strPath = m_udtDir / "prog.exe";
    const Bytes bytStart = BuildHeader({.lngSize = kFileSize});
    WriteBytes(strPath, bytStart);
    std::memcpy(m_udtShared->bytView, bytStart.data(), bytStart.size());

    m_lngOther = ::fork();
    ASSERT_GE(m_lngOther, 0);
    if (m_lngOther == 0) RunOtherProcess(strPath, *m_udtShared);

    // The test's own descriptor resets the field between rounds; like the
    // other process it holds no lock.
    const int intFd = ::open(strPath.c_str(), O_RDWR);
    ASSERT_GE(intFd, 0);
    const uint8_t bytWindowed[2] = {0x02, 0x00};
    int intOverlapped = 0;  // rounds during which the other process finished a cycle
    int intRound = 0;
    for (; intRound < kRounds || (intOverlapped < kOverlapsWanted && intRound < kMaxRounds);
         ++intRound) {
        // Each round starts once the other process has gone on since the last.
        const uint64_t lngBefore = m_udtShared->lngCycles.load();
        int intStatus = 0;
        while (m_udtShared->lngCycles.load() == lngBefore) {
            if (::waitpid(m_lngOther, &intStatus, WNOHANG) == m_lngOther) {
                m_lngOther = -1;
                FAIL() << "the other process ended in round " << intRound << ", status "
                       << intStatus << ", lost at " << m_udtShared->lngLostAt << ", errno "
                       << m_udtShared->intError;
            }
            ::sched_yield();
        }
        ASSERT_EQ(::pwrite(intFd, bytWindowed, 2, kField), 2);

        const uint64_t lngStart = m_udtShared->lngCycles.load();
        const RunResult udtRun = RunProgram(kVarnox, {"prog.exe"}, m_udtDir.Path());
        if (m_udtShared->lngCycles.load() != lngStart) ++intOverlapped;
        ASSERT_EQ(udtRun.strOut, "Varnox: Success -- Converted file to console app.\n")
            << "round " << intRound << ", stderr: " << udtRun.strErr;
        ASSERT_EQ(udtRun.intExitStatus, 0) << "round " << intRound;
        ASSERT_EQ(ReadField(intFd), (std::array<uint8_t, 2>{0x03, 0x00})) << "round " << intRound;
    }
    ::close(intFd);
    EXPECT_GE(intOverlapped, kOverlapsWanted)
        << "conversions with a cycle of the other process ended during them, in " << intRound
        << " rounds";

    m_udtShared->blnStop = true;
    int intStatus = 0;
    ASSERT_EQ(::waitpid(m_lngOther, &intStatus, 0), m_lngOther);
    m_lngOther = -1;
    EXPECT_TRUE(WIFEXITED(intStatus) && WEXITSTATUS(intStatus) == 0)
        << "status " << intStatus << ", lost at " << m_udtShared->lngLostAt << ", errno "
        << m_udtShared->intError;

    // The file is the other process's last view of it, with 03 00 at the field.
    Bytes bytExpected(m_udtShared->bytView, m_udtShared->bytView + kFileSize);
    bytExpected[kField] = 0x03;
    bytExpected[kField + 1] = 0x00;
    const Bytes bytFinal = ReadBytes(strPath);
    ASSERT_EQ(bytFinal.size(), bytExpected.size());
    for (int64_t i = 0; i < kFileSize; ++i) {
        ASSERT_EQ(bytFinal[i], bytExpected[i]) << "offset " << i;
    }
    std::cout << intRound << " conversions, " << m_udtShared->lngCycles << " cycles of the other "
              << "process, " << intOverlapped << " conversions with a cycle ended during them\n";
}

}  // namespace
