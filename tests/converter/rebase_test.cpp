// --rebase on real files against pefile's relocate_image (the project's own
// DLLs, a sample of Wine's, the mingw runtime's), byte for byte; each
// relocation kind on a small image against pefile, and the ARM kinds
// against llvm-mc's encodings; the checks of the new base and of the
// relocation directory, each boundary from both sides; and images rebased
// together, upwards and downwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pe_samples.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace fs = std::filesystem;

const std::string kVarnox = VARNOX_BIN;

void Put(Bytes& file, int64_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) file.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t Get(const Bytes& file, int64_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | file.at(at + i);
    return value;
}

// Runs pefile_rebase.py on "source base output [checksum]" lines.
void PefileRebase(const std::vector<std::string>& lines) {
    ScratchDir dir;
    std::ofstream(dir / "jobs") << [&] {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }();
    const RunResult run = RunProgram(
        "/bin/sh", {"-c", std::string(PYTHON3) + " " + PEFILE_REBASE + " < jobs"}, dir.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
}

// A DLL of three sections: .data at RVA 0x1000 (file 0x400) holding the
// words to relocate, .reloc at 0x2000 (file 0x600) holding the blocks.
struct Image {
    bool pe32Plus = false;
    uint16_t machine = 0x14c;
    uint16_t characteristics = 0x2102;  // DLL, executable, 32-bit
    uint64_t base = 0x10000000;
    uint32_t sizeOfImage = 0x3000;
    // Blocks: the page's RVA and the entries (kind << 12 | offset).
    std::vector<std::pair<uint32_t, std::vector<uint16_t>>> blocks = {{0x1000, {0x3010}}};
    int64_t sizeOfBlock = -1;  // the first block's SizeOfBlock; -1: as its entries need
    bool directory = true;
    uint32_t dataVirtualSize = 0x200;
    uint32_t dataRawSize = 0x200;
    int64_t cut = 0;  // bytes cut off the end of the file
    Bytes data;       // the first bytes of .data; the rest a pattern
};

constexpr int64_t kDataOffset = 0x400;
constexpr int64_t kRelocOffset = 0x600;

Bytes Build(const Image& image) {
    PeLayout layout;
    layout.pe32Plus = image.pe32Plus;
    layout.size = 0x800;
    layout.machine = image.machine;
    layout.characteristics = image.characteristics;
    layout.imageBase = image.base;
    layout.sections = 2;
    Bytes file = BuildPe(layout);
    const int64_t o = OptionalHeaderAt(file);
    Put(file, o + 32, 0x1000, 4);  // SectionAlignment
    Put(file, o + 36, 0x200, 4);   // FileAlignment
    Put(file, o + 56, image.sizeOfImage, 4);
    Put(file, o + 60, 0x400, 4);  // SizeOfHeaders
    Bytes relocs;
    for (size_t i = 0; i < image.blocks.size(); ++i) {
        const auto& [page, entries] = image.blocks[i];
        const size_t at = relocs.size();
        relocs.resize(at + 8 + 2 * entries.size());
        const int64_t size = i == 0 && image.sizeOfBlock >= 0
                                 ? image.sizeOfBlock
                                 : static_cast<int64_t>(8 + 2 * entries.size());
        Put(relocs, static_cast<int64_t>(at), page, 4);
        Put(relocs, static_cast<int64_t>(at) + 4, static_cast<uint64_t>(size), 4);
        for (size_t e = 0; e < entries.size(); ++e)
            Put(relocs, static_cast<int64_t>(at + 8 + 2 * e), entries[e], 2);
    }
    const int64_t directories = o + (image.pe32Plus ? 112 : 96);
    if (image.directory) {
        Put(file, directories + 5 * 8, 0x2000, 4);
        Put(file, directories + 5 * 8 + 4, relocs.size(), 4);
    }
    const int64_t table = o + (image.pe32Plus ? 240 : 224);
    const auto section = [&](int index, const char* name, uint32_t virtualSize, uint32_t rva,
                             uint32_t rawSize, uint32_t rawOffset, uint32_t flags) {
        const int64_t at = table + 40 * index;
        for (int i = 0; name[i] != 0; ++i) file.at(at + i) = static_cast<uint8_t>(name[i]);
        Put(file, at + 8, virtualSize, 4);
        Put(file, at + 12, rva, 4);
        Put(file, at + 16, rawSize, 4);
        Put(file, at + 20, rawOffset, 4);
        Put(file, at + 36, flags, 4);
    };
    section(0, ".data", image.dataVirtualSize, 0x1000, image.dataRawSize, kDataOffset, 0xC0000040);
    section(1, ".reloc", static_cast<uint32_t>(relocs.size()), 0x2000, 0x200, kRelocOffset,
            0x42000040);
    for (int64_t i = 0; i < 0x200; ++i)
        file[kDataOffset + i] = static_cast<uint8_t>(
            i < static_cast<int64_t>(image.data.size()) ? image.data[i] : 0x11 * (i % 13) + 3);
    std::copy(relocs.begin(), relocs.end(), file.begin() + kRelocOffset);
    file.resize(file.size() - static_cast<size_t>(image.cut));
    return file;
}

std::string HexText(uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// ---- Every kind, against pefile ---------------------------------------------

struct KindCase {
    const char* name;
    bool pe32Plus;
    std::vector<uint16_t> entries;
    uint64_t base;        // the new ImageBase; the image's is 0x10000000
    bool changes = true;  // LOW: a move by 64 KiB steps leaves the low half
};

class KindAgainstPefile : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindAgainstPefile, GivesPefilesBytes) {
    const KindCase& c = GetParam();
    ScratchDir dir;
    Image image;
    image.pe32Plus = c.pe32Plus;
    if (c.pe32Plus) image.characteristics = 0x2022;  // DLL, executable, large-address-aware
    image.blocks = {{0x1000, c.entries}};
    WriteBytes(dir / "ours.dll", Build(image));
    WriteBytes(dir / "theirs.dll", Build(image));
    const RunResult run =
        RunProgram(kVarnox, {"--rebase", HexText(c.base), "ours.dll"}, dir.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    PefileRebase({dir / "theirs.dll " + HexText(c.base) + " " + dir / "pefile.dll"});
    EXPECT_EQ(ReadBytes(dir / "ours.dll"), ReadBytes(dir / "pefile.dll")) << run.out;
    if (c.changes) {
        EXPECT_NE(ReadBytes(dir / "ours.dll"), ReadBytes(dir / "theirs.dll"));
    }
}

// Kinds with ABSOLUTE padding between them, words at odd offsets and one
// across another.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindAgainstPefile,
    ::testing::Values(KindCase{"HighLow", false, {0x3010, 0x0000, 0x3023, 0x3021}, 0x20000000},
                      KindCase{"HighLowDown", false, {0x3010, 0x3100}, 0x00400000},
                      KindCase{"Low", false, {0x2050, 0x2051}, 0x20000000, false},
                      KindCase{"Dir64", true, {0xa060, 0xa068, 0x0000, 0xa1f8}, 0x7ff612340000},
                      KindCase{"Dir64Down", true, {0xa060}, 0x10000},
                      KindCase{"HighLowInPe32Plus", true, {0x3010}, 0x180000000}),
    [](const auto& info) { return std::string(info.param.name); });

// HIGH adds the high half of the difference to its 16-bit word (pefile
// 2023.2.7 stores (word + difference) >> 16 instead, so it is no oracle
// here): 0x03cf + 0x1345 at 0x40, 0xffff + 0x1345 wrapping at 0x43.
TEST(RebaseKinds, HighAddsTheHighHalfOfTheDifference) {
    ScratchDir dir;
    Image image;
    image.data = Bytes(0x48, 0);
    image.data[0x40] = 0xcf;
    image.data[0x41] = 0x03;
    image.data[0x43] = 0xff;
    image.data[0x44] = 0xff;
    image.blocks = {{0x1000, {0x1040, 0x1043}}};
    WriteBytes(dir / "high.dll", Build(image));
    const RunResult run = RunProgram(kVarnox, {"--rebase", "0x23450000", "high.dll"}, dir.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Bytes after = ReadBytes(dir / "high.dll");
    EXPECT_EQ(Get(after, kDataOffset + 0x40, 2), 0x1714u);
    EXPECT_EQ(Get(after, kDataOffset + 0x43, 2), 0x1344u);
}

// HIGHADJ takes two slots: the high half at its offset and the low half,
// signed, in the next slot; the high half is rounded for the low one.
TEST(RebaseKinds, HighAdjRoundsForItsLowHalf) {
    ScratchDir dir;
    Image image;
    image.data = {0x00, 0x00, 0x34, 0x12, 0x34, 0x12};  // high halves 0x1234 at 2 and 4
    // 0x12348000 + 0x00010000 rounds to 0x1235; 0x12347fff stays at 0x1234+1.
    image.blocks = {{0x1000, {0x4002, 0x8000, 0x4004, 0x7fff}}};
    WriteBytes(dir / "adj.dll", Build(image));
    const RunResult run = RunProgram(kVarnox, {"--rebase", "0x10010000", "adj.dll"}, dir.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Bytes after = ReadBytes(dir / "adj.dll");
    // (0x1234 << 16) - 0x8000 + 0x10000 = 0x12348000, + 0x8000 >> 16 = 0x1235;
    // (0x1234 << 16) + 0x7fff + 0x10000 = 0x12357fff, + 0x8000 >> 16 = 0x1235.
    EXPECT_EQ(Get(after, kDataOffset + 2, 2), 0x1235u);
    EXPECT_EQ(Get(after, kDataOffset + 4, 2), 0x1235u);
    EXPECT_NE(run.out.find("2 relocations applied"), std::string::npos) << run.out;
}

// ---- The ARM kinds, against llvm-mc -----------------------------------------

Bytes Assemble(const std::string& triple, uint32_t value) {
    ScratchDir dir;
    std::ofstream(dir / "in.s") << "movw r0, #" << (value & 0xffff) << "\nmovt r0, #"
                                << (value >> 16) << "\n";
    const RunResult run =
        RunProgram(LLVM_MC, {"-triple=" + triple, "-show-encoding", dir / "in.s"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    Bytes bytes;
    const std::regex byte("0x([0-9a-f]{2})");
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), byte), end; it != end; ++it)
        bytes.push_back(static_cast<uint8_t>(std::stoul((*it)[1], nullptr, 16)));
    EXPECT_EQ(bytes.size(), 8u) << run.out;
    return bytes;
}

struct Mov32Case {
    const char* name;
    const char* triple;
    uint16_t kind;
};

class Mov32 : public ::testing::TestWithParam<Mov32Case> {};

// A MOVW, MOVT pair loading 0x1000fe34, moved by 0x2fff0000 - 0x10000000:
// the result is the pair llvm-mc makes for 0x3ffefe34 (the carry of the
// low half reaches the high one through the move of 0x1fff0000).
TEST_P(Mov32, PairLoadsTheMovedAddress) {
    ScratchDir dir;
    Image image;
    image.machine = 0x1c4;  // ARMNT
    image.data = Assemble(GetParam().triple, 0x1000fe34);
    image.blocks = {{0x1000, {static_cast<uint16_t>(GetParam().kind << 12)}}};
    WriteBytes(dir / "arm.dll", Build(image));
    const RunResult run = RunProgram(kVarnox, {"--rebase", "0x2fff0000", "arm.dll"}, dir.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Bytes after = ReadBytes(dir / "arm.dll");
    EXPECT_EQ(Bytes(after.begin() + kDataOffset, after.begin() + kDataOffset + 8),
              Assemble(GetParam().triple, 0x1000fe34 + 0x1fff0000));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Mov32,
                         ::testing::Values(Mov32Case{"ArmMov32", "armv7-windows", 5},
                                           Mov32Case{"ThumbMov32", "thumbv7-windows", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What is refused, and the cases just inside -----------------------------

struct CheckCase {
    const char* name;
    Image image;
    uint64_t base;
    const char* reason;  // nullptr: rebased
};

class RebaseChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RebaseChecks, RefusedWithTheReasonAndNoWriteOrRebased) {
    const CheckCase& c = GetParam();
    ScratchDir dir;
    const Bytes before = Build(c.image);
    WriteBytes(dir / "lib.dll", before);
    const RunResult run = RunProgram(kVarnox, {"--rebase", HexText(c.base), "lib.dll"}, dir.Path());
    if (c.reason == nullptr) {
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(ReadBytes(dir / "lib.dll"), before);
        return;
    }
    EXPECT_EQ(run.exitStatus, 1) << run.out;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the file is unchanged"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(dir / "lib.dll"), before);
}

Image With(void (*change)(Image&)) {
    Image image;
    change(image);
    return image;
}

// At 0x7ffd0000 an image of SizeOfImage 0x30000 ends at 2 GiB exactly;
// at 0xfffd0000 at 4 GiB; a PE32+ image of 0x10000 at the last 64 KiB of
// the address space ends at 2^64.
INSTANTIATE_TEST_SUITE_P(
    Cases, RebaseChecks,
    ::testing::Values(
        CheckCase{"Aligned", {}, 0x20010000, nullptr},
        CheckCase{"NotAligned", {}, 0x20018000, "is not a multiple of 64 KiB"},
        CheckCase{"Zero", {}, 0, "is not a multiple of 64 KiB above 0"},
        CheckCase{"EndsAt2GiB", With([](Image& i) { i.sizeOfImage = 0x30000; }), 0x7ffd0000,
                  nullptr},
        CheckCase{"EndsAbove2GiB", With([](Image& i) { i.sizeOfImage = 0x30001; }), 0x7ffd0000,
                  "would end above 2 GiB"},
        CheckCase{"LargeAddressAwareEndsAt4GiB", With([](Image& i) {
                      i.characteristics |= 0x20;
                      i.sizeOfImage = 0x30000;
                  }),
                  0xfffd0000, nullptr},
        CheckCase{"LargeAddressAwareEndsAbove4GiB", With([](Image& i) {
                      i.characteristics |= 0x20;
                      i.sizeOfImage = 0x30001;
                  }),
                  0xfffd0000, "would end above 4 GiB"},
        CheckCase{"Pe32AboveItsSpace", {}, 0x100000000, "would end above 2 GiB"},
        CheckCase{"Pe32PlusEndsAtTheTop", With([](Image& i) {
                      i.pe32Plus = true;
                      i.sizeOfImage = 0x10000;
                  }),
                  0xffffffffffff0000, nullptr},
        CheckCase{"Pe32PlusWraps", With([](Image& i) {
                      i.pe32Plus = true;
                      i.sizeOfImage = 0x10001;
                  }),
                  0xffffffffffff0000, "past the end of the 64-bit address space"},
        CheckCase{"NoRelocationDirectory", With([](Image& i) { i.directory = false; }), 0x20000000,
                  "it has no base relocations"},
        CheckCase{"RelocationsStripped", With([](Image& i) { i.characteristics |= 1; }), 0x20000000,
                  "were stripped"},
        CheckCase{"UnknownKind", With([](Image& i) {
                      i.blocks = {{0x1000, {0x3010, 0x9020}}};
                  }),
                  0x20000000, "kind 9 (MIPS_JMPADDR16)"},
        CheckCase{"ArmKindOnX86", With([](Image& i) {
                      i.blocks = {{0x1000, {0x5010}}};
                  }),
                  0x20000000, "kind 5 (MIPS_JMPADDR), which Varnox does not apply on i386"},
        CheckCase{"HighAdjWithoutItsSecondSlot", With([](Image& i) {
                      i.blocks = {{0x1000, {0x3010, 0x4020}}};
                  }),
                  0x20000000, "lacks its second slot"},
        CheckCase{"WordEndsWithTheData", With([](Image& i) {
                      i.blocks = {{0x1000, {0x31fc}}};
                  }),
                  0x20000000, nullptr},
        CheckCase{"WordCrossesTheDataEnd", With([](Image& i) {
                      i.blocks = {{0x1000, {0x31fd}}};
                  }),
                  0x20000000, "lies beyond the data section .data has in the file"},
        CheckCase{"WordInTheSectionsUninitializedPart", With([](Image& i) {
                      i.dataVirtualSize = 0x800;
                      i.blocks = {{0x1000, {0x3400}}};
                  }),
                  0x20000000, "lies beyond the data section .data has in the file"},
        CheckCase{"WordOutsideEverySection", With([](Image& i) {
                      i.blocks = {{0x1000, {0x3010}}, {0x5000, {0x3000}}};
                  }),
                  0x20000000,
                  "the relocation at RVA 0x00005000 (HIGHLOW) lies outside every section"},
        CheckCase{"WordInTheHeaders", With([](Image& i) {
                      i.blocks = {{0x0000, {0x3040}}};
                  }),
                  0x20000000, "lies outside every section"},
        // The directory (10 bytes at 0x600) and the end of a cut file.
        CheckCase{"DirectoryEndsWithTheFile", With([](Image& i) { i.cut = 0x800 - 0x60a; }),
                  0x20000000, nullptr},
        CheckCase{"DirectoryCutByTheEndOfTheFile", With([](Image& i) { i.cut = 0x800 - 0x609; }),
                  0x20000000, "past the end of the file (1545 bytes"},
        CheckCase{"BlockShorterThanItsHeader", With([](Image& i) { i.sizeOfBlock = 6; }),
                  0x20000000, "has SizeOfBlock 6"},
        CheckCase{"BlockOfOddSize", With([](Image& i) { i.sizeOfBlock = 9; }), 0x20000000,
                  "has SizeOfBlock 9"},
        CheckCase{"BlockPastTheDirectory", With([](Image& i) { i.sizeOfBlock = 12; }), 0x20000000,
                  "has SizeOfBlock 12"}),
    [](const auto& info) { return std::string(info.param.name); });

// The relocated word past the end of the file: .data's raw data runs past
// a file cut short.
TEST(RebaseChecks, WordInDataCutShortByTheEndOfTheFileIsRefused) {
    ScratchDir dir;
    Image image;
    image.blocks = {{0x1000, {0x3010}}};
    Bytes file = Build(image);
    // Move .reloc before .data in the file and cut .data short.
    const int64_t table = OptionalHeaderAt(file) + 224;
    Put(file, table + 20, 0x600, 4);       // .data at 0x600
    Put(file, table + 40 + 20, 0x400, 4);  // .reloc at 0x400
    std::copy(file.begin() + kRelocOffset, file.begin() + kRelocOffset + 0x20,
              file.begin() + kDataOffset);
    file.resize(0x608);
    WriteBytes(dir / "cut.dll", file);
    RunResult run = RunProgram(kVarnox, {"--rebase", "0x20000000", "cut.dll"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("past the end of the file (1544 bytes"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(dir / "cut.dll"), file);
    // The word just inside the file is relocated.
    file.resize(0x614);
    WriteBytes(dir / "cut.dll", file);
    run = RunProgram(kVarnox, {"--rebase", "0x20000000", "cut.dll"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
}

// A signed file: the rule of every edit (refused, --force breaks it).
TEST(RebaseChecks, SignedFileNeedsForce) {
    ScratchDir dir;
    Bytes file = Build({});
    AppendCertificate(file, 64);
    WriteBytes(dir / "signed.dll", file);
    RunResult run = RunProgram(kVarnox, {"--rebase", "0x20000000", "signed.dll"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("signature would no longer verify; --force"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadBytes(dir / "signed.dll"), file);
    run = RunProgram(kVarnox, {"--rebase", "0x20000000", "--force", "signed.dll"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("the signature no longer verifies"), std::string::npos) << run.out;
}

// ---- Real files against pefile ----------------------------------------------

std::vector<std::string> Sorted(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> paths;
    if (!fs::is_directory(folder)) return paths;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().string().ends_with(suffix)) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> WineSample() {
    std::vector<std::string> sample;
    std::istringstream folders(WINE_PE_CORPUS);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::vector<std::string> all = Sorted(folder, ".dll");
        for (size_t i = 0; i < all.size(); i += 23) sample.push_back(all[i]);
    }
    return sample;
}

std::vector<std::string> MingwDlls() {
    std::vector<std::string> dlls;
    for (const char* root : {"/usr/lib/gcc/i686-w64-mingw32", "/usr/lib/gcc/x86_64-w64-mingw32"}) {
        if (!fs::is_directory(root)) continue;
        for (const auto& version : fs::directory_iterator(root))
            for (const std::string& dll : Sorted(version.path().string(), ".dll"))
                dlls.push_back(dll);
    }
    return dlls;
}

struct CorpusCase {
    const char* name;
    std::vector<std::string> (*files)();
    bool checksum;
};

class RebaseCorpus : public ::testing::TestWithParam<CorpusCase> {};

// Each file moved up (PE32 to 0x20000000, PE32+ to 0x7ff612340000) or, every
// other one, down to 0x10000: Varnox's file is pefile's, byte for byte.
TEST_P(RebaseCorpus, EqualsPefilesRelocateImage) {
    const CorpusCase& c = GetParam();
    const std::vector<std::string> files = c.files();
    ASSERT_FALSE(files.empty());
    ScratchDir dir;
    std::vector<std::string> jobs, ours, theirs;
    for (size_t i = 0; i < files.size(); ++i) {
        const Bytes bytes = ReadBytes(files[i]);
        const bool pe32Plus = Get(bytes, OptionalHeaderAt(bytes), 2) == 0x20b;
        const std::string base = i % 2 == 1 ? "0x10000"
                                 : pe32Plus ? "0x7ff612340000"
                                            : "0x20000000";
        const std::string name =
            dir / (std::to_string(i) + "-" + fs::path(files[i]).filename().string());
        WriteBytes(name, bytes);
        theirs.push_back(name + ".pefile");
        jobs.push_back(files[i] + " " + base + " " + theirs.back() +
                       (c.checksum ? " checksum" : ""));
        std::vector<std::string> args = {"--rebase", base, name};
        if (c.checksum) args.insert(args.begin(), "--checksum");
        const RunResult run = RunProgram(kVarnox, args, dir.Path());
        ours.push_back(run.exitStatus == 0 ? name : "");
        if (run.exitStatus != 0) {
            EXPECT_NE(run.err.find("it has no base relocations"), std::string::npos) << run.err;
        }
    }
    PefileRebase(jobs);
    int compared = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const bool relocated = fs::exists(theirs[i]);
        EXPECT_EQ(relocated, !ours[i].empty()) << files[i];
        if (!relocated || ours[i].empty()) continue;
        EXPECT_TRUE(ReadBytes(ours[i]) == ReadBytes(theirs[i])) << files[i];
        ++compared;
    }
    EXPECT_GT(compared, 0);
    std::cout << compared << " of " << files.size() << " files rebased and compared\n";
}

INSTANTIATE_TEST_SUITE_P(Files, RebaseCorpus,
                         ::testing::Values(CorpusCase{"OwnFiles",
                                                      [] {
                                                          return std::vector<std::string>{
                                                              REBASE_DLL32, REBASE_DLL64,
                                                              SAMPLE_PE32_DLL, SAMPLE_PE32PLUS_DLL,
                                                              PROBE_HEADERS64};
                                                      },
                                                      false},
                                           CorpusCase{"OwnFilesWithChecksum",
                                                      [] {
                                                          return std::vector<std::string>{
                                                              REBASE_DLL32, REBASE_DLL64,
                                                              SAMPLE_PE32_DLL, SAMPLE_PE32PLUS_DLL};
                                                      },
                                                      true},
                                           CorpusCase{"WineDlls", WineSample, false},
                                           CorpusCase{"MingwDlls", MingwDlls, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A dry run lists each byte a rebase writes as cmp -l does, and writes none;
// --output writes them to the copy; --json counts the relocations.
TEST(RebaseCorpus, DryRunListsTheBytesCmpFinds) {
    ScratchDir dir;
    WriteBytes(dir / "a.dll", ReadBytes(REBASE_DLL64));
    WriteBytes(dir / "b.dll", ReadBytes(REBASE_DLL64));
    const RunResult dry =
        RunProgram(kVarnox, {"--dry-run", "--rebase", "0x3a0000000", "a.dll"}, dir.Path());
    ASSERT_EQ(dry.exitStatus, 0) << dry.err;
    EXPECT_EQ(ReadBytes(dir / "a.dll"), ReadBytes(REBASE_DLL64));
    ASSERT_EQ(RunProgram(kVarnox, {"--rebase", "0x3a0000000", "b.dll"}, dir.Path()).exitStatus, 0);
    const RunResult cmp = RunProgram(CMP, {"-l", "a.dll", "b.dll"}, dir.Path());
    const std::string listed = dry.out.substr(dry.out.find('\n') + 1);
    EXPECT_EQ(listed, cmp.out);
    // --output writes the same bytes to the copy and leaves the input.
    ASSERT_EQ(
        RunProgram(kVarnox, {"--rebase", "0x3a0000000", "--output", "c.dll", "a.dll"}, dir.Path())
            .exitStatus,
        0);
    EXPECT_EQ(ReadBytes(dir / "c.dll"), ReadBytes(dir / "b.dll"));
    EXPECT_EQ(ReadBytes(dir / "a.dll"), ReadBytes(REBASE_DLL64));
    // --json: one valid object with the relocations applied.
    const RunResult json =
        RunProgram("/bin/sh",
                   {"-c",
                    "\"$0\" --json --dry-run --rebase 0x3a0000000 a.dll | " + std::string(PYTHON3) +
                        " -c 'import json,sys; print(json.load(sys.stdin)[\"relocations\"])'",
                    kVarnox},
                   dir.Path());
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_NE(dry.out.find(" " + json.out.substr(0, json.out.size() - 1) + " relocations applied"),
              std::string::npos)
        << json.out << dry.out.substr(0, dry.out.find('\n'));
}

// ---- Images rebased together --------------------------------------------------

struct SetCase {
    const char* name;
    bool down;
};

class RebaseSet : public ::testing::TestWithParam<SetCase> {};

// Three Wine DLLs and, second, a program without relocations: the program
// fails and takes no range; the DLLs' ranges (SizeOfImage rounded up to
// 64 KiB) follow each other without overlap, in the order given, the first
// at ADDRESS (downwards: ending at it); each new base is reported.
TEST_P(RebaseSet, RangesFollowEachOtherWithoutOverlap) {
    const bool down = GetParam().down;
    std::vector<std::string> dlls;
    std::istringstream folders(WINE_PE_CORPUS);
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (folder.ends_with("i386-windows") && fs::exists(folder + "/shell32.dll")) break;
    for (const char* name : {"shell32.dll", "kernelbase.dll", "comctl32.dll"})
        dlls.push_back(folder + "/" + name);
    ScratchDir dir;
    std::vector<std::string> args = {"--rebase", "0x50000000"};
    if (down) args.push_back("--rebase-down");
    for (size_t i = 0; i < dlls.size(); ++i) {
        WriteBytes(dir / ("lib" + std::to_string(i) + ".dll"), ReadBytes(dlls[i]));
        args.push_back("lib" + std::to_string(i) + ".dll");
        if (i == 0) {
            Image none;
            none.directory = false;
            WriteBytes(dir / "none.dll", Build(none));
            args.push_back("none.dll");
        }
    }
    const RunResult run = RunProgram(kVarnox, args, dir.Path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("none.dll: it has no base relocations"), std::string::npos) << run.err;
    uint64_t expected = 0x50000000;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t i = 0; i < dlls.size(); ++i) {
        const Bytes after = ReadBytes(dir / ("lib" + std::to_string(i) + ".dll"));
        const int64_t o = OptionalHeaderAt(after);
        const uint64_t base = Get(after, o + 28, 4);
        const uint64_t size = Get(after, o + 56, 4);
        const uint64_t span = (size + 0xffff) & ~uint64_t{0xffff};
        EXPECT_EQ(base, down ? expected - span : expected) << dlls[i];
        expected = down ? base : base + span;
        ranges.emplace_back(base, base + size);
        char reported[32];
        std::snprintf(reported, sizeof reported, "-> 0x%08llx",
                      static_cast<unsigned long long>(base));
        EXPECT_NE(run.out.find("lib" + std::to_string(i) + ".dll: ImageBase"), std::string::npos);
        EXPECT_NE(run.out.find(reported), std::string::npos) << run.out;
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i) EXPECT_LE(ranges[i - 1].second, ranges[i].first);
}

INSTANTIATE_TEST_SUITE_P(Directions, RebaseSet,
                         ::testing::Values(SetCase{"Upwards", false}, SetCase{"Downwards", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Upwards, an image that ends at the top of the 64-bit space leaves no
// address for the next one.
TEST(RebaseSet, NoRoomAboveIsRefused) {
    ScratchDir dir;
    Image image;
    image.pe32Plus = true;
    image.characteristics = 0x2022;
    WriteBytes(dir / "a.dll", Build(image));
    WriteBytes(dir / "b.dll", Build(image));
    const RunResult run =
        RunProgram(kVarnox, {"--rebase", "0xffffffffffff0000", "a.dll", "b.dll"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.out.find("a.dll: ImageBase 0x0000000010000000 -> 0xffffffffffff0000"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("b.dll: no address is left above the images rebased before it"),
              std::string::npos)
        << run.err;
}

// Downwards, no room below the address for the next image.
TEST(RebaseSet, NoRoomBelowIsRefused) {
    ScratchDir dir;
    WriteBytes(dir / "a.dll", Build({}));
    WriteBytes(dir / "b.dll", Build({}));
    // a.dll takes 0x10000-0x20000; b.dll would begin at 0.
    const RunResult run =
        RunProgram(kVarnox, {"--rebase", "0x20000", "--rebase-down", "a.dll", "b.dll"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.out.find("a.dll: ImageBase 0x10000000 -> 0x00010000"), std::string::npos)
        << run.out;
    EXPECT_NE(
        run.err.find("b.dll: its image (0x10000 bytes in 64 KiB steps) has no room below 0x10000"),
        std::string::npos)
        << run.err;
}

}  // namespace
