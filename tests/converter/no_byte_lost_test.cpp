// What the options form must never do to a user's file, on real files
// through the real program: write the input through another name for it,
// leave a half-written or wrongly moded --output, cut section data with
// --strip-signature, or lose the times --preserve-dates promises.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "pe_samples.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;

const std::string kVarnox = VARNOX_BIN;

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// The output named as the input by another spelling: refused before
// anything is opened for writing, the input as it was. A change that
// changes nothing is refused too.
struct SpellingCase {
    const char* name;
    std::string (*output)(const ScratchDir& dir);  // after "in.exe" and its links exist
    const char* change;
};

class OtherSpelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(OtherSpelling, IsRefusedAndTheInputKept) {
    ScratchDir dir;
    const Bytes before = BuildPe({});
    WriteBytes(dir / "in.exe", before);
    ASSERT_EQ(::symlink("in.exe", (dir / "link.exe").c_str()), 0);
    ASSERT_EQ(::link((dir / "in.exe").c_str(), (dir / "hard.exe").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    const RunResult run = RunProgram(
        kVarnox, {"--output", GetParam().output(dir), "--subsystem", GetParam().change, "in.exe"},
        dir.Path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Varnox: in.exe: --output names the input file; the file is unchanged\n");
    EXPECT_EQ(ReadBytes(dir / "in.exe"), before);
}

const SpellingCase kSpellings[] = {
    {"DotSlash", [](const ScratchDir&) { return std::string("./in.exe"); }, "console"},
    {"AbsolutePath", [](const ScratchDir& dir) { return dir / "in.exe"; }, "console"},
    {"ThroughAFolder", [](const ScratchDir&) { return std::string("sub/../in.exe"); }, "console"},
    {"Symlink", [](const ScratchDir&) { return std::string("link.exe"); }, "console"},
    {"HardLink", [](const ScratchDir&) { return std::string("hard.exe"); }, "console"},
    {"NoChange", [](const ScratchDir&) { return std::string("./in.exe"); }, "windows"},
};
INSTANTIATE_TEST_SUITE_P(Output, OtherSpelling, ::testing::ValuesIn(kSpellings),
                         [](const auto& info) { return std::string(info.param.name); });

// The copy takes the input's mode bits, as objcopy's does, and replaces
// an existing output whole; no temporary file stays behind.
TEST(NoByteLost, OutputKeepsTheModeAndReplacesTheOldOutput) {
    ScratchDir dir;
    WriteBytes(dir / "in.exe", BuildPe({}));
    ASSERT_EQ(::chmod((dir / "in.exe").c_str(), 0751), 0);
    WriteBytes(dir / "out.exe", Bytes(100000, 0xAA));
    const RunResult run = RunProgram(
        kVarnox, {"--output", "out.exe", "--subsystem", "console", "in.exe"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(StatOf(dir / "out.exe").st_mode & 07777, 0751u);
    Bytes expected = BuildPe({});
    expected[SubsystemAt(expected)] = 3;
    EXPECT_EQ(ReadBytes(dir / "out.exe"), expected);
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
}

// A copy that cannot be put in place leaves the output as it was (here a
// folder, which no file can replace), says so, and leaves nothing behind.
TEST(NoByteLost, FailedOutputLeavesTheOutputAsItWas) {
    ScratchDir dir;
    const Bytes before = BuildPe({});
    WriteBytes(dir / "in.exe", before);
    ASSERT_EQ(::mkdir((dir / "out.exe").c_str(), 0755), 0);
    WriteBytes(dir / "out.exe/kept", Bytes(10, 1));
    const RunResult run = RunProgram(
        kVarnox, {"--output", "out.exe", "--subsystem", "console", "in.exe"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(run.err.starts_with("Varnox: in.exe: cannot write out.exe: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("; out.exe is as it was; the file is unchanged\n")) << run.err;
    EXPECT_EQ(run.err.find("unchanged,"), std::string::npos);
    EXPECT_EQ(ReadBytes(dir / "in.exe"), before);
    EXPECT_EQ(ReadBytes(dir / "out.exe/kept"), Bytes(10, 1));
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
}

// --preserve-dates keeps the times the file had before Varnox opened it,
// the access time too (a read moves it under relatime when it is older
// than the modification), for the input and for the copy.
TEST(NoByteLost, PreserveDatesKeepsBothTimes) {
    ScratchDir dir;
    WriteBytes(dir / "in.exe", BuildPe({}));
    const struct timespec old[2] = {{1000000000, 0}, {1100000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "in.exe").c_str(), old, 0), 0);
    const auto expectOld = [&](const std::string& path) {
        const struct stat info = StatOf(path);
        EXPECT_EQ(info.st_atim.tv_sec, 1000000000) << path;
        EXPECT_EQ(info.st_mtim.tv_sec, 1100000000) << path;
        EXPECT_EQ(info.st_mtim.tv_nsec, 500) << path;
    };
    RunResult run = RunProgram(kVarnox,
                               {"--preserve-dates", "--output", "out.exe", "--subsystem", "console",
                                "--checksum", "in.exe"},
                               dir.Path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    expectOld(dir / "in.exe");
    expectOld(dir / "out.exe");
    run =
        RunProgram(kVarnox, {"--preserve-dates", "--subsystem", "console", "--checksum", "in.exe"},
                   dir.Path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    expectOld(dir / "in.exe");
    EXPECT_EQ(SubsystemOf(ReadBytes(dir / "in.exe")), 3);
}

// --strip-signature on a mingw program whose certificate directory names
// no signature after the image: the directory over the sections' data
// (0x600, the rest of the file), and the same with a plausible
// WIN_CERTIFICATE planted at the start of .text. The first is cleared with
// no byte removed, the second refused with the file left byte for byte;
// objcopy-style cutting would leave only the headers.
class StripOfAMingwProgram : public ::testing::TestWithParam<bool> {};

TEST_P(StripOfAMingwProgram, KeepsEveryByteOfTheImage) {
    ScratchDir dir;
    Bytes file = ReadBytes(SAMPLE_PE32_EXE);
    const int64_t directory = OptionalHeaderAt(file) + 96 + 4 * 8;
    const auto size = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) {
        file[directory + i] = static_cast<uint8_t>(0x600 >> (8 * i));
        file[directory + 4 + i] = static_cast<uint8_t>((size - 0x600) >> (8 * i));
    }
    if (GetParam()) {
        const uint32_t length = size - 0x600;
        const uint8_t header[8] = {static_cast<uint8_t>(length),
                                   static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length >> 16),
                                   0,
                                   0,
                                   2,
                                   2,
                                   0};
        std::copy(header, header + 8, file.begin() + 0x600);
    }
    WriteBytes(dir / "m.exe", file);
    const RunResult run = RunProgram(kVarnox, {"--strip-signature", "m.exe"}, dir.Path());
    if (GetParam()) {
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find("lies inside the image"), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with("; the file is unchanged\n")) << run.err;
        EXPECT_EQ(ReadBytes(dir / "m.exe"), file);
        return;
    }
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("certificate directory cleared"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("no byte removed"), std::string::npos) << run.out;
    Bytes expected = file;
    std::fill(expected.begin() + directory, expected.begin() + directory + 8, 0);
    EXPECT_EQ(ReadBytes(dir / "m.exe"), expected);
}

INSTANTIATE_TEST_SUITE_P(Strip, StripOfAMingwProgram, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "PlantedCertificate" : "NoCertificate");
});

}  // namespace
