// The options form on real PE files: EXE and DLL samples from both mingw
// compilers (PE32 and PE32+), and a sample of the Wine builtin files on this
// machine. Varnox's view and its changes are compared with objdump -p, with
// x86_64-w64-mingw32-objcopy --subsystem and llvm-objcopy --subsystem read back
// by objdump, with cmp -l for the bytes that changed, and with pefile's
// generate_checksum for the checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modPeImage.h"
#include "pe_samples.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace fs = std::filesystem;

const std::string kVarnox = VARNOX_BIN;

// A number field of one of Varnox's JSON lines.
uint32_t JsonNumber(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + line);
    return static_cast<uint32_t>(std::stoul(line.substr(at + key.size() + 3)));
}

std::string JsonText(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":\"");
    if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + line);
    const size_t start = at + key.size() + 4;
    return line.substr(start, line.find('"', start) - start);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// --json of each file agrees with objdump -p, and its computed checksum with
// pefile's.
void ExpectPrintAgrees(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    const RunResult run = RunProgram(kVarnox, args, "/");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), paths.size());
    const std::map<std::string, uint32_t> oracle = PefileChecksums(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const ObjdumpView view = Objdump(paths[i]);
        EXPECT_EQ(JsonText(lines[i], "format"), view.magic == "020b" ? "PE32+" : "PE32");
        EXPECT_EQ(JsonNumber(lines[i], "subsystem_number"), view.subsystem);
        EXPECT_EQ(JsonText(lines[i], "subsystem_version"),
                  std::to_string(view.major) + "." + std::to_string(view.minor));
        EXPECT_EQ(JsonNumber(lines[i], "checksum_stored"), view.checksum);
        EXPECT_EQ(JsonNumber(lines[i], "checksum_computed"), oracle.at(paths[i]));
    }
    // The --print blocks of the same files, one after the other, each
    // beginning with the name at column 0: the same fields.
    args[0] = "--print";
    const RunResult print = RunProgram(kVarnox, args, "/");
    ASSERT_EQ(print.exitStatus, 0) << print.err;
    std::vector<std::map<std::string, std::string>> blocks;
    for (const std::string& line : Lines(print.out)) {
        EXPECT_LE(line.size(), 160u) << line;
        if (!line.starts_with(" ")) {
            blocks.emplace_back();
            blocks.back()["name"] = line;
        } else if (line.starts_with("    ") && line[4] != ' ' && !blocks.empty()) {
            const size_t gap = line.find("  ", 4);
            if (gap == std::string::npos) continue;
            const std::string key = line.substr(4, gap - 4);
            blocks.back().emplace(key, line.substr(line.find_first_not_of(' ', gap)));
        }
    }
    ASSERT_EQ(blocks.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const ObjdumpView view = Objdump(paths[i]);
        std::map<std::string, std::string>& block = blocks[i];
        EXPECT_EQ(block["name"], paths[i]);
        EXPECT_EQ(block["Format"], view.magic == "020b" ? "PE32+" : "PE32");
        EXPECT_EQ(std::stoul(block["Subsystem"]), view.subsystem) << block["Subsystem"];
        EXPECT_EQ(block["SubsystemVersion"],
                  std::to_string(view.major) + "." + std::to_string(view.minor));
        // "0x0001a2b3  valid (computed 0x0001a2b3)"
        const std::string checksum = block["CheckSum"];
        EXPECT_EQ(std::stoul(checksum, nullptr, 16), view.checksum) << checksum;
        const size_t computed = checksum.find("(computed ");
        ASSERT_NE(computed, std::string::npos) << checksum;
        EXPECT_EQ(std::stoul(checksum.substr(computed + 10), nullptr, 16), oracle.at(paths[i]))
            << checksum;
    }
}

// A subsystem with a version, as GNU objcopy and llvm-objcopy name it (empty
// where the tool has no name for it).
struct Target {
    const char* gnu;
    const char* llvm;
    unsigned value;
    unsigned major;
    unsigned minor;
};

const Target kTargets[] = {
    {"console:6.1", "console:6.1", 3, 6, 1},
    {"windows:5.2", "windows:5.2", 2, 5, 2},
    {"native:10.0", "native:10.0", 1, 10, 0},
    {"posix:4.7", "posix:4.7", 7, 4, 7},
    {"efi-app:1.0", "efi_application:1.0", 10, 1, 0},
    {"efi-bsd:2.3", "efi_boot_service_driver:2.3", 11, 2, 3},
    {"efi-rtd:2.5", "efi_runtime_driver:2.5", 12, 2, 5},
    {"sal-rtd:3.0", "efi_rom:3.0", 13, 3, 0},
    {"xbox:1.1", "", 14, 1, 1},
    {"wince:7.0", "", 9, 7, 0},
    {"", "boot_application:8.1", 16, 8, 1},
};

// Varnox sets the target on a copy of the file with and without --checksum:
// objdump reads back the fields, cmp -l shows no other byte changed, and the
// CheckSum is pefile's. Each objcopy that names the target gives the same
// fields.
void ExpectSameAsObjcopy(const std::string& source, const Target& target, const ScratchDir& dir) {
    const std::string name = *target.gnu != '\0' ? target.gnu : target.llvm;
    SCOPED_TRACE(source + " to " + name);
    const std::string copy = dir / "varnox.bin";
    const std::string summed = dir / "summed.bin";
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    fs::copy_file(source, summed, fs::copy_options::overwrite_existing);
    ASSERT_EQ(RunProgram(kVarnox, {"--subsystem", name, copy}, "/").exitStatus, 0);
    ASSERT_EQ(RunProgram(kVarnox, {"--checksum", "--subsystem", name, summed}, "/").exitStatus, 0);
    const ObjdumpView ours = Objdump(copy);
    EXPECT_EQ(std::vector<unsigned>({ours.subsystem, ours.major, ours.minor}),
              std::vector<unsigned>({target.value, target.major, target.minor}));
    const int64_t o = OptionalHeaderAt(ReadBytes(source));
    const std::set<int64_t> fields = {o + 48, o + 49, o + 50, o + 51, o + 68, o + 69};
    for (const int64_t at : ChangedOffsets(source, copy)) EXPECT_TRUE(fields.count(at)) << at;
    std::set<int64_t> withSum = fields;
    for (int i = 0; i < 4; ++i) withSum.insert(o + 64 + i);
    for (const int64_t at : ChangedOffsets(source, summed)) EXPECT_TRUE(withSum.count(at)) << at;
    EXPECT_EQ(Objdump(summed).checksum, PefileChecksums({summed}).at(summed));
    const auto tool = [&](const char* program, const char* toolName) {
        if (*toolName == '\0') return;
        const std::string out = dir / "objcopy.bin";
        const RunResult run = RunProgram(program, {"--subsystem", toolName, source, out}, "/");
        ASSERT_EQ(run.exitStatus, 0) << program << ": " << run.err;
        const ObjdumpView theirs = Objdump(out);
        EXPECT_EQ(std::vector<unsigned>({theirs.subsystem, theirs.major, theirs.minor}),
                  std::vector<unsigned>({ours.subsystem, ours.major, ours.minor}))
            << program;
    };
    tool(GNU_OBJCOPY, target.gnu);
    tool(LLVM_OBJCOPY, target.llvm);
}

const char* const kSamples[] = {SAMPLE_PE32_EXE, SAMPLE_PE32_DLL, SAMPLE_PE32PLUS_EXE,
                                SAMPLE_PE32PLUS_DLL};

class MingwSample : public ::testing::TestWithParam<const char*> {};

TEST_P(MingwSample, PrintAgreesWithObjdumpAndPefile) {
    ExpectPrintAgrees({GetParam()});
}

TEST_P(MingwSample, EverySubsystemAsObjcopySetsIt) {
    ScratchDir dir;
    for (const Target& target : kTargets) ExpectSameAsObjcopy(GetParam(), target, dir);
}

// The signed sample: a certificate table appended to the real file, whose
// filler is no PKCS#7 signature. Varnox counts the file as signed, refuses a
// subsystem change, says so in --print, and changes it with --force.
TEST_P(MingwSample, SignedCopyIsRefusedUnlessForced) {
    ScratchDir dir;
    Bytes file = ReadBytes(GetParam());
    AppendCertificate(file, 1500);
    WriteBytes(dir / "signed.bin", file);
    EXPECT_NE(Objdump(dir / "signed.bin").security, "00000000 00000000");
    const RunResult print = RunProgram(kVarnox, {"--brief", "signed.bin"}, dir.Path());
    EXPECT_NE(print.out.find(", signed, signature not understood ("), std::string::npos)
        << print.out;
    const RunResult refused =
        RunProgram(kVarnox, {"--subsystem", "posix", "signed.bin"}, dir.Path());
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("the signature would no longer verify"), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadBytes(dir / "signed.bin"), file);
    const RunResult forced =
        RunProgram(kVarnox, {"--force", "--subsystem", "posix", "signed.bin"}, dir.Path());
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_EQ(Objdump(dir / "signed.bin").subsystem, 7u);
}

INSTANTIATE_TEST_SUITE_P(Both, MingwSample, ::testing::ValuesIn(kSamples), [](const auto& info) {
    std::string name = fs::path(info.param).stem();
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// Every kth file of each corpus folder in name order, the first included, so
// the run stays short and each folder (i386 and x86-64) has its share.
std::vector<std::string> CorpusSample(size_t every) {
    std::vector<std::string> sample;
    std::istringstream folders(WINE_PE_CORPUS);
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (size_t i = 0; i < files.size(); i += every) sample.push_back(files[i]);
    }
    return sample;
}

TEST(WineCorpus, PrintAgreesWithObjdumpAndPefile) {
    const std::vector<std::string> sample = CorpusSample(8);
    ASSERT_GE(sample.size(), 20u);
    ExpectPrintAgrees(sample);
}

TEST(WineCorpus, SubsystemChangesAgreeWithObjcopy) {
    ScratchDir dir;
    const std::vector<std::string> sample = CorpusSample(50);
    for (size_t i = 0; i < sample.size(); ++i) ExpectSameAsObjcopy(sample[i], kTargets[i % 4], dir);
}

}  // namespace

namespace {

using namespace varnox_test;

// Every subsystem name the options form knows, with the value it stands for
// and whether each objcopy accepts it: Varnox reads the name and the number
// as the value and shows the value under its first name; a tool that accepts
// the name writes the same value, one that does not refuses it.
struct SubsystemName {
    const char* name;
    uint16_t value;
    bool gnu;
    bool llvm;
};

const SubsystemName kSubsystemNames[] = {
    {"unknown", 0, false, false},
    {"native", 1, true, true},
    {"windows", 2, true, true},
    {"console", 3, true, true},
    {"os2", 5, false, false},
    {"posix", 7, true, true},
    {"native-windows", 8, false, false},
    {"wince", 9, true, false},
    {"efi-app", 10, true, false},
    {"efi_application", 10, false, true},
    {"efi-bsd", 11, true, false},
    {"efi_boot_service_driver", 11, false, true},
    {"efi-rtd", 12, true, false},
    {"efi_runtime_driver", 12, false, true},
    {"sal-rtd", 13, true, false},
    {"efi_rom", 13, false, true},
    {"efi-rom", 13, false, false},
    {"xbox", 14, true, false},
    {"boot_application", 16, false, true},
};

TEST(SubsystemTable, NamesAndNumbersBothWaysAsTheObjcopiesHaveThem) {
    std::vector<std::string> known;
    for (const uint16_t value : modPeImage::SubsystemValues())
        for (const std::string& name : modPeImage::SubsystemNames(value)) known.push_back(name);
    ASSERT_EQ(known.size(), std::size(kSubsystemNames));
    ScratchDir dir;
    for (const SubsystemName& entry : kSubsystemNames) {
        SCOPED_TRACE(entry.name);
        EXPECT_NE(std::find(known.begin(), known.end(), entry.name), known.end());
        uint16_t value = 0xFFFF;
        EXPECT_TRUE(modPeImage::ParseSubsystem(entry.name, value));
        EXPECT_EQ(value, entry.value);
        EXPECT_TRUE(modPeImage::ParseSubsystem(std::to_string(entry.value), value));
        EXPECT_EQ(value, entry.value);
        EXPECT_EQ(modPeImage::SubsystemName(entry.value),
                  modPeImage::SubsystemNames(entry.value).front());
        const auto tool = [&](const char* program, bool accepts) {
            const std::string out = dir / "out.bin";
            fs::remove(out);
            const RunResult run =
                RunProgram(program, {"--subsystem", entry.name, SAMPLE_PE32PLUS_EXE, out}, "/");
            EXPECT_EQ(run.exitStatus == 0, accepts) << program << ": " << run.err;
            if (accepts && run.exitStatus == 0) {
                EXPECT_EQ(Objdump(out).subsystem, entry.value) << program;
            }
        };
        tool(GNU_OBJCOPY, entry.gnu);
        tool(LLVM_OBJCOPY, entry.llvm);
    }
    uint16_t value = 0;
    for (const char* undefined : {"4", "6", "15", "17", "0x11", "65535"})
        EXPECT_FALSE(modPeImage::ParseSubsystem(undefined, value)) << undefined;
}

}  // namespace

namespace {

using namespace varnox_test;

// A sample signed by osslsigncode with a key made here: Varnox finds the
// table, refuses an edit, and --strip-signature --checksum gives back the
// file as it was before signing (the signing tool only pads it to 8 bytes),
// which osslsigncode then finds no signature in.
TEST_P(MingwSample, StripSignatureUndoesOsslsigncode) {
    ScratchDir dir;
    const RunResult key =
        RunProgram(OPENSSL,
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "key.pem",
                    "-out", dir / "cert.pem", "-days", "2", "-subj", "/CN=varnox test"},
                   dir.Path());
    ASSERT_EQ(key.exitStatus, 0) << key.err;
    const std::string unsigned_ = dir / "plain.bin";
    fs::copy_file(GetParam(), unsigned_);
    ASSERT_EQ(RunProgram(kVarnox, {"--checksum", unsigned_}, "/").exitStatus, 0);
    const RunResult sign = RunProgram(OSSLSIGNCODE,
                                      {"sign", "-certs", dir / "cert.pem", "-key", dir / "key.pem",
                                       "-in", unsigned_, "-out", dir / "signed.bin"},
                                      dir.Path());
    ASSERT_EQ(sign.exitStatus, 0) << sign.out << sign.err;
    const RunResult edit = RunProgram(kVarnox, {"--stack", "4M", "signed.bin"}, dir.Path());
    EXPECT_EQ(edit.exitStatus, 1);
    EXPECT_NE(edit.err.find("the signature would no longer verify"), std::string::npos);
    const RunResult strip =
        RunProgram(kVarnox, {"--strip-signature", "--checksum", "signed.bin"}, dir.Path());
    ASSERT_EQ(strip.exitStatus, 0) << strip.err;
    Bytes expected = ReadBytes(unsigned_);
    const Bytes stripped = ReadBytes(dir / "signed.bin");
    ASSERT_GE(stripped.size(), expected.size());
    EXPECT_LT(stripped.size(), expected.size() + 8);
    expected.resize(stripped.size(), 0);
    // The padding enters the checksum; everything else is as before signing.
    const int64_t sum = CheckSumAt(expected);
    for (int i = 0; i < 4; ++i) expected[sum + i] = stripped[sum + i];
    EXPECT_EQ(stripped, expected);
    EXPECT_EQ(Objdump(dir / "signed.bin").checksum,
              PefileChecksums({dir / "signed.bin"}).at(dir / "signed.bin"));
    const RunResult verify =
        RunProgram(OSSLSIGNCODE, {"verify", "-in", dir / "signed.bin"}, dir.Path());
    EXPECT_NE((verify.out + verify.err).find("No signature found"), std::string::npos)
        << verify.out;
}

}  // namespace
