// The options form's decisions on the in-memory platform: every header edit
// on PE32 and PE32+, the rules that refuse one, the header bounds at their
// exact edges, what it writes (one write of the changed bytes, nothing for a
// dry run or a change that changes nothing), what it opens for writing, and
// how a failed report ends the run. The files are PE images built here; the
// real program on real files is options_test.cpp's and
// header_edits_test.cpp's.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fake_platform.h"
#include "modVarnoxOptions.h"
#include "modVarnoxTexts.h"
#include "pe_samples.h"

namespace {

using namespace varnox_test;
using fake_platform::Fake;

// Offsets from e_lfanew of a file header field and of an optional header
// field.
constexpr int64_t FileField(int64_t at) {
    // The 4 skips the PE signature in front of the file header, so at e_lfanew 0x80 the
    // Characteristics, FileField(18), lie at 128 + 22 = 150.
    return 4 + at;
}
// The 24 is the 4-byte signature plus the 20-byte file header. Subsystem, Opt(68), is thus 92
// bytes after e_lfanew, which is file offset 220 for a header at 0x80. Offsets up to 72 mean the
// same in PE32 and PE32+; from 76 on the size fields differ, as they are 4 bytes wide in one and 8
// in the other.
constexpr int64_t Opt(int64_t at) {
    return 24 + at;
}

// One expected edit: the low width bytes of value, little-endian, at an offset relative to
// e_lfanew. Being relative, the same entry holds for a layout whose header lies elsewhere. The
// width must match the format: a stack reserve is 4 bytes in PE32 and 8 in PE32+.
struct FieldValue {
    int64_t fromNewHeader;
    int width;
    uint64_t value;
};

// How the test prepares the built image. kSigned appends a certificate table that ends the file.
// kSignedWithTail puts 16 more bytes after that table, so that removing it cannot shorten the
// file. kReadOnly marks the file read-only in the fake platform, and the test then also demands
// that it is not opened for writing.
enum class Kind { kPlain, kSigned, kReadOnly, kSignedWithTail };

// One run and what it must leave behind. The tables below fill this by position, so a new member
// belongs at the end: one put in the middle would shift the trailing false, -1, false, {} of the
// longer cases. Members left out take their defaults, which mean no output, no messages and a file
// that keeps its bytes.
struct EditCase {
    const char* name;
    std::vector<std::string> args;  // the file is prog.exe
    PeLayout layout;
    Kind kind;
    int status;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::vector<FieldValue> fields;  // none: the file is unchanged
    bool checksum = false;           // CheckSum holds the checksum of the result
    int64_t length = -1;             // the new length; -1: as before
    bool clearsCertificate = false;  // the security directory is zero afterwards
    std::vector<std::pair<std::string, std::string>> environment;
    // Section headers written into the table (layout.sections of them):
    // name, raw offset, raw size, Characteristics.
    std::vector<std::tuple<std::string, uint32_t, uint32_t, uint32_t>> sectionTable;
    // Planted after the certificate and the section table are in place, so these bytes win where
    // they overlap them. They count as part of the input, and the result is compared with them
    // included.
    std::vector<std::pair<int64_t, Bytes>> planted;  // bytes put at file offsets
};

// Offset from e_lfanew of section i's Characteristics in a PE32 file with
// the whole optional header.
constexpr int64_t SectionFlags(int64_t i) {
    // Section headers are 40 bytes long and the flags are the last 4 of them. Section 0 gives 24 +
    // 224 + 36 = 284 and section 1 gives 324. The 224 fits a PE32 optional header with 16
    // directories, so a PE32+ case or a shorter header cannot use this.
    return 24 + 224 + 40 * i + 36;
}

// GoogleTest finds this overload through the namespace of EditCase and uses it to show the
// parameter in listings and failures. Without it the struct would be printed as a dump of its raw
// bytes.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

// The PE checksum computed plainly, 16-bit words with end-around carry.
uint32_t PlainChecksum(const Bytes& file, int64_t checkSumAt) {
    // This is a second, independent computation, so that the program's own checksum is not tested
    // against itself. The running sum stays within 16 bits after each round, which leaves the
    // upper half free to catch the carry of the next addition.
    uint32_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        // A file of odd length ends in half a word, which counts with a zero high byte. Without
        // the test of i + 1 the last round would read past the end.
        uint32_t word = file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
        const auto at = static_cast<int64_t>(i);
        // The CheckSum field counts as zero, otherwise the result would depend on the value it
        // replaces. Words are tested by their first byte, so checkSumAt must be even: at 216 the
        // words at 216 and 218 are dropped.
        if (at >= checkSumAt && at < checkSumAt + 4) word = 0;
        sum += word;
        // Folds the carry back in. For example 0xFFFF + 0x0001 = 0x10000 becomes 0x0000 + 1 = 1.
        // One fold is enough, since the largest sum, 0x1FFFE, folds to 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The length is added after the folding and is not folded itself, so the result may need more
    // than 16 bits for a larger file.
    return sum + static_cast<uint32_t>(file.size());
}

// Writes little-endian, lowest byte first, and drops the bits of value above width bytes. Access
// goes through at(), so an offset outside the file throws and fails the test instead of corrupting
// memory.
void Store(Bytes& file, int64_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) file.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// The inverse of Store: it starts at the highest byte and shifts each lower one in, so the bytes
// 03 00 give 3. A width above 8 would push the first bytes out of the 64-bit result.
uint64_t Load(const Bytes& file, int64_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | file.at(at + i);
    return value;
}

// The fake platform is one global state that the cases of every table share. The reset before each
// case keeps files, output lines, recorded writes and environment variables of an earlier case
// from deciding a later one.
class EditTest : public ::testing::TestWithParam<EditCase> {
  protected:
    void SetUp() override { fake_platform::Reset(); }
};

// Builds the input, runs the program once, and then makes the same edits by hand on a copy of the
// input. Comparing the whole file, and not just the named fields, is what catches a stray change
// elsewhere. The recorded writes are checked last, because a correct result could also come from
// rewriting too much.
TEST_P(EditTest, ChangesOnlyTheNamedFieldsInOneWrite) {
    const EditCase& c = GetParam();
    Bytes before = BuildPe(c.layout);
    // The built image is 1024 bytes by default and the table reported for this certificate is
    // 1008, which gives the 2032 bytes that the signature cases name. The certificate goes in
    // before the tail, so that the tail lies after it.
    if (c.kind == Kind::kSigned || c.kind == Kind::kSignedWithTail) AppendCertificate(before, 1000);
    if (c.kind == Kind::kSignedWithTail) before.resize(before.size() + 16, 0xEE);
    // The section table follows the optional header. The two sizes are those with 16 directories,
    // 96 + 128 and 112 + 128, and not the layout's optionalSize, so a case with a sectionTable
    // must keep the full optional header.
    const int64_t table = OptionalHeaderAt(before) + (c.layout.pe32Plus ? 240 : 224);
    for (size_t i = 0; i < c.sectionTable.size(); ++i) {
        // The tuple gives the raw offset before the raw size, but in the section header the size
        // comes first, at 16, and the offset follows at 20. Swapping the two here would move the
        // end of the image that the strip cases depend on.
        const auto& [name, rawOffset, rawSize, flags] = c.sectionTable[i];
        const int64_t at = table + 40 * static_cast<int64_t>(i);
        std::copy(name.begin(), name.end(), before.begin() + at);
        Store(before, at + 16, rawSize, 4);
        Store(before, at + 20, rawOffset, 4);
        Store(before, at + 36, flags, 4);
    }
    // The copy has no bounds check, unlike Store, so planted bytes must lie wholly inside the
    // built file.
    for (const auto& [at, bytes] : c.planted)
        std::copy(bytes.begin(), bytes.end(), before.begin() + at);
    // The file goes into the fake platform as a copy. The local before stays untouched by the run
    // and serves as the reference for every later comparison.
    Fake().files["prog.exe"] = {before, c.kind == Kind::kReadOnly};
    for (const auto& [name, value] : c.environment) Fake().environment[name] = value;
    // The status tells the kinds of failure apart: 0 for success, also when nothing needed
    // changing, 1 for a file that was refused, and 2 for a command line that makes no sense. The
    // output lines are compared whole, so a change of wording must be made in the tables too.
    EXPECT_EQ(modVarnoxOptions::Run(c.args), c.status);
    EXPECT_EQ(Fake().out, c.out);
    EXPECT_EQ(Fake().err, c.err);
    const Bytes& after = Fake().files.at("prog.exe").data;
    // From here the expected file is built in a fixed order: fields, certificate directory,
    // length, checksum. The checksum has to come last because it covers all the others.
    Bytes expected = before;
    const int64_t l = c.layout.newHeader;
    for (const FieldValue& field : c.fields)
        Store(expected, l + field.fromNewHeader, field.value, field.width);
    // The certificate directory is entry 4, so it lies 4 * 8 = 32 bytes into the directories,
    // which start at 96 in PE32 and 112 in PE32+. Its offset and its size are cleared together, 8
    // bytes in all.
    if (c.clearsCertificate)
        Store(expected, OptionalHeaderAt(before) + (c.layout.pe32Plus ? 112 : 96) + 32, 0, 8);
    // Cut before the checksum is computed, since both the summed bytes and the added length must
    // be those of the shortened file.
    if (c.length >= 0) expected.resize(static_cast<size_t>(c.length));
    // CheckSum is at 64 of the optional header in both formats, because the 8-byte size fields of
    // PE32+ start after it.
    if (c.checksum) {
        const int64_t at = OptionalHeaderAt(before) + 64;
        Store(expected, at, PlainChecksum(expected, at), 4);
    }
    EXPECT_EQ(after, expected);
    // A change is one write of the bytes from the first changed one to the
    // last; a read-only file is only read.
    const bool changed = after != before;
    // This holds for the successful read-only cases too: a run with nothing to change, or a dry
    // run, must not ask for write access, which an installed file would deny.
    if (c.kind == Kind::kReadOnly) {
        EXPECT_TRUE(Fake().openedForWriting.empty());
    }
    // The record holds changes of length as well as data. An entry with a length of 0 or more is
    // such a change and is left out of the count, because stripping a signature at the end needs
    // both one data write and one cut.
    size_t dataWrites = 0;
    for (const fake_platform::Write& write : Fake().writes) {
        if (write.length >= 0) continue;
        ++dataWrites;
        // A write that begins or ends with a byte the file already had is wider than needed. Bytes
        // in between may be equal, since one write also spans the gap between two changed fields.
        EXPECT_NE(write.data.front(), before.at(write.offset));
        EXPECT_NE(write.data.back(), before.at(write.offset + write.data.size() - 1));
    }
    // A case that only changed the length would need no data write at all, hence the second
    // condition. The strip cases clear the certificate directory as well, so they expect one.
    EXPECT_EQ(dataWrites,
              changed && (c.length < 0 || !c.fields.empty() || c.clearsCertificate) ? 1u : 0u);
}

// The PE32 base of most cases. 0x0140 is dynamic base (0x0040) with NX (0x0100), and the nonzero
// relocation size is what lets dynamic base be set. The reserves and commits are the old values in
// the reports, so changing one here changes the expected lines below.
const PeLayout kP32 = {.dllCharacteristics = 0x0140,
                       .timestamp = 1000,
                       .stackReserve = 0x100000,
                       .stackCommit = 0x1000,
                       .heapReserve = 0x100000,
                       .heapCommit = 0x1000,
                       .baseRelocationSize = 0x20};
// The PE32+ counterpart. 0x0160 adds high entropy VA (0x0020) to the two flags of kP32, and
// Characteristics 0x0022 already has the large address bit. That makes this the layout for
// clearing those flags or finding them set.
const PeLayout kP64 = {.pe32Plus = true,
                       .machine = 0x8664,
                       .characteristics = 0x0022,
                       .subsystem = 3,
                       .major = 6,
                       .dllCharacteristics = 0x0160,
                       .timestamp = 1000,
                       .stackReserve = 0x100000,
                       .stackCommit = 0x1000,
                       .heapReserve = 0x100000,
                       .heapCommit = 0x1000,
                       .baseRelocationSize = 0x20};
// Takes the layout by value, so kP32 and kP64 stay as they are for the other cases. The two
// members are set together because the dynamic base rules depend on both: the flag and whether
// there are relocations to honour it.
PeLayout With(PeLayout layout, uint16_t dll, uint32_t relocations) {
    layout.dllCharacteristics = dll;
    layout.baseRelocationSize = relocations;
    return layout;
}

// The message for a file that was looked at and refused, which goes with status 1. The ending
// about the unchanged file is part of what is tested; a read-only file gets a different line and
// does not use this.
std::vector<std::string> Refused(const std::string& reason) {
    return {"Varnox: prog.exe: " + reason + "; the file is unchanged"};
}
// The message for a bad command line, which goes with status 2. It names no file, since the fault
// lies in the arguments whatever the file holds.
std::vector<std::string> Usage(const std::string& reason) {
    return {"Varnox: " + reason};
}

// A limit between two numbers on the command line gives status 2, as 1M,2M does. One that depends
// on the file gives 1: 2K is 0x800, below the stored commit 0x1000. Equality is allowed. A part
// equal to the stored value is neither reported nor written, so --heap=1M,64k changes just the
// commit to 0x10000, at Opt(96) in PE32+ and Opt(84) in PE32. 0x10000000000000000 is 2 to the
// 64th, one more than 64 bits hold.
const EditCase kSizes[] = {
    {"StackPe32",
     {"--stack", "0x200000,8K", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: stack reserve 0x100000 -> 0x200000, stack commit 0x1000 -> 0x2000"},
     {},
     {{Opt(72), 4, 0x200000}, {Opt(76), 4, 0x2000}}},
    {"StackPe32PlusAbove4GiB",
     {"--stack", "0x140000000", "prog.exe"},
     kP64,
     Kind::kPlain,
     0,
     {"prog.exe: stack reserve 0x100000 -> 0x140000000"},
     {},
     {{Opt(72), 8, 0x140000000}}},
    {"StackAbove4GiBOnPe32",
     {"--stack", "0x140000000", "prog.exe"},
     kP32,
     Kind::kPlain,
     1,
     {},
     Refused("stack size 0x140000000 does not fit the 32-bit field of a PE32 file")},
    {"ReserveBelowTheFilesCommit",
     {"--stack", "2K", "prog.exe"},
     kP32,
     Kind::kPlain,
     1,
     {},
     Refused("stack commit 0x1000 would be above the reserve 0x800")},
    {"CommitEqualToReserve",
     {"--stack", "0x2000,0x2000", "--heap", "8K", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: stack reserve 0x100000 -> 0x2000, stack commit 0x1000 -> 0x2000, heap reserve "
      "0x100000 -> 0x2000"},
     {},
     {{Opt(72), 4, 0x2000}, {Opt(76), 4, 0x2000}, {Opt(80), 4, 0x2000}}},
    {"CommitAboveReserve",
     {"--stack", "1M,2M", "prog.exe"},
     kP32,
     Kind::kPlain,
     2,
     {},
     Usage("stack commit 0x200000 is above its reserve 0x100000")},
    {"HeapPe32PlusWithSuffixes",
     {"--heap=1M,64k", "prog.exe"},
     kP64,
     Kind::kPlain,
     0,
     {"prog.exe: heap commit 0x1000 -> 0x10000"},
     {},
     {{Opt(96), 8, 0x10000}}},
    {"HeapPe32",
     {"--heap", "3m", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: heap reserve 0x100000 -> 0x300000"},
     {},
     {{Opt(80), 4, 0x300000}}},
    {"BadSize",
     {"--heap", "12Q", "prog.exe"},
     kP32,
     Kind::kPlain,
     2,
     {},
     Usage("bad heap size: 12Q (RESERVE[,COMMIT] in bytes; 0x for hexadecimal, K and M for KiB "
           "and MiB)")},
    {"SizeOverflow",
     {"--stack", "0x10000000000000000", "prog.exe"},
     kP64,
     Kind::kPlain,
     2,
     {},
     Usage("bad stack size: 0x10000000000000000 (RESERVE[,COMMIT] in bytes; 0x for hexadecimal, K "
           "and M for KiB and MiB)")},
    {"StackWithoutValue",
     {"prog.exe", "--stack"},
     kP32,
     Kind::kPlain,
     2,
     {},
     Usage("--stack needs a value: RESERVE[,COMMIT]")},
};
// The lambda turns the case name into the test name, so names must be unique within a table and
// consist of letters and digits. The first argument keeps tables apart, which lets the same
// EditTest run over all of them.
INSTANTIATE_TEST_SUITE_P(Sizes, EditTest, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets and clears combine into one new value: 0x0140 + 0x8000 - 0x0100 = 0x8040. The rules look at
// the result, so --dynamic-base in the same call satisfies --high-entropy-va, while =no
// contradicts it and gives status 2 whatever the file holds. Clearing dynamic base needs no
// relocations. Flags that the file cannot honour are still set with status 0, and the warning is
// part of the output line, not of the messages.
const EditCase kFlags[] = {
    {"LargeAddressAware",
     {"--large-address-aware", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: Characteristics 0x0102 -> 0x0122 (+large-address-aware)"},
     {},
     {{FileField(18), 2, 0x0122}}},
    {"LargeAddressAwareCleared",
     {"--large-address-aware=no", "prog.exe"},
     kP64,
     Kind::kPlain,
     0,
     {"prog.exe: Characteristics 0x0022 -> 0x0002 (-large-address-aware)"},
     {},
     {{FileField(18), 2, 0x0002}}},
    {"LargeAddressAwareAlreadySet",
     {"--large-address-aware", "prog.exe"},
     kP64,
     Kind::kPlain,
     0,
     {"prog.exe: unchanged, Characteristics 0x0022 (executable large-address-aware)"}},
    {"BadFlagValue",
     {"--nx-compat=yes", "prog.exe"},
     kP32,
     Kind::kPlain,
     2,
     {},
     Usage("bad value for --nx-compat: yes (only =no)")},
    {"SetAndClearInOneCall",
     {"--nx-compat=no", "--terminal-server-aware", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: DllCharacteristics 0x0140 -> 0x8040 (+terminal-server-aware -nx-compat)"},
     {},
     {{Opt(70), 2, 0x8040}}},
    {"DynamicBaseWithRelocations",
     {"--dynamic-base", "prog.exe"},
     With(kP32, 0, 0x20),
     Kind::kPlain,
     0,
     {"prog.exe: DllCharacteristics 0x0000 -> 0x0040 (+dynamic-base)"},
     {},
     {{Opt(70), 2, 0x0040}}},
    {"DynamicBaseWithoutRelocations",
     {"--dynamic-base", "prog.exe"},
     With(kP32, 0, 0),
     Kind::kPlain,
     1,
     {},
     Refused("dynamic base needs base relocations, which the file lacks")},
    {"DynamicBaseClearedWithoutRelocations",
     {"--dynamic-base=no", "prog.exe"},
     With(kP32, 0x0140, 0),
     Kind::kPlain,
     0,
     {"prog.exe: DllCharacteristics 0x0140 -> 0x0100 (-dynamic-base)"},
     {},
     {{Opt(70), 2, 0x0100}}},
    {"HighEntropyVaOnPe32",
     {"--high-entropy-va", "prog.exe"},
     kP32,
     Kind::kPlain,
     1,
     {},
     Refused("high entropy VA is for PE32+ files only")},
    {"HighEntropyVaWithoutDynamicBase",
     {"--high-entropy-va", "prog.exe"},
     With(kP64, 0x0100, 0),
     Kind::kPlain,
     1,
     {},
     Refused("high entropy VA needs dynamic base (--dynamic-base)")},
    {"HighEntropyVaWithDynamicBase",
     {"--dynamic-base", "--high-entropy-va", "prog.exe"},
     With(kP64, 0x0100, 0x20),
     Kind::kPlain,
     0,
     {"prog.exe: DllCharacteristics 0x0100 -> 0x0160 (+high-entropy-va +dynamic-base)"},
     {},
     {{Opt(70), 2, 0x0160}}},
    {"HighEntropyVaAgainstDynamicBaseNo",
     {"--dynamic-base=no", "--high-entropy-va", "prog.exe"},
     kP64,
     Kind::kPlain,
     2,
     {},
     Usage("--high-entropy-va needs dynamic base; give it without --dynamic-base=no")},
    // editbin's /GUARD:CF and /INTEGRITYCHECK, peflags' no-SEH and WDM
    // driver bits: set, with a warning where the file cannot honour them.
    {"GuardCfSetWithoutLoadConfigWarns",
     {"--guard-cf", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: DllCharacteristics 0x0140 -> 0x4140 (+guard-cf); warning: control flow guard "
      "needs the load configuration's guard tables, which the file lacks"},
     {},
     {{Opt(70), 2, 0x4140}}},
    {"NoSehAndWdmDriver",
     {"--no-seh", "--wdm-driver", "--subsystem", "native", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> native (1), DllCharacteristics 0x0140 -> 0x2540 "
      "(+no-seh +wdm-driver)"},
     {},
     {{Opt(68), 2, 1}, {Opt(70), 2, 0x2540}}},
    {"WdmDriverOutsideTheNativeSubsystemWarns",
     {"--wdm-driver", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: DllCharacteristics 0x0140 -> 0x2140 (+wdm-driver); warning: a WDM driver has "
      "the native subsystem, which the file lacks"},
     {},
     {{Opt(70), 2, 0x2140}}},
    {"GuardCfCleared",
     {"--guard-cf=no", "prog.exe"},
     With(kP64, 0x4160, 0x20),
     Kind::kPlain,
     0,
     {"prog.exe: DllCharacteristics 0x4160 -> 0x0160 (-guard-cf)"},
     {},
     {{Opt(70), 2, 0x0160}}},
    // The rest of editbin's flag switches: /ALLOWBIND:NO, /ALLOWISOLATION:NO,
    // /APPCONTAINER, /INTEGRITYCHECK:NO, /SWAPRUN.
    {"NoBindNoIsolationAppContainer",
     {"--no-bind", "--no-isolation", "--appcontainer", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: DllCharacteristics 0x0140 -> 0x1b40 (+no-isolation +no-bind +appcontainer)"},
     {},
     {{Opt(70), 2, 0x1b40}}},
    {"ForceIntegritySetWarns",
     {"--force-integrity", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: DllCharacteristics 0x0140 -> 0x01c0 (+force-integrity); warning: with forced "
      "integrity the loader refuses the file unless it carries a valid signature"},
     {},
     {{Opt(70), 2, 0x01c0}}},
    {"ForceIntegrityCleared",
     {"--force-integrity=no", "--appcontainer=no", "prog.exe"},
     With(kP64, 0x11e0, 0x20),
     Kind::kPlain,
     0,
     {"prog.exe: DllCharacteristics 0x11e0 -> 0x0160 (-force-integrity -appcontainer)"},
     {},
     {{Opt(70), 2, 0x0160}}},
    {"SwapRun",
     {"--swaprun-cd", "--swaprun-net", "--large-address-aware", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: Characteristics 0x0102 -> 0x0d22 (+large-address-aware +removable-run-from-swap "
      "+net-run-from-swap)"},
     {},
     {{FileField(18), 2, 0x0d22}}},
};
INSTANTIATE_TEST_SUITE_P(Flags, EditTest, ::testing::ValuesIn(kFlags),
                         [](const auto& info) { return std::string(info.param.name); });

// Version parts are 16 bits and the timestamp 32, so 65535 and 4294967295 pass and one more is
// refused. A major alone means minor 0. In EverythingAtOnce the list has no entry for a part that
// keeps its value, such as the minor subsystem version, 0 before and after. SourceDateEpochUnset
// sets no environment and thus relies on the reset before each case.
const EditCase kVersionsAndTime[] = {
    {"OsVersionLargestParts",
     {"--os-version", "65535.65535", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: OS version 0.0 -> 65535.65535"},
     {},
     {{Opt(40), 2, 65535}, {Opt(42), 2, 65535}}},
    {"ImageVersionMajorAlone",
     {"--image-version=7", "prog.exe"},
     kP64,
     Kind::kPlain,
     0,
     {"prog.exe: image version 0.0 -> 7.0"},
     {},
     {{Opt(44), 2, 7}}},
    {"ImageVersionPartTooLarge",
     {"--image-version", "1.65536", "prog.exe"},
     kP32,
     Kind::kPlain,
     2,
     {},
     Usage("bad image version: 1.65536 (MAJOR[.MINOR], each 0 to 65535)")},
    {"OsVersionMajorTooLarge",
     {"--os-version", "65536", "prog.exe"},
     kP32,
     Kind::kPlain,
     2,
     {},
     Usage("bad OS version: 65536 (MAJOR[.MINOR], each 0 to 65535)")},
    {"SubsystemVersionLargestParts",
     {"--subsystem", "console:65535.65535", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3), subsystem version 4.0 -> 65535.65535"},
     {},
     {{Opt(68), 2, 3}, {Opt(48), 2, 65535}, {Opt(50), 2, 65535}}},
    {"TimestampLargest",
     {"--timestamp", "4294967295", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: TimeDateStamp 1000 -> 4294967295"},
     {},
     {{FileField(4), 4, 0xFFFFFFFF}}},
    {"TimestampTooLarge",
     {"--timestamp", "4294967296", "prog.exe"},
     kP32,
     Kind::kPlain,
     2,
     {},
     Usage("bad timestamp: 4294967296 (seconds since 1970 in decimal, 0 to 4294967295)")},
    // The help says seconds in decimal: a hexadecimal number is refused.
    {"TimestampInHexadecimal",
     {"--timestamp", "0X10", "prog.exe"},
     kP32,
     Kind::kPlain,
     2,
     {},
     Usage("bad timestamp: 0X10 (seconds since 1970 in decimal, 0 to 4294967295)")},
    {"TimestampFromSourceDateEpoch",
     {"--timestamp=SOURCE_DATE_EPOCH", "prog.exe"},
     kP64,
     Kind::kPlain,
     0,
     {"prog.exe: TimeDateStamp 1000 -> 1700000000"},
     {},
     {{FileField(4), 4, 1700000000}},
     false,
     -1,
     false,
     {{"SOURCE_DATE_EPOCH", "1700000000"}}},
    {"SourceDateEpochUnset",
     {"--timestamp", "SOURCE_DATE_EPOCH", "prog.exe"},
     kP32,
     Kind::kPlain,
     2,
     {},
     Usage("--timestamp SOURCE_DATE_EPOCH: the variable is not set")},
    {"EverythingAtOnce",
     {"--subsystem", "console:6.0", "--os-version", "6.0", "--image-version", "1.2", "--stack",
      "2M", "--heap", "0x200000,0x2000", "--large-address-aware", "--nx-compat=no", "--timestamp",
      "0", "--checksum", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3), subsystem version 4.0 -> 6.0, OS version "
      "0.0 -> 6.0, image version 0.0 -> 1.2, TimeDateStamp 1000 -> 0, Characteristics 0x0102 "
      "-> 0x0122 (+large-address-aware), DllCharacteristics 0x0140 -> 0x0040 (-nx-compat), "
      "stack reserve 0x100000 -> 0x200000, heap reserve 0x100000 -> 0x200000, heap commit "
      "0x1000 -> 0x2000, CheckSum 0x00000000 -> 0x0000d938"},
     {},
     {{Opt(68), 2, 3},
      {Opt(48), 2, 6},
      {Opt(40), 2, 6},
      {Opt(44), 2, 1},
      {Opt(46), 2, 2},
      {Opt(72), 4, 0x200000},
      {Opt(80), 4, 0x200000},
      {Opt(84), 4, 0x2000},
      {FileField(4), 4, 0},
      {FileField(18), 2, 0x0122},
      {Opt(70), 2, 0x0040}},
     true},
};
INSTANTIATE_TEST_SUITE_P(VersionsAndTime, EditTest, ::testing::ValuesIn(kVersionsAndTime),
                         [](const auto& info) { return std::string(info.param.name); });

// The dry run lists changed bytes in the manner of cmp -l: offset from 1, then old and new value.
// The stack reserve is at 128 + 24 + 72 = 224, and 0x100000 to 0x100100 changes its second byte,
// at 225, hence 226. Stripping together with an edit needs no --force, as no signature is left to
// break. With 16 bytes after the table the length stays and the directory alone is cleared.
const EditCase kAccessAndSignatures[] = {
    // An idempotent step succeeds on an installed, read-only file, and a dry
    // run needs read access only.
    {"NothingToChangeOnAReadOnlyFile",
     {"--subsystem", "windows", "--stack", "1M", "prog.exe"},
     kP32,
     Kind::kReadOnly,
     0,
     {"prog.exe: unchanged, subsystem windows (2), stack reserve 0x100000"}},
    {"DryRunOnAReadOnlyFile",
     {"--dry-run", "--stack", "0x100100", "prog.exe"},
     kP32,
     Kind::kReadOnly,
     0,
     {"prog.exe: would change stack reserve 0x100000 -> 0x100100 (dry run)", " 226   0   1"}},
    {"ChangeOnAReadOnlyFile",
     {"--stack", "2M", "prog.exe"},
     kP32,
     Kind::kReadOnly,
     1,
     {},
     {"Varnox: prog.exe: is read-only"}},
    {"SignedRefusesAnEdit",
     {"--timestamp", "0", "prog.exe"},
     kP32,
     Kind::kSigned,
     1,
     {},
     Refused("signed (a certificate table of 1008 bytes): the signature would no longer verify; "
             "--force changes it anyway")},
    {"SignedEditForced",
     {"--force", "--timestamp", "0", "prog.exe"},
     kP32,
     Kind::kSigned,
     0,
     {"prog.exe: TimeDateStamp 1000 -> 0; the signature no longer verifies"},
     {},
     {{FileField(4), 4, 0}}},
    {"StripSignatureAtTheEnd",
     {"--strip-signature", "prog.exe"},
     kP64,
     Kind::kSigned,
     0,
     {"prog.exe: certificate table of 1008 bytes removed, length 2032 -> 1024"},
     {},
     {},
     false,
     1024,
     true},
    {"StripSignatureWithAnEditAndChecksum",
     {"--strip-signature", "--subsystem", "windows", "--checksum", "prog.exe"},
     kP64,
     Kind::kSigned,
     0,
     {"prog.exe: subsystem console (3) -> windows (2), certificate table of 1008 bytes removed, "
      "length 2032 -> 1024, CheckSum 0x00000000 -> 0x0000533f"},
     {},
     {{Opt(68), 2, 2}},
     true,
     1024,
     true},
    {"StripSignatureNotAtTheEnd",
     {"--strip-signature", "prog.exe"},
     kP32,
     Kind::kSignedWithTail,
     0,
     {"prog.exe: certificate table of 1008 bytes removed"},
     {},
     {},
     false,
     -1,
     true},
    {"StripWithoutSignature",
     {"--strip-signature", "prog.exe"},
     kP32,
     Kind::kPlain,
     0,
     {"prog.exe: unchanged, no certificate table"}},
};
// The signed cases expect their sizes from the test's own setup: 1024 bytes of image plus the 1008
// of the table are 2032, and cutting the table gives 1024 again.
INSTANTIATE_TEST_SUITE_P(AccessAndSignatures, EditTest, ::testing::ValuesIn(kAccessAndSignatures),
                         [](const auto& info) { return std::string(info.param.name); });

// A section header named .text with every other byte set, right after an
// optional header of optionalSize bytes in a PE32 file at e_lfanew 0x80.
std::pair<int64_t, Bytes> NamedSectionAfter(int optionalSize) {
    Bytes header(40, 0xEE);
    const std::string name = ".text";
    std::copy(name.begin(), name.end(), header.begin());
    std::fill(header.begin() + 5, header.begin() + 8, 0);
    // Its raw data inside the 1024 bytes: offset 0x200, 0x100 bytes.
    for (int i = 0; i < 4; ++i) {
        header[16 + i] = static_cast<uint8_t>(0x100 >> (8 * i));
        header[20 + i] = static_cast<uint8_t>(0x200 >> (8 * i));
    }
    return {0x80 + 24 + optionalSize, header};
}

// The header bounds of the options form, at their exact edges: the optional
// header must hold its fixed fields and the directories it counts, and it
// and the section table must lie inside the file.
const EditCase kBounds[] = {
    {"OptionalHeaderEndsAtTheLastFieldRead",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 96, .rvaCount = 0},
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3)"},
     {},
     {{Opt(68), 2, 3}}},
    {"OptionalHeaderOneByteShort",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 95, .rvaCount = 0},
     Kind::kPlain,
     1,
     {},
     Refused("the optional header (95 bytes) is too short for the 96 bytes of the PE32 fields")},
    {"Pe32PlusOptionalHeaderOneByteShort",
     {"--subsystem", "console", "prog.exe"},
     {.pe32Plus = true, .optionalSize = 111, .rvaCount = 0},
     Kind::kPlain,
     1,
     {},
     Refused("the optional header (111 bytes) is too short for the 112 bytes of the PE32+ fields")},
    {"DirectoriesOneByteShort",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 223},
     Kind::kPlain,
     1,
     {},
     Refused("the optional header (223 bytes) is too short for its 16 data directories (224 "
             "bytes)")},
    // NumberOfRvaAndSizes 5 counts the certificate directory (entry 4), 4
    // leaves it out: the same bytes are a signature or nothing.
    {"DirectoriesJustIncludeTheCertificateTable",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 136, .rvaCount = 5},
     Kind::kSigned,
     1,
     {},
     Refused("signed (a certificate table of 1008 bytes): the signature would no longer verify; "
             "--force changes it anyway")},
    {"DirectoriesJustExcludeTheCertificateTable",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 128, .rvaCount = 4},
     Kind::kSigned,
     0,
     {"prog.exe: subsystem windows (2) -> console (3)"},
     {},
     {{Opt(68), 2, 3}}},
    // head -c 222 of a PE32+ program: the optional header is cut.
    {"TruncatedOptionalHeader",
     {"--subsystem", "console", "--checksum", "prog.exe"},
     {.pe32Plus = true, .size = 222},
     Kind::kPlain,
     1,
     {},
     Refused("the optional header (240 bytes as SizeOfOptionalHeader gives it) runs past the end "
             "of the file (222 bytes)")},
    {"SizeOfOptionalHeaderFfff",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 0xFFFF},
     Kind::kPlain,
     1,
     {},
     Refused("the optional header (65535 bytes as SizeOfOptionalHeader gives it) runs past the "
             "end of the file (1024 bytes)")},
    // NumberOfRvaAndSizes above 16 counts as 16, as pefile and
    // llvm-readobj read it: the 224 bytes hold them all.
    {"SeventeenDirectories",
     {"--subsystem", "console", "prog.exe"},
     {.rvaCount = 17},
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3)"},
     {},
     {{Opt(68), 2, 3}}},
    {"AllOnesDirectories",
     {"--subsystem", "console", "prog.exe"},
     {.rvaCount = 0xFFFFFFFF},
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3)"},
     {},
     {{Opt(68), 2, 3}}},
    // Four directories end the optional header at 128 bytes: what follows
    // is no directory and keeps its bytes whatever the edit.
    {"FourDirectoriesKeepTheBytesAfterThem",
     {"--subsystem", "console", "--stack", "2M", "--strip-signature", "--checksum", "prog.exe"},
     {.optionalSize = 128, .rvaCount = 4},
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3), stack reserve 0x0 -> 0x200000, CheckSum "
      "0x00000000 -> 0x00000e88"},
     {},
     {{Opt(68), 2, 3}, {Opt(72), 4, 0x200000}},
     true,
     -1,
     false,
     {},
     {},
     {{0x80 + 24 + 128, Bytes(48, 0xEE)}}},
    // Few directories put the section table where later directories
    // would be: an edit leaves every byte of the first section's header,
    // its name first, as it was.
    {"NoDirectoriesKeepTheSectionName",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 96, .rvaCount = 0, .sections = 1},
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3)"},
     {},
     {{Opt(68), 2, 3}},
     false,
     -1,
     false,
     {},
     {},
     {NamedSectionAfter(96)}},
    {"OneDirectoryKeepsTheSectionName",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 104, .rvaCount = 1, .sections = 1},
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3)"},
     {},
     {{Opt(68), 2, 3}},
     false,
     -1,
     false,
     {},
     {},
     {NamedSectionAfter(104)}},
    {"FourDirectoriesKeepTheSectionName",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 128, .rvaCount = 4, .sections = 1},
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3)"},
     {},
     {{Opt(68), 2, 3}},
     false,
     -1,
     false,
     {},
     {},
     {NamedSectionAfter(128)}},
    {"FiveDirectoriesKeepTheSectionName",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 136, .rvaCount = 5, .sections = 1},
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3)"},
     {},
     {{Opt(68), 2, 3}},
     false,
     -1,
     false,
     {},
     {},
     {NamedSectionAfter(136)}},
    // e_lfanew inside the file, the PE signature not.
    {"SignatureDoesNotFit",
     {"--subsystem", "console", "prog.exe"},
     {.newHeader = 1022},
     Kind::kPlain,
     1,
     {},
     Refused("the PE signature at e_lfanew 0x000003fe does not fit in the file (1024 bytes)")},
    {"SectionTablePastTheEnd",
     {"--subsystem", "console", "prog.exe"},
     {.sections = 17},
     Kind::kPlain,
     1,
     {},
     Refused("the section table (17 sections) runs past the end of the file (1024 bytes)")},
    {"SectionTableEndsAtTheEnd",
     {"--subsystem", "console", "prog.exe"},
     {.size = 0x80 + 24 + 224 + 16 * 40, .sections = 16},
     Kind::kPlain,
     0,
     {"prog.exe: subsystem windows (2) -> console (3)"},
     {},
     {{Opt(68), 2, 3}}},
};
// The edges of the table above come from three sums. Directories are 8 bytes each, so 5 of them
// end at 96 + 40 = 136 and 16 at 224. The section table starts at 128 + 24 + 224 = 376: 16 headers
// end at 1016, inside the 1024 bytes, and 17 at 1056, outside. A signature at 1022 would need the
// bytes up to 1026.
INSTANTIATE_TEST_SUITE_P(Bounds, EditTest, ::testing::ValuesIn(kBounds),
                         [](const auto& info) { return std::string(info.param.name); });

// editbin's /SECTION: the letters set (with "=no" clear) flags of the one
// section header of that name; k and p name the absence of NOT_CACHED and
// NOT_PAGED.
const std::vector<std::tuple<std::string, uint32_t, uint32_t, uint32_t>> kTwoSections = {
    {".text", 0, 0, 0x60000020}, {".data", 0, 0, 0xC0000040}};
// Traced for .data=e,w=no: 0xC0000040 gains execute, 0x20000000, and loses write, 0x80000000,
// which gives 0x60000040. The cached and paged letters work the other way round: k and p take
// 0x04000000 and 0x08000000 away from 0x6C000020, and k=no adds 0x04000000 to .data. A name that
// fits two sections is refused rather than applied to the first, and the flags are protected by
// the signature like any other edit.
const EditCase kSectionCases[] = {
    {"SetAndCleared",
     {"--section", ".data=e,w=no", "prog.exe"},
     {.sections = 2},
     Kind::kPlain,
     0,
     {"prog.exe: section .data 0xc0000040 -> 0x60000040 (+execute -write)"},
     {},
     {{SectionFlags(1), 4, 0x60000040}},
     false,
     -1,
     false,
     {},
     kTwoSections},
    {"CachedAndPagedClearTheirNegations",
     {"--section=.text=kp", "--section", ".data=k=no", "prog.exe"},
     {.sections = 2},
     Kind::kPlain,
     0,
     {"prog.exe: section .text 0x6c000020 -> 0x60000020 (-not-cached -not-paged), section .data "
      "0xc0000040 -> 0xc4000040 (+not-cached)"},
     {},
     {{SectionFlags(0), 4, 0x60000020}, {SectionFlags(1), 4, 0xC4000040}},
     false,
     -1,
     false,
     {},
     {{".text", 0, 0, 0x6C000020}, {".data", 0, 0, 0xC0000040}}},
    {"AlreadySo",
     {"--section", ".text=cer", "prog.exe"},
     {.sections = 2},
     Kind::kPlain,
     0,
     {"prog.exe: unchanged, section .text 0x60000020 (code execute read)"},
     {},
     {},
     false,
     -1,
     false,
     {},
     kTwoSections},
    {"NamedByNone",
     {"--section", ".bss=r", "prog.exe"},
     {.sections = 2},
     Kind::kPlain,
     1,
     {},
     Refused("no section is named .bss"),
     {},
     false,
     -1,
     false,
     {},
     kTwoSections},
    {"NamedTwice",
     {"--section", ".text=w", "prog.exe"},
     {.sections = 2},
     Kind::kPlain,
     1,
     {},
     Refused("2 sections are named .text; --section changes one"),
     {},
     false,
     -1,
     false,
     {},
     {{".text", 0, 0, 0x60000020}, {".text", 0, 0, 0x60000020}}},
    {"UnknownLetter",
     {"--section", ".text=x", "prog.exe"},
     {.sections = 2},
     Kind::kPlain,
     2,
     {},
     Usage("bad section flag x in .text=x (NAME=FLAGS, FLAGS letters of cdeikmoprsw, \"=no\" "
           "after letters to clear them: .data=rw or .text=w=no)")},
    {"SignedNeedsForce",
     {"--section", ".data=e", "prog.exe"},
     {.sections = 2},
     Kind::kSigned,
     1,
     {},
     Refused("signed (a certificate table of 1008 bytes): the signature would no longer verify; "
             "--force changes it anyway"),
     {},
     false,
     -1,
     false,
     {},
     kTwoSections},
};
// These cases write real section headers, so they keep the default PE32 optional header of 224
// bytes, on which both SectionFlags and the table offset in the test are based.
INSTANTIATE_TEST_SUITE_P(Sections, EditTest, ::testing::ValuesIn(kSectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A WIN_CERTIFICATE header of PKCS#7 signed data, dwLength bytes long.
Bytes CertificateHeader(uint32_t length) {
    // Little-endian dwLength, then revision 0x0200 and type 2. Only the low 16 bits of the length
    // are stored, so it must stay below 0x10000. For 0x200 the bytes are 00 02 00 00 00 02 02 00.
    return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0, 0, 2, 2, 0};
}

// --strip-signature removes only a table that makes the file signed and
// lies after the image; a directory that names no signature is cleared with
// no byte removed; a table inside the image is refused and the file left
// as it was.
const EditCase kStripCases[] = {
    // A directory entry (0x200, size - 0x200) on a program whose sections
    // lie there: no WIN_CERTIFICATE at its start.
    {"DirectoryOverTheSectionsIsNoSignature",
     {"--strip-signature", "prog.exe"},
     {.certificateOffset = 0x200, .certificateSize = 0x200, .sections = 1},
     Kind::kPlain,
     0,
     {"prog.exe: certificate directory cleared (the certificate directory of 512 bytes at "
      "0x00000200 begins with no WIN_CERTIFICATE: dwLength 0), no byte removed"},
     {},
     {},
     false,
     -1,
     true,
     {},
     {{".text", 0x200, 0x200, 0x60000020}}},
    // A plausible WIN_CERTIFICATE planted at the start of .text: the file
    // counts as signed, but the table is the section's data.
    {"PlantedCertificateInsideASection",
     {"--strip-signature", "prog.exe"},
     {.certificateOffset = 0x200, .certificateSize = 0x200, .sections = 1},
     Kind::kPlain,
     1,
     {},
     Refused("the certificate table at 0x00000200 lies inside the image, which ends at "
             "0x00000400; --strip-signature removes only a table after the sections' data"),
     {},
     false,
     -1,
     false,
     {},
     {{".text", 0x200, 0x200, 0x60000020}},
     {{0x200, CertificateHeader(0x200)}}},
    {"TableInsideTheHeaders",
     {"--strip-signature", "prog.exe"},
     {.certificateOffset = 0x100, .certificateSize = 0x20},
     Kind::kPlain,
     1,
     {},
     Refused("the certificate table at 0x00000100 lies inside the image, which ends at "
             "0x00000178; --strip-signature removes only a table after the sections' data"),
     {},
     false,
     -1,
     false,
     {},
     {},
     {{0x100, CertificateHeader(0x20)}}},
    // SizeOfHeaders counts as the image too: a table that begins one byte
    // before its end is the headers', one at its end is after them.
    {"TableInsideSizeOfHeaders",
     {"--strip-signature", "prog.exe"},
     {.certificateOffset = 0x3E0, .certificateSize = 0x20},
     Kind::kPlain,
     1,
     {},
     Refused("the certificate table at 0x000003e0 lies inside the image, which ends at "
             "0x000003e1; --strip-signature removes only a table after the sections' data"),
     {},
     false,
     -1,
     false,
     {},
     {},
     {{0x80 + 24 + 60, {0xE1, 0x03, 0, 0}}, {0x3E0, CertificateHeader(0x20)}}},
    {"TableAtSizeOfHeaders",
     {"--strip-signature", "prog.exe"},
     {.certificateOffset = 0x3E0, .certificateSize = 0x20},
     Kind::kPlain,
     0,
     {"prog.exe: certificate table of 32 bytes removed, length 1024 -> 992"},
     {},
     {},
     false,
     992,
     true,
     {},
     {},
     {{0x80 + 24 + 60, {0xE0, 0x03, 0, 0}}, {0x3E0, CertificateHeader(0x20)}}},
    {"TableOutsideTheFile",
     {"--strip-signature", "prog.exe"},
     {.certificateOffset = 0x3F0, .certificateSize = 0x20},
     Kind::kPlain,
     0,
     {"prog.exe: certificate directory cleared (the certificate directory of 32 bytes at "
      "0x000003f0 runs past the end of the file of 1024 bytes), no byte removed"},
     {},
     {},
     false,
     -1,
     true},
    // Its bytes' end one past the file's: cleared, and CheckSum follows.
    {"TableOneBytePastTheEndWithChecksum",
     {"--strip-signature", "--checksum", "prog.exe"},
     {.certificateOffset = 0x3E0, .certificateSize = 0x21},
     Kind::kPlain,
     0,
     {"prog.exe: certificate directory cleared (the certificate directory of 33 bytes at "
      "0x000003e0 runs past the end of the file of 1024 bytes), no byte removed, CheckSum "
      "0x00000000 -> 0x0000a86c"},
     {},
     {},
     true,
     -1,
     true},
    {"TableAfterTheSectionsAtTheEnd",
     {"--strip-signature", "prog.exe"},
     {.certificateOffset = 0x3E0, .certificateSize = 0x20, .sections = 1},
     Kind::kPlain,
     0,
     {"prog.exe: certificate table of 32 bytes removed, length 1024 -> 992"},
     {},
     {},
     false,
     992,
     true,
     {},
     {{".text", 0x200, 0x100, 0x60000020}},
     {{0x3E0, CertificateHeader(0x20)}}},
};
// The end of the image decides these cases. With no sections it is the end of the headers, 128 +
// 24 + 224 = 376 or 0x178, so a table at 0x100 is inside. A section at 0x200 of 0x200 bytes moves
// it to 0x400, one of 0x100 bytes to 0x300. The table at 0x3E0 then lies after it, and the cut to
// 992 keeps the bytes between 0x300 and 0x3E0. A table at 0x3F0 of 0x20 bytes would end at 1040,
// past the 1024 of the file.
INSTANTIATE_TEST_SUITE_P(Strip, EditTest, ::testing::ValuesIn(kStripCases),
                         [](const auto& info) { return std::string(info.param.name); });

// For checks that do not fit one table row: several files, several runs, or failures injected into
// the fake platform. Output and messages add up over the runs of a test, so a test that compares
// them whole after a second run resets first, and must then put its files back.
class DecisionTest : public ::testing::Test {
  protected:
    void SetUp() override { fake_platform::Reset(); }
    // Replaces a file of the same name, so a test can put the original back before another run.
    // The data is copied, and a buffer may be altered and put again under another name.
    void Put(const std::string& name, const Bytes& data, bool readOnly = false) {
        Fake().files[name] = {data, readOnly};
    }
    // Uses at(), so a file that the run should have created but did not makes the test throw,
    // instead of comparing against an empty one. The reference points into the fake platform and
    // must not be kept across a reset.
    const Bytes& Data(const std::string& name) { return Fake().files.at(name).data; }
    int Run(const std::vector<std::string>& args) { return modVarnoxOptions::Run(args); }
};

// Three fields change, the two version parts and the subsystem, and they are not adjacent. They
// must still go out as one write that carries the unchanged bytes between them along, so that a
// failure cannot fall between two of them.
TEST_F(DecisionTest, AChangeIsOneWriteOfTheChangedBytes) {
    const Bytes before = BuildPe({});
    Put("prog.exe", before);
    EXPECT_EQ(Run({"--subsystem", "console:6.1", "prog.exe"}), 0);
    ASSERT_EQ(Fake().writes.size(), 1u);
    const fake_platform::Write& write = Fake().writes[0];
    EXPECT_EQ(write.offset, VersionAt(before));  // from the version to the subsystem
    // In file offsets that is 200 to 220, both included: 220 - 200 + 1 = 21.
    EXPECT_EQ(write.data.size(), 21u);  // 48 to 68: the first and the last byte that change
    EXPECT_EQ(Data("prog.exe").size(), before.size());
}

// --checksum is given as well because it must be worked out for the report, and it is the edit
// most likely to reach the file by a separate path.
TEST_F(DecisionTest, DryRunWritesNothing) {
    Put("prog.exe", BuildPe({}));
    EXPECT_EQ(Run({"--dry-run", "--subsystem", "console", "--checksum", "prog.exe"}), 0);
    EXPECT_TRUE(Fake().writes.empty());
}

// The two runs cover a plain report and the report of a change. A script that relies on the output
// must learn from the status that it is missing, even if the file itself could be handled. Just
// the status is checked here, not what became of the file.
TEST_F(DecisionTest, ReportThatCannotBeWrittenFailsTheRun) {
    Put("prog.exe", BuildPe({}));
    Fake().outputFails = true;
    EXPECT_EQ(Run({"--print", "prog.exe"}), 1);
    EXPECT_EQ(Run({"--subsystem", "console", "prog.exe"}), 1);
}

// A change given with --json is reported as JSON, the fields before and
// after it, and the bytes it writes.
TEST_F(DecisionTest, JsonWithAChangeGivesTheFieldsBeforeAndAfter) {
    Put("prog.exe", BuildPe(kP32));
    EXPECT_EQ(Run({"--json", "--subsystem", "console", "prog.exe"}), 0);
    ASSERT_EQ(Fake().out.size(), 1u);
    const std::string& line = Fake().out[0];
    // Entries of bytes are offset, old value and new value. The offset counts from 0 here, 128 +
    // 24 + 68 = 220, unlike the dry run's text list, which counts from 1.
    EXPECT_TRUE(
        line.starts_with("{\"file\":\"prog.exe\",\"dry_run\":false,\"changed\":true,"
                         "\"changes\":[\"subsystem windows (2) -> console (3)\"],"
                         "\"warnings\":[],\"bytes\":[[220,2,3]],\"before\":{\"format\":\"PE32\","))
        << line;
    // Looks for the subsystem inside the before object and, below, inside the after object. The
    // search string begins at the object's own key, so a match cannot come from the other one. 332
    // is the machine number 0x14c in decimal.
    EXPECT_NE(line.find("\"before\":{\"format\":\"PE32\",\"machine\":\"i386\",\"machine_number\":"
                        "332,\"type\":\"EXE\",\"subsystem\":\"windows\",\"subsystem_number\":2"),
              std::string::npos);
    EXPECT_NE(line.find("\"after\":{\"format\":\"PE32\",\"machine\":\"i386\",\"machine_number\":"
                        "332,\"type\":\"EXE\",\"subsystem\":\"console\",\"subsystem_number\":3"),
              std::string::npos);
    // False because this layout carries no certificate table. Matching it together with the
    // closing brace also proves that the line is complete.
    EXPECT_TRUE(line.ends_with("},\"breaks_signature\":false}")) << line;
    EXPECT_EQ(Load(Data("prog.exe"), SubsystemAt(Data("prog.exe")), 2), 3u);
    fake_platform::Reset();
    Put("prog.exe", BuildPe(kP32));
    // A size that cannot be parsed remains a usage error: asking for JSON does not turn status 2
    // into the 1 of a failed file.
    EXPECT_EQ(Run({"--json", "--stack", "bad", "prog.exe"}), 2);
}

// A name that is not UTF-8 still gives valid JSON, with its bytes in hex.
TEST_F(DecisionTest, JsonNameThatIsNotUtf8) {
    // The byte ff can begin no UTF-8 sequence, while c3 a4 is a valid one and must come through
    // unharmed. The result therefore has one replacement character, ef bf bd, followed by the two
    // original bytes.
    Put("a\xff\xc3\xa4.exe", BuildPe(kP32));
    // The second name ends its sequence early: c3 is followed by a dot. The lone byte is replaced
    // and the dot kept. That file does not exist, which makes the status 1 but still yields a JSON
    // line, so there is one line per name.
    EXPECT_EQ(Run({"--json", "--headers-only", "a\xff\xc3\xa4.exe", "b\xc3.exe"}), 1);
    ASSERT_EQ(Fake().out.size(), 2u);
    EXPECT_TRUE(Fake().out[0].starts_with(
        "{\"file\":\"a\xef\xbf\xbd\xc3\xa4.exe\",\"file_hex\":\"61ffc3a42e657865\",\"format\""))
        << Fake().out[0];
    EXPECT_EQ(Fake().out[1],
              "{\"file\":\"b\xef\xbf\xbd.exe\",\"file_hex\":\"62c32e657865\",\"error\":\"no such "
              "file\"}");
}

// --headers-only reads the headers, not the whole file.
TEST_F(DecisionTest, HeadersOnlyReadsNoMoreThanTheHeaders) {
    Put("big.exe", BuildPe({.size = 1 << 20}));
    EXPECT_EQ(Run({"--brief", "--headers-only", "big.exe"}), 0);
    EXPECT_LT(Fake().bytesRead, 4096);
    EXPECT_NE(Fake().out.at(0).find(", CheckSum 0x00000000 (not computed), "), std::string::npos);
    Fake().bytesRead = 0;
    EXPECT_EQ(Run({"--print", "big.exe"}), 0);
    EXPECT_GE(Fake().bytesRead, 1 << 20);
}

TEST_F(DecisionTest, CheckPassesValidAndZeroAndFailsStale) {
    Bytes valid = BuildPe(kP32);
    // Storing the sum does not invalidate it, because the field itself is left out of the
    // computation. For the same reason stale.exe, which differs in this field alone, must be
    // reported with the same computed value, 0x0000cdd4.
    Store(valid, CheckSumAt(valid), PlainChecksum(valid, CheckSumAt(valid)), 4);
    Bytes stale = valid;
    Store(stale, CheckSumAt(stale), 0x1234, 4);
    Put("valid.exe", valid);
    Put("stale.exe", stale);
    Put("zero.exe", BuildPe(kP32));
    // A CheckSum of zero passes, because it means that none was set. It is shown as such and not
    // as valid, so the reader can tell the two apart.
    EXPECT_EQ(Run({"--check", "valid.exe", "zero.exe"}), 0);
    EXPECT_EQ(Fake().out, (std::vector<std::string>{
                              "valid.exe: CheckSum 0x0000cdd4 valid, not signed",
                              "zero.exe: CheckSum 0x00000000 zero (not set), not signed"}));
    // The output lines of the first run would otherwise still be in front of those compared next.
    fake_platform::Reset();
    Put("stale.exe", stale);
    // A file that is missing does not keep the other from being checked: the stale one is reported
    // as output, the missing one as a message, and the status covers both.
    EXPECT_EQ(Run({"--check", "stale.exe", "gone.exe"}), 1);
    EXPECT_EQ(Fake().out, (std::vector<std::string>{
                              "stale.exe: CheckSum 0x00001234 stale (computed 0x0000cdd4), not "
                              "signed"}));
    EXPECT_EQ(Fake().err, (std::vector<std::string>{"Varnox: gone.exe: no such file"}));
    EXPECT_TRUE(Fake().writes.empty());
    // Checking and setting the checksum contradict each other, so this is refused as a usage error
    // instead of one option winning silently.
    EXPECT_EQ(Run({"--check", "--checksum", "stale.exe"}), 2);
}

// A file that grows while it is read whole is refused as one that shrinks
// is: the checksum would not be the file's.
TEST_F(DecisionTest, FileThatGrowsWhileReadIsRefused) {
    Put("prog.exe", BuildPe(kP32));
    // Makes the fake file hold more data once its known end has been reached, which is the moment
    // when a reader that trusts the size taken at the start would stop. The reset below clears
    // this, so it has to be set again for the second run.
    Fake().growsAfterItsEnd = true;
    EXPECT_EQ(Run({"--check", "prog.exe"}), 1);
    EXPECT_EQ(Fake().err,
              (std::vector<std::string>{"Varnox: prog.exe: the file grew while it was read"}));
    fake_platform::Reset();
    Put("prog.exe", BuildPe(kP32));
    Fake().growsAfterItsEnd = true;
    EXPECT_EQ(Run({"--checksum", "prog.exe"}), 1);
    // A run that was to change the file adds that it is unchanged, and the empty list of writes
    // proves it. The --check run above has nothing to reassure about and ends its message earlier.
    EXPECT_EQ(Fake().err, (std::vector<std::string>{"Varnox: prog.exe: the file grew while it "
                                                    "was read; the file is unchanged"}));
    EXPECT_TRUE(Fake().writes.empty());
}

TEST_F(DecisionTest, CheckWithJson) {
    Bytes valid = BuildPe(kP32);
    Store(valid, CheckSumAt(valid), PlainChecksum(valid, CheckSumAt(valid)), 4);
    Put("valid.exe", valid);
    Put("zero.exe", BuildPe(kP32));
    // Reuses the buffer after valid.exe was put. The fake platform holds its own copy, so the
    // stored valid.exe keeps its good checksum.
    Store(valid, CheckSumAt(valid), 0x1234, 4);
    Put("stale.exe", valid);
    EXPECT_EQ(Run({"--check", "--json", "valid.exe", "stale.exe"}), 1);
    ASSERT_EQ(Fake().out.size(), 2u);
    // The checksum is a plain JSON number, 52692, which is the 0xcdd4 of the text report. Unsigned
    // files still carry the signature keys, with null or an empty list, so a consumer finds the
    // same set of keys here.
    EXPECT_EQ(Fake().out[0],
              "{\"file\":\"valid.exe\",\"ok\":true,\"checksum_stored\":52692,"
              "\"checksum_computed\":52692,\"checksum\":\"valid\",\"signed\":false,"
              "\"signature\":\"none\",\"signature_algorithm\":null,\"signature_problem\":null,"
              "\"signature_digest\":null,\"image_digest\":null,\"signatures\":[]}");
    EXPECT_TRUE(Fake().out[1].starts_with("{\"file\":\"stale.exe\",\"ok\":false,"))
        << Fake().out[1];
    // A stale checksum is a result and not an error. It shows in the JSON line and in the status,
    // and nothing is sent to the messages.
    EXPECT_TRUE(Fake().err.empty());
}

// A control character in a file name would break the one line per file.
TEST_F(DecisionTest, ControlCharactersInANameAreEscaped) {
    Put("a\nb\x1b[2J.exe", BuildPe(kP32));
    EXPECT_EQ(Run({"--brief", "--headers-only", "a\nb\x1b[2J.exe", "c\t.exe"}), 1);
    ASSERT_EQ(Fake().out.size(), 1u);
    EXPECT_TRUE(Fake().out[0].starts_with("a\\x0ab\\x1b[2J.exe: PE32, ")) << Fake().out[0];
    EXPECT_EQ(Fake().err, (std::vector<std::string>{"Varnox: c\\x09.exe: no such file"}));
}

// The one escaping of printed names: each boundary of UTF-8 and of the
// control characters, on both sides.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string printed;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class PrintedName : public testing::TestWithParam<EscapeCase> {};

TEST_P(PrintedName, IsEscapedAsItsBytes) {
    EXPECT_EQ(modVarnoxTexts::NameText(GetParam().text), GetParam().printed);
}

const EscapeCase kEscapes[] = {
    {"Plain", ".text", ".text"},
    // A backslash is doubled only where an escape could be read after it.
    {"LoneBackslash", "a\\b", "a\\b"},
    {"WindowsPath", "C:\\dir\\prog.exe", "C:\\dir\\prog.exe"},
    {"TrailingBackslash", "a\\", "a\\"},
    {"BackslashBeforeX", "\\x0a", "\\\\x0a"},
    {"BackslashBeforeBackslash", "a\\\\b", "a\\\\\\b"},
    {"BackslashBeforeEscape", "a\\\n", "a\\\\\\x0a"},
    {"BackslashBeforeC1", "\\\xc2\x80", "\\\\\\xc2\\x80"},
    {"BackslashBeforeLastPlainByte", "\\\xc2\xa0", "\\\xc2\xa0"},
    {"Newline", "a\nb", "a\\x0ab"},
    {"LastC0", std::string("\x1f"), "\\x1f"},
    {"Space", " ", " "},
    {"Tilde", "~", "~"},
    {"Delete", "\x7f", "\\x7f"},
    {"Nul", std::string("a\0b", 3), "a\\x00b"},
    {"TwoByteKept", "Zo\xc3\xab", "Zo\xc3\xab"},
    {"FirstC1", "\xc2\x80", "\\xc2\\x80"},
    {"LastC1", "\xc2\x9f", "\\xc2\\x9f"},
    {"AfterC1Kept", "\xc2\xa0", "\xc2\xa0"},
    {"ThreeByteKept", "\xe2\x82\xac", "\xe2\x82\xac"},
    {"FourByteKept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"LastCodePointKept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"PastLastCodePoint", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"OverlongTwoByte", "\xc1\xbf", "\\xc1\\xbf"},
    {"ShortestTwoByte", "\xc2\xbf", "\xc2\xbf"},
    {"OverlongThreeByte", "\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},
    {"ShortestThreeByte", "\xe0\xa0\x80", "\xe0\xa0\x80"},
    {"OverlongFourByte", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
    {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"BeforeSurrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
    {"LoneContinuation",
     "a\x80"
     "b",
     "a\\x80b"},
    {"CutSequence", "\xe2\x82", "\\xe2\\x82"},
    {"Latin1Byte", "caf\xe9.pdb", "caf\\xe9.pdb"},
    {"ByteFf", "\xff", "\\xff"},
};
INSTANTIATE_TEST_SUITE_P(Cases, PrintedName, testing::ValuesIn(kEscapes),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose debug directory's CodeView record names the PDB.
Bytes WithCodeView(const std::string& pdb) {
    Bytes file = BuildPe({.size = 1 << 20});
    const int64_t optional = OptionalHeaderAt(file);
    Store(file, optional + 60, 0x400, 4);           // SizeOfHeaders
    Store(file, optional + 96 + 6 * 8, 0x300, 4);   // the debug directory's RVA
    Store(file, optional + 96 + 6 * 8 + 4, 28, 4);  // one entry
    Store(file, 0x300 + 12, 2, 4);                  // IMAGE_DEBUG_TYPE_CODEVIEW
    Store(file, 0x300 + 16, static_cast<uint64_t>(24 + pdb.size() + 1), 4);  // SizeOfData
    Store(file, 0x300 + 24, 0x1000, 4);                                      // PointerToRawData
    const std::string record =
        std::string("RSDS") + std::string(16, '\x11') + std::string("\x07\0\0\0", 4);
    std::copy(record.begin(), record.end(), file.begin() + 0x1000);
    std::copy(pdb.begin(), pdb.end(), file.begin() + 0x1000 + 24);
    return file;
}

// The PDB line of the block and its continuations, for a path that fits
// the 160 characters of a line and one that does not: the value starts at
// column 28, a continuation there too; the break comes after a space (kept) when
// there is one, never inside an escape, and a character counts once
// however many bytes it has.
struct WrapCase {
    const char* name;
    std::string pdb;
    std::vector<std::string> lines;
};

void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.name;
}

class LongField : public testing::TestWithParam<WrapCase> {
  protected:
    void SetUp() override { fake_platform::Reset(); }
};

TEST_P(LongField, IsWrappedAtOneHundredAndSixtyCharacters) {
    Fake().files["dbg.exe"] = {WithCodeView(GetParam().pdb), false};
    ASSERT_EQ(modVarnoxOptions::Run({"--print", "--headers-only", "dbg.exe"}), 0);
    std::vector<std::string> lines;
    for (const std::string& line : Fake().out) {
        size_t columns = 0;
        for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LE(columns, 160u) << line;
        const bool continuation = line.starts_with(std::string(28, ' ')) && !lines.empty();
        if (line.starts_with("    PDB ") || continuation) {
            lines.push_back(line);
        } else if (!lines.empty()) {
            EXPECT_EQ(line, "  Signatures");  // the next group follows at once
            break;
        }
    }
    EXPECT_EQ(lines, GetParam().lines);
}

const std::string kPdbLead = "    PDB" + std::string(21, ' ');
const std::string kGo = std::string(28, ' ');
const std::string kE = "\xc3\xa9";  // one character, two bytes
std::string Times(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

const WrapCase kWraps[] = {
    {"Fits", std::string(132, 'a'), {kPdbLead + std::string(132, 'a')}},
    {"OneOver", std::string(133, 'a'), {kPdbLead + std::string(132, 'a'), kGo + "a"}},
    {"EscapeAtTheEdge",
     std::string(130, 'a') + "\x01",
     {kPdbLead + std::string(130, 'a'), kGo + "\\x01"}},
    {"EscapeJustFits",
     std::string(128, 'a') + "\x01",
     {kPdbLead + std::string(128, 'a') + "\\x01"}},
    {"AfterASpace",
     std::string(100, 'a') + " " + std::string(40, 'b'),
     {kPdbLead + std::string(100, 'a') + " ", kGo + std::string(40, 'b')}},
    {"MultiByteCountsOnce", Times(kE, 132), {kPdbLead + Times(kE, 132)}},
    {"MultiByteOneOver", Times(kE, 133), {kPdbLead + Times(kE, 132), kGo + kE}},
};
INSTANTIATE_TEST_SUITE_P(Cases, LongField, testing::ValuesIn(kWraps),
                         [](const auto& info) { return std::string(info.param.name); });

// A file name longer than a line goes on after one space, so that a line
// at column 0 always begins a file's block.
TEST_F(DecisionTest, LongFileNameGoesOnAfterOneSpace) {
    for (const size_t length : {160, 161}) {
        const std::string name = std::string(length - 4, 'n') + ".exe";
        Put(name, BuildPe({}));
        Fake().out.clear();
        ASSERT_EQ(Run({"--print", "--headers-only", name}), 0);
        ASSERT_GE(Fake().out.size(), 3u);
        if (length == 160) {
            EXPECT_EQ(Fake().out[0], name);
            EXPECT_EQ(Fake().out[1], "  File");
        } else {
            EXPECT_EQ(Fake().out[0], name.substr(0, 160));
            EXPECT_EQ(Fake().out[1], " e");
            EXPECT_EQ(Fake().out[2], "  File");
        }
    }
}

// Section names and PDB paths go through the one escaping in the block and
// in the one line alike: a backslash doubled, a byte that is no UTF-8 and a
// control character as \xNN.
TEST_F(DecisionTest, SectionNamesAndPdbPathsAreEscapedInBothForms) {
    Bytes file = WithCodeView("C:\\b\xfe.pdb");
    Store(file, OptionalHeaderAt(file) - 20 + 2, 1, 2);  // NumberOfSections
    const std::string name = "a\\\xff\n";
    std::copy(name.begin(), name.end(), file.begin() + OptionalHeaderAt(file) + 224);
    Put("dbg.exe", file);
    ASSERT_EQ(Run({"--print", "--headers-only", "dbg.exe"}), 0);
    const auto has = [&](const std::string& text) {
        return std::any_of(Fake().out.begin(), Fake().out.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(has("    1  a\\\\\\xff\\x0a  ")) << testing::PrintToString(Fake().out);
    EXPECT_TRUE(has("    PDB                     C:\\b\\xfe.pdb"));
    Fake().out.clear();
    ASSERT_EQ(Run({"--brief", "--headers-only", "dbg.exe"}), 0);
    ASSERT_EQ(Fake().out.size(), 1u);
    EXPECT_NE(Fake().out[0].find("sections (a\\\\\\xff\\x0a address"), std::string::npos)
        << Fake().out[0];
    EXPECT_TRUE(Fake().out[0].ends_with(" PDB C:\\b\\xfe.pdb")) << Fake().out[0];
}

// Every flag bit set: the block names each as pefile's tables do (the first
// of its names for a bit, without the prefix; the section alignment by its
// value, after the flags), and a bit pefile has no name for as its value.
TEST_F(DecisionTest, FlagNamesAreThoseOfPefile) {
    Bytes file = BuildPe({.characteristics = 0xFFFF, .dllCharacteristics = 0xFFFF, .sections = 1});
    Store(file, 0x80 + SectionFlags(0), 0xFF5FFFFF, 4);
    Store(file, 0x80 + SectionFlags(0) - 36, 0x74786574'2e, 5);  // ".text"
    Put("all.exe", file);
    ASSERT_EQ(Run({"--print", "--headers-only", "all.exe"}), 0);
    // The names after the value: "0x0102  EXECUTABLE_IMAGE, 32BIT_MACHINE",
    // with the continuation lines of a wrapped value joined.
    std::map<std::string, std::string> names;
    std::string* last = nullptr;
    for (const std::string& line : Fake().out) {
        if (line.starts_with(std::string(20, ' ')) && last != nullptr) {
            *last += line.substr(line.find_first_not_of(' '));
            continue;
        }
        last = nullptr;
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        if (key == "1") {  // the section's row: its flags' value is the seventh word
            for (int i = 0; i < 5; ++i) words >> value;
        }
        if (key != "Characteristics" && key != "DllCharacteristics" && key != "1") continue;
        last = &names[key];
        *last = line.substr(line.find(value) + value.size() + 2);
    }
    const RunResult oracle = RunProgram(
        PYTHON3,
        {"-c",
         "import pefile\n"
         "def names(table, prefix, value, width):\n"
         "    out = []\n"
         "    for bit in range(width):\n"
         "        if not value >> bit & 1 or 20 <= bit < 24 and prefix == 'IMAGE_SCN_': continue\n"
         "        found = [n for n, v in pefile.retrieve_flags(table, prefix) if v == 1 << bit]\n"
         "        out.append(found[0][len(prefix):] if found else '0x%0*x' % (width // 4, 1 << "
         "bit))\n"
         "    if prefix == 'IMAGE_SCN_':  # the alignment last\n"
         "        out += [n[10:] for n, v in pefile.retrieve_flags(table, prefix)\n"
         "                if n.startswith('IMAGE_SCN_ALIGN_') and v == value & 0xf00000]\n"
         "    print(', '.join(out))\n"
         "names(pefile.IMAGE_CHARACTERISTICS, 'IMAGE_FILE_', 0xffff, 16)\n"
         "names(pefile.DLL_CHARACTERISTICS, 'IMAGE_DLLCHARACTERISTICS_', 0xffff, 16)\n"
         "names(pefile.SECTION_CHARACTERISTICS, 'IMAGE_SCN_', 0xff5fffff, 32)\n"},
        "/");
    ASSERT_EQ(oracle.exitStatus, 0) << oracle.err;
    std::istringstream lines(oracle.out);
    std::string file_, dll, section;
    std::getline(lines, file_);
    std::getline(lines, dll);
    std::getline(lines, section);
    EXPECT_EQ(names["Characteristics"], file_);
    EXPECT_EQ(names["DllCharacteristics"], dll);
    EXPECT_EQ(names["1"], section);
}

// An overlong UTF-8 sequence is no UTF-8: the exact bytes go in file_hex.
// Three bytes hold U+0800 and above; a code below it (U+07FF, U+0000), and
// a two-byte form of a code below U+0080, is overlong.
struct Utf8NameCase {
    const char* name;
    std::string bytes;  // between "a" and ".exe"
    std::string shown;  // in "file"
    std::string hex;    // "file_hex", "" when the name is UTF-8
};

void PrintTo(const Utf8NameCase& testCase, std::ostream* os) {
    *os << testCase.name;
}

class Utf8NameTest : public DecisionTest, public ::testing::WithParamInterface<Utf8NameCase> {};

TEST_P(Utf8NameTest, OverlongNameGetsItsBytes) {
    const std::string name = "a" + GetParam().bytes + ".exe";
    EXPECT_EQ(Run({"--json", name}), 1);
    const std::string hex =
        GetParam().hex.empty() ? "" : "\"file_hex\":\"61" + GetParam().hex + "2e657865\",";
    EXPECT_EQ(Fake().out, (std::vector<std::string>{"{\"file\":\"a" + GetParam().shown + ".exe\"," +
                                                    hex + "\"error\":\"no such file\"}"}));
}

const std::string kBad = "\xef\xbf\xbd";

INSTANTIATE_TEST_SUITE_P(
    Names, Utf8NameTest,
    ::testing::Values(Utf8NameCase{"OverlongZero", "\xe0\x80\x80", kBad + kBad + kBad, "e08080"},
                      Utf8NameCase{"OverlongU07FF", "\xe0\x9f\xbf", kBad + kBad + kBad, "e09fbf"},
                      Utf8NameCase{"FirstThreeByteCode", "\xe0\xa0\x80", "\xe0\xa0\x80", ""},
                      Utf8NameCase{"TwoByteOverlongU007F", "\xc1\xbf", kBad + kBad, "c1bf"},
                      Utf8NameCase{"FirstTwoByteCode", "\xc2\x80", "\xc2\x80", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The debug directory's CodeView record is shown, and --headers-only reads
// it and the headers, nothing else.
TEST_F(DecisionTest, CodeViewRecordWithTheHeadersOnly) {
    Bytes file = BuildPe({.size = 1 << 20});
    const int64_t optional = OptionalHeaderAt(file);
    Store(file, optional + 60, 0x400, 4);           // SizeOfHeaders
    Store(file, optional + 96 + 6 * 8, 0x300, 4);   // the debug directory's RVA
    Store(file, optional + 96 + 6 * 8 + 4, 28, 4);  // one entry
    Store(file, 0x300 + 12, 2, 4);                  // IMAGE_DEBUG_TYPE_CODEVIEW
    Store(file, 0x300 + 16, 24 + 6, 4);             // SizeOfData
    Store(file, 0x300 + 24, 0x340, 4);              // PointerToRawData
    const char record[] =
        "RSDS\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xaa\xbb\xcc\xdd\xee\xff\x07\x00\x00\x00"
        "a.pdb";
    std::copy(record, record + sizeof record, file.begin() + 0x340);
    Put("dbg.exe", file);
    EXPECT_EQ(Run({"--brief", "--headers-only", "dbg.exe"}), 0);
    EXPECT_LT(Fake().bytesRead, 4096);
    ASSERT_EQ(Fake().out.size(), 1u);
    EXPECT_TRUE(Fake().out[0].ends_with(
        ", CodeView GUID 00112233-4455-6677-8899-aabbccddeeff age 7 PDB a.pdb"))
        << Fake().out[0];
    EXPECT_EQ(Run({"--json", "--headers-only", "dbg.exe"}), 0);
    EXPECT_TRUE(Fake().out[1].ends_with(
        "\"codeview\":{\"guid\":\"00112233-4455-6677-8899-aabbccddeeff\",\"age\":7,"
        "\"pdb\":\"a.pdb\"}}"))
        << Fake().out[1];
}

// A section with no raw data holds no byte of the file, wherever its
// PointerToRawData points: the overlay begins after the headers. One byte
// of raw data there moves the image's end to it.
TEST_F(DecisionTest, SectionWithoutRawDataEndsNoImage) {
    for (const uint32_t rawSize : {0u, 1u}) {
        SCOPED_TRACE(rawSize);
        Bytes file = BuildPe({.sections = 1});
        const int64_t section = OptionalHeaderAt(file) + 224;
        Store(file, section + 16, rawSize, 4);
        Store(file, section + 20, 0x300, 4);
        Put("prog.exe", file);
        Fake().out.clear();
        EXPECT_EQ(Run({"--json", "--headers-only", "prog.exe"}), 0);
        ASSERT_EQ(Fake().out.size(), 1u);
        const int64_t overlay = rawSize == 0 ? 1024 - (section + 40) : 1024 - 0x301;
        EXPECT_NE(Fake().out[0].find(",\"overlay_size\":" + std::to_string(overlay) + ","),
                  std::string::npos)
            << Fake().out[0];
    }
}

// A debug directory that ends exactly at SizeOfHeaders lies in the
// headers, and its CodeView record is shown; one that ends a byte later
// lies in no byte of the file that an RVA reaches (the file has no
// sections), so there is none.
TEST_F(DecisionTest, DebugDirectoryEndingAtSizeOfHeaders) {
    for (const int64_t past : {0, 1}) {
        SCOPED_TRACE(past);
        Bytes file = BuildPe({.size = 2048});
        const int64_t optional = OptionalHeaderAt(file);
        const int64_t entry = 0x400 - 28 + past;
        Store(file, optional + 60, 0x400, 4);           // SizeOfHeaders
        Store(file, optional + 96 + 6 * 8, entry, 4);   // the debug directory's RVA
        Store(file, optional + 96 + 6 * 8 + 4, 28, 4);  // one entry
        Store(file, entry + 12, 2, 4);                  // IMAGE_DEBUG_TYPE_CODEVIEW
        Store(file, entry + 16, 24 + 6, 4);             // SizeOfData
        Store(file, entry + 24, 0x500, 4);              // PointerToRawData
        const char record[] =
            "RSDS\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xaa\xbb\xcc\xdd"
            "\xee\xff\x07\x00\x00\x00"
            "a.pdb";
        std::copy(record, record + sizeof record, file.begin() + 0x500);
        Put("dbg.exe", file);
        Fake().out.clear();
        EXPECT_EQ(Run({"--brief", "--headers-only", "dbg.exe"}), 0);
        ASSERT_EQ(Fake().out.size(), 1u);
        EXPECT_EQ(Fake().out[0].ends_with(
                      ", CodeView GUID 00112233-4455-6677-8899-aabbccddeeff age 7 PDB a.pdb"),
                  past == 0)
            << Fake().out[0];
    }
}

// A change that fails after its first write does not say the file is
// unchanged.
TEST_F(DecisionTest, FailureAfterAWriteSaysSo) {
    // The table ends exactly at the end of the file, 0x3E0 + 0x20 = 0x400, and lies after the
    // headers. So the strip is allowed and has to shorten the file, which is the step made to
    // fail.
    Bytes file = BuildPe({.certificateOffset = 0x3E0, .certificateSize = 0x20});
    const Bytes header = CertificateHeader(0x20);
    std::copy(header.begin(), header.end(), file.begin() + 0x3E0);
    Put("prog.exe", file);
    // The certificate directory is cleared by a data write before the file is cut. When the cut
    // fails, that write has already reached the file, and the usual ending about an unchanged file
    // would be untrue.
    Fake().setLengthFails = true;
    EXPECT_EQ(Run({"--strip-signature", "prog.exe"}), 1);
    EXPECT_EQ(Fake().err, (std::vector<std::string>{
                              "Varnox: prog.exe: cannot shorten: Input/output error; the file "
                              "may be changed in part"}));
}

TEST_F(DecisionTest, OutputLeavesTheInputAsItWas) {
    const Bytes before = BuildPe(kP32);
    Put("prog.exe", before);
    // The report names both files, while input and copy are compared in full: the input must equal
    // its old bytes and the copy must differ in the subsystem alone.
    EXPECT_EQ(Run({"--output", "out.exe", "--subsystem", "console", "prog.exe"}), 0);
    EXPECT_EQ(
        Fake().out,
        (std::vector<std::string>{"prog.exe -> out.exe: subsystem windows (2) -> console (3)"}));
    EXPECT_EQ(Data("prog.exe"), before);
    Bytes expected = before;
    Store(expected, SubsystemAt(before), 3, 2);
    EXPECT_EQ(Data("out.exe"), expected);
    // The output is the input's name in other letter case, and the run must fail with status 1 and
    // leave the input alone. Writing to it would defeat the purpose of --output.
    EXPECT_EQ(Run({"--output=PROG.EXE", "--subsystem", "console", "prog.exe"}), 1);
    // One output cannot take the results of two inputs, so this is a usage error. Both inputs
    // exist by now, out.exe from the first run, so a missing file cannot be what stops it.
    EXPECT_EQ(Run({"--output", "x.exe", "--subsystem", "console", "prog.exe", "out.exe"}), 2);
    EXPECT_EQ(Data("prog.exe"), before);
}

}  // namespace
