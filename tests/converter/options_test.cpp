// The options form of the real native Varnox on PE images built here: every
// usage error, the changes in both directions on PE32 and PE32+, the checks
// of bad input, signed files, --dry-run and several files per call. Each case
// checks the exit status, both output streams and that the file changed in
// the named fields only (or not at all).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modPeImage.h"
#include "pe_samples.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace fs = std::filesystem;

// Must be an absolute path, because tests here change to a scratch folder before they start the
// program. One test also puts it in single quotes in a shell command, so it can hold no such
// quote.
const std::string kVarnox = VARNOX_BIN;

// What stands under the name prog.exe when the program starts. For kFolder and kNothing there are
// no bytes to compare afterwards, so such a case checks just the exit status and the two output
// streams.
enum class Place { kFile, kReadOnlyFile, kSignedFile, kFolder, kNothing };

// An empty optional is itself a check: that field must keep its old value, as must the bytes
// outside the fields listed here.
struct Expected {
    std::optional<uint16_t> subsystem;
    std::optional<uint16_t> major;
    std::optional<uint16_t> minor;
    bool checksum = false;  // CheckSum holds pefile's checksum of the result
};

// The tables fill this struct by position, so a new member belongs at the end with a default; put
// anywhere else, it shifts the values of the existing rows.
struct OptionsCase {
    const char* name;
    std::vector<std::string> args;  // the file is prog.exe in the working folder
    // Has no effect when place is kFolder or kNothing, since no image is built then.
    PeLayout layout;
    Place place;
    // The tables expect 0 for success (also when nothing had to change), 1 when a file could not
    // be handled and 2 for a wrong command line.
    int status;
    // Compared as the whole text of the stream, so an extra line or a missing newline fails the
    // case.
    std::string out;
    std::string err;
    Expected fields;  // none given: the file is unchanged
};

// Googletest finds this by the argument's type and uses it to print a parameter in its messages,
// in place of a dump of the raw bytes. It has to stay in the namespace of OptionsCase to be found.
void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.name;
}

// Writes the low bytes of value in little-endian order, as PE fields are stored: subsystem 3 with
// width 2 becomes the bytes 03 00. The width must match the field, or its neighbour is overwritten
// and the comparison of the whole file goes wrong.
void PutField(Bytes& file, int64_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) file.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Reads four bytes, lowest first. The top byte is cast before its shift because a uint8_t is
// promoted to a signed int, and a value of 0x80 or more moved up by 24 would run into the sign
// bit.
uint32_t FieldOf(const Bytes& file, int64_t at) {
    return file.at(at) | file.at(at + 1) << 8 | file.at(at + 2) << 16 |
           static_cast<uint32_t>(file.at(at + 3)) << 24;
}

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {
  protected:
    // Puts the case's file in place and returns the bytes written, which the test keeps as its
    // baseline. An empty result means there is no regular file to read back.
    Bytes MakeFile(const OptionsCase& c) {
        const std::string path = dir_ / "prog.exe";
        if (c.place == Place::kFolder) fs::create_directory(path);
        if (c.place == Place::kFolder || c.place == Place::kNothing) return {};
        Bytes file = BuildPe(c.layout);
        // The table grows by an 8-byte header besides the content: 1000 bytes here appear as "a
        // certificate table of 1008 bytes" in the expected message.
        if (c.place == Place::kSignedFile) AppendCertificate(file, 1000);
        WriteBytes(path, file);
        // The mode is set after the write, since a file of mode 0444 could not be opened for
        // writing by an ordinary user.
        if (c.place == Place::kReadOnlyFile) {
            EXPECT_EQ(::chmod(path.c_str(), 0444), 0);
        }
        return file;
    }
    // Googletest builds a new fixture object for each case, so cases share no folder and can run
    // in any order.
    ScratchDir dir_;
};

// Builds the expected file from the bytes before the run, patches in the fields the case names and
// compares whole files. A stray write anywhere, a changed length or a change after a refused
// command therefore fails the case.
TEST_P(OptionsTest, ReportsAndChangesOnlyTheNamedFields) {
    const OptionsCase& c = GetParam();
    const Bytes before = MakeFile(c);
    // The scratch folder is the working folder, which is why the expected messages can name the
    // file as plain prog.exe.
    const RunResult run = RunProgram(kVarnox, c.args, dir_.Path());
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    // A folder or a missing file leaves nothing to read back; going on would fail in ReadBytes or
    // compare against nothing.
    if (before.empty()) return;
    const Bytes after = ReadBytes(dir_ / "prog.exe");
    Bytes expected = before;
    if (c.fields.subsystem) PutField(expected, SubsystemAt(before), *c.fields.subsystem, 2);
    if (c.fields.major) PutField(expected, VersionAt(before), *c.fields.major, 2);
    // The minor version is the 16-bit word right after the major one, hence the 2 added to the
    // offset.
    if (c.fields.minor) PutField(expected, VersionAt(before) + 2, *c.fields.minor, 2);
    // pefile works on the file as the run left it, so its sum covers the other changes too. The
    // tables show this: kPe32 made a console program gives 0xa86d with version 4.0 and 0xa873 with
    // version 10.0, six more because the major version rose from 4 to 10 and the sum adds up
    // 16-bit words.
    if (c.fields.checksum) {
        const uint32_t oracle = PefileChecksums({dir_ / "prog.exe"}).at(dir_ / "prog.exe");
        // Checked apart from the full comparison so that a wrong checksum shows up as two numbers
        // and not just as two unequal files.
        EXPECT_EQ(FieldOf(after, CheckSumAt(after)), oracle);
        PutField(expected, CheckSumAt(before), oracle, 4);
    }
    EXPECT_EQ(after, expected);
}

// The defaults of PeLayout matter to the expected texts below: machine i386, subsystem windows
// (2), version 4.0, CheckSum 0, e_lfanew 0x80 and 1024 bytes in total. Changing a default changes
// those texts and checksums.
const PeLayout kPe32 = {};
const PeLayout kPe32Plus = {.pe32Plus = true, .machine = 0x8664, .subsystem = 3, .major = 6};
// Starts with a CheckSum that does not fit its contents, so tests can see a stale value reported
// and then replaced. The bit 0x2000 in the characteristics marks it as a DLL.
const PeLayout kPe32PlusDll = {.pe32Plus = true,
                               .machine = 0xaa64,
                               .characteristics = 0x2022,
                               .subsystem = 2,
                               .major = 6,
                               .minor = 2,
                               .checksum = 0x1234};

// A usage error names no file, unlike the messages built by Refused, because the command line is
// turned down as a whole.
std::string Usage(const std::string& reason) {
    return "Varnox: " + reason + "\n";
}

// No row lists fields, so prog.exe must stay byte for byte the same, even where the command line
// never names it. Values sit at the edges: 65539 is 65536 + 3 and would pass for console (3) if it
// were cut to 16 bits, and 65536 is one above the largest version part. An empty version leaves
// two spaces in the message. BriefWithAChange expects the text of PrintWithAChange, so --brief
// counts as a form of --print.
const OptionsCase kUsageErrors[] = {
    {"UnknownOption",
     {"--frob", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("unknown option: --frob")},
    {"UnknownShortOption",
     {"--print", "-x", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("unknown option: -x")},
    {"SubsystemWithoutValue",
     {"--subsystem"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("--subsystem needs a value: NAME[:MAJOR[.MINOR]]")},
    {"UnknownSubsystemName",
     {"--subsystem", "gui", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("unknown subsystem: gui (varnox --help lists the names)")},
    {"UndefinedSubsystemNumber",
     {"--subsystem", "4", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("unknown subsystem: 4 (varnox --help lists the names)")},
    {"SubsystemNumberTooLarge",
     {"--subsystem=65539", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("unknown subsystem: 65539 (varnox --help lists the names)")},
    {"EmptyVersion",
     {"--subsystem", "console:", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("bad subsystem version:  (MAJOR[.MINOR], each 0 to 65535)")},
    {"VersionTooLarge",
     {"--subsystem", "console:65536", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("bad subsystem version: 65536 (MAJOR[.MINOR], each 0 to 65535)")},
    {"VersionWithThreeParts",
     {"--subsystem", "console:6.1.2", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("bad subsystem version: 6.1.2 (MAJOR[.MINOR], each 0 to 65535)")},
    {"VersionNotANumber",
     {"--subsystem", "console:6.x", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("bad subsystem version: 6.x (MAJOR[.MINOR], each 0 to 65535)")},
    {"NoFile", {"--subsystem", "console"}, kPe32, Place::kFile, 2, "", Usage("no file given")},
    {"NoFileAfterDoubleDash",
     {"--print", "--"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("no file given")},
    {"NothingToDo",
     {"--dry-run", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("nothing to do: give a change, --check or --print (varnox --help lists them)")},
    {"PrintWithAChange",
     {"--print", "--checksum", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("--print changes nothing; give it without the options that change the file (--json "
           "shows a change)")},
    {"PrintWithForce",
     {"--print", "--force", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("--dry-run, --force, --output and --preserve-dates go with a change, not with --print")},
    {"BriefWithJson",
     {"--brief", "--json", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("--brief is --print's one-line form; give it without --json")},
    {"BriefWithAChange",
     {"--brief", "--checksum", "prog.exe"},
     kPe32,
     Place::kFile,
     2,
     "",
     Usage("--print changes nothing; give it without the options that change the file (--json "
           "shows a change)")},
};
// The row's name becomes part of the test's name. Googletest takes letters, digits and underscores
// there and wants no name twice in a suite, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(UsageErrors, OptionsTest, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& info) { return std::string(info.param.name); });

const OptionsCase kChanges[] = {
    {"Pe32WindowedToConsole",
     {"--subsystem", "console", "prog.exe"},
     kPe32,
     Place::kFile,
     0,
     "prog.exe: subsystem windows (2) -> console (3)\n",
     "",
     {.subsystem = 3}},
    {"Pe32PlusConsoleToWindowsWithVersion",
     {"--subsystem", "windows:6.2", "prog.exe"},
     kPe32Plus,
     Place::kFile,
     0,
     "prog.exe: subsystem console (3) -> windows (2), subsystem version 6.0 -> 6.2\n",
     "",
     {.subsystem = 2, .major = 6, .minor = 2}},
    {"MajorAloneSetsMinorZero",
     {"--subsystem=windows:5", "prog.exe"},
     kPe32PlusDll,
     Place::kFile,
     0,
     "prog.exe: subsystem version 6.2 -> 5.0\n",
     "",
     {.major = 5, .minor = 0}},
    {"ByHexNumber",
     {"--subsystem", "0x10", "prog.exe"},
     kPe32,
     Place::kFile,
     0,
     "prog.exe: subsystem windows (2) -> boot_application (16)\n",
     "",
     {.subsystem = 16}},
    {"ByLlvmNameInCapitals",
     {"--subsystem", "EFI_APPLICATION:1.10", "prog.exe"},
     kPe32Plus,
     Place::kFile,
     0,
     "prog.exe: subsystem console (3) -> efi-app (10), subsystem version 6.0 -> 1.10\n",
     "",
     {.subsystem = 10, .major = 1, .minor = 10}},
    {"ChecksumAlone",
     {"--checksum", "prog.exe"},
     kPe32PlusDll,
     Place::kFile,
     0,
     "prog.exe: CheckSum 0x00001234 -> 0x000071b9\n",
     "",
     {.checksum = true}},
    {"ChangeThenChecksum",
     {"--checksum", "--subsystem", "console:10.0", "prog.exe"},
     kPe32,
     Place::kFile,
     0,
     "prog.exe: subsystem windows (2) -> console (3), subsystem version 4.0 -> 10.0, CheckSum "
     "0x00000000 -> 0x0000a873\n",
     "",
     {.subsystem = 3, .major = 10, .minor = 0, .checksum = true}},
    {"AlreadySo",
     {"--subsystem", "windows:4.0", "prog.exe"},
     kPe32,
     Place::kFile,
     0,
     "prog.exe: unchanged, subsystem windows (2), subsystem version 4.0\n",
     ""},
    {"DryRun",
     {"--dry-run", "--subsystem", "console", "--checksum", "prog.exe"},
     kPe32,
     Place::kFile,
     0,
     "prog.exe: would change subsystem windows (2) -> console (3), CheckSum 0x00000000 -> "
     "0x0000a86d (dry run)\n"
     // cmp -l's lines: the offset from 1, the old and the new byte in octal.
     " 217   0 155\n 218   0 250\n 221   2   3\n",
     ""},
    {"FoundWithoutRegardToCase",
     {"--subsystem", "console", "PROG.EXE"},
     kPe32,
     Place::kFile,
     0,
     // The line names the file found, not the name as typed.
     "prog.exe: subsystem windows (2) -> console (3)\n",
     "",
     {.subsystem = 3}},
    {"FileAfterDoubleDash",
     {"--subsystem", "console", "--", "prog.exe"},
     kPe32,
     Place::kFile,
     0,
     "prog.exe: subsystem windows (2) -> console (3)\n",
     "",
     {.subsystem = 3}},
};
INSTANTIATE_TEST_SUITE_P(Changes, OptionsTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The ending belongs to a change given up after the file was looked at. Rows for --print and for a
// read-only, missing or folder target write their message out, as it lacks that ending.
std::string Refused(const std::string& reason) {
    return "Varnox: prog.exe: " + reason + "; the file is unchanged\n";
}

// Sizes are chosen to cut a structure at a certain byte. 0x80 + 20 leaves 20 of the 24 bytes of PE
// signature and file header. Subsystem takes bytes 68 and 69 of the optional header, so a length
// of 69 splits it, once through SizeOfOptionalHeader and once through the end of the file (128 +
// 24 + 69 = 221). An e_lfanew of -8 is reported as the unsigned 0xfffffff8. The signed rows at the
// end also hold successes: an unchanged value, a forced change and the checksum alone.
const OptionsCase kRefusals[] = {
    {"TooShortForDosHeader",
     {"--print", "prog.exe"},
     {.size = 40},
     Place::kFile,
     1,
     "",
     "Varnox: prog.exe: too short for a DOS header (40 bytes)\n"},
    {"NoMz",
     {"--subsystem", "console", "prog.exe"},
     {.mz = false},
     Place::kFile,
     1,
     "",
     Refused("not an executable file (no MZ signature)")},
    {"NewHeaderBeyondFile",
     {"--subsystem", "console", "prog.exe"},
     {.newHeader = 0x1000},
     Place::kFile,
     1,
     "",
     Refused("e_lfanew 0x00001000 lies beyond the end of the file (1024 bytes)")},
    {"NewHeaderNegative",
     {"--subsystem", "console", "prog.exe"},
     {.newHeader = -8},
     Place::kFile,
     1,
     "",
     Refused("e_lfanew 0xfffffff8 lies beyond the end of the file (1024 bytes)")},
    {"NoPeSignature",
     {"--subsystem", "console", "prog.exe"},
     {.peSignature = false},
     Place::kFile,
     1,
     "",
     Refused("no PE signature at e_lfanew 0x00000080")},
    {"FileHeaderCut",
     {"--subsystem", "console", "prog.exe"},
     {.size = 0x80 + 20},
     Place::kFile,
     1,
     "",
     Refused("the PE headers are truncated")},
    {"UnknownMagic",
     {"--subsystem", "console", "prog.exe"},
     {.magic = 0x107},
     Place::kFile,
     1,
     "",
     Refused("unknown optional header magic 0x0107 (neither PE32 nor PE32+)")},
    {"OptionalHeaderTooShort",
     {"--subsystem", "console", "prog.exe"},
     {.optionalSize = 69},
     Place::kFile,
     1,
     "",
     Refused("the optional header (69 bytes) is too short for the 96 bytes of the PE32 fields")},
    {"FileEndsInsideSubsystem",
     {"--subsystem", "console", "prog.exe"},
     {.size = 0x80 + 24 + 69},
     Place::kFile,
     1,
     "",
     Refused("the optional header (224 bytes as SizeOfOptionalHeader gives it) runs past the end "
             "of the file (221 bytes)")},
    {"ReadOnlyEvenForRoot",
     {"--subsystem", "console", "prog.exe"},
     kPe32,
     Place::kReadOnlyFile,
     1,
     "",
     "Varnox: prog.exe: is read-only\n"},
    {"Directory",
     {"--subsystem", "console", "prog.exe"},
     kPe32,
     Place::kFolder,
     1,
     "",
     "Varnox: prog.exe: is a directory\n"},
    {"Missing",
     {"--print", "prog.exe"},
     kPe32,
     Place::kNothing,
     1,
     "",
     "Varnox: prog.exe: no such file\n"},
    {"Signed",
     {"--subsystem", "console", "prog.exe"},
     kPe32Plus,
     Place::kSignedFile,
     0,
     "prog.exe: unchanged, subsystem console (3)\n",
     ""},
    {"SignedChange",
     {"--subsystem", "windows", "prog.exe"},
     kPe32Plus,
     Place::kSignedFile,
     1,
     "",
     Refused("signed (a certificate table of 1008 bytes): the signature would no longer verify; "
             "--force changes it anyway")},
    {"SignedChangeForced",
     {"--force", "--subsystem", "windows", "prog.exe"},
     kPe32Plus,
     Place::kSignedFile,
     0,
     "prog.exe: subsystem console (3) -> windows (2); the signature no longer verifies\n",
     "",
     {.subsystem = 2}},
    // The signature's hash leaves CheckSum out, so the checksum alone may change.
    {"SignedChecksumAlone",
     {"--checksum", "prog.exe"},
     kPe32Plus,
     Place::kSignedFile,
     0,
     "prog.exe: CheckSum 0x00000000 -> 0x00004067\n",
     "",
     {.checksum = true}},
};
INSTANTIATE_TEST_SUITE_P(Refusals, OptionsTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The missing file stands in the middle on purpose: c.dll must still be changed after b.exe fails,
// and the one failure decides the exit status. Reports and errors go to separate streams.
TEST(OptionsForm, SeveralFilesOneLineEachAndStatusOneWhenAnyFails) {
    ScratchDir dir;
    WriteBytes(dir / "a.exe", BuildPe({}));
    WriteBytes(dir / "c.dll", BuildPe(kPe32PlusDll));
    const RunResult run =
        RunProgram(kVarnox, {"--subsystem", "console", "a.exe", "b.exe", "c.dll"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out,
              "a.exe: subsystem windows (2) -> console (3)\n"
              "c.dll: subsystem windows (2) -> console (3)\n");
    EXPECT_EQ(run.err, "Varnox: b.exe: no such file\n");
}

// The 16 data directories of a file whose directories are all zero, as
// --json lists them.
std::string Directories() {
    // The order is that of the directory entries in the optional header, so it must not be sorted
    // or regrouped.
    const char* names[] = {
        "export", "import",       "resource",    "exception", "certificate", "base-relocation",
        "debug",  "architecture", "global-ptr",  "tls",       "load-config", "bound-import",
        "iat",    "delay-import", "clr-runtime", "reserved"};
    std::string out;
    // The comma goes in front of an entry unless it is the first, which leaves no trailing comma
    // for JSON to reject.
    for (const char* name : names)
        out += std::string(out.empty() ? "" : ",") + "{\"name\":\"" + name +
               "\",\"present\":true,\"address\":0,\"size\":0}";
    return out;
}

TEST(OptionsForm, PrintAndJsonShowTheHeaders) {
    ScratchDir dir;
    Bytes signedFile = BuildPe(kPe32PlusDll);
    // Eight bytes of content with the 8-byte header make the 0x10 reported for the certificate
    // directory. The content is no readable signature, so the file counts as signed while its
    // signature is "not understood".
    AppendCertificate(signedFile, 8);
    WriteBytes(dir / "s.dll", signedFile);
    // The checksum given here is the one the program computes for exactly this layout, which makes
    // it "valid" in the report. If a field below or a default of PeLayout changes, this value, the
    // report and the JSON text must be worked out anew.
    WriteBytes(dir / "p.exe", BuildPe({.checksum = 0xa080,
                                       .dllCharacteristics = 0x8140,
                                       .timestamp = 1700000000,
                                       .imageBase = 0x400000,
                                       .stackReserve = 0x200000,
                                       .stackCommit = 0x1000,
                                       .heapReserve = 0x100000,
                                       .heapCommit = 0x1000,
                                       .osMajor = 6,
                                       .osMinor = 1,
                                       .imageMajor = 2,
                                       .imageMinor = 5,
                                       .sections = 1}));
    const RunResult print = RunProgram(kVarnox, {"--brief", "s.dll", "p.exe"}, dir.Path());
    EXPECT_EQ(print.exitStatus, 0);
    // Overlay is what follows the headers and section table, as no section holds data. For s.dll
    // the headers end at 128 + 24 + 240 = 392, and 1040 - 392 = 648. For p.exe one section header
    // of 40 bytes is added: 128 + 24 + 224 + 40 = 416, and 1024 - 416 = 608.
    EXPECT_EQ(print.out,
              "s.dll: PE32+, machine arm64, DLL, subsystem windows (2), subsystem version 6.2, "
              "CheckSum 0x00001234 stale (computed 0x000041b8), signed, signature not understood "
              "(a length of 49 bytes past the end of its data in ContentInfo), OS version 0.0, "
              "image version 0.0, TimeDateStamp 0x00000000 (1970-01-01 00:00:00 UTC), "
              "Characteristics 0x2022 (executable large-address-aware dll), DllCharacteristics "
              "0x0000 (none), ImageBase 0x0000000000000000, stack reserve 0x0, stack commit 0x0, "
              "heap reserve 0x0, heap commit 0x0, AddressOfEntryPoint 0x00000000, SizeOfImage "
              "0x0, SizeOfHeaders 0x0, SectionAlignment 0x0, FileAlignment 0x0, linker version "
              "0.0, LoaderFlags 0x0, NumberOfRvaAndSizes 16, NumberOfSections 0, "
              "SizeOfOptionalHeader 240, overlay 648 bytes, data directories (certificate "
              "0x00000400 size 0x10), sections (none), time stamps (none)\n"
              "  signature 1: signature not understood (a length of 49 bytes past the end of its "
              "data in ContentInfo)\n"
              "p.exe: PE32, machine i386, EXE, subsystem windows (2), subsystem version 4.0, "
              "CheckSum 0x0000a080 valid (computed 0x0000a080), not signed, OS version 6.1, image "
              "version 2.5, TimeDateStamp 0x6553f100 (2023-11-14 22:13:20 UTC), Characteristics "
              "0x0102 (executable 32bit-machine), DllCharacteristics 0x8140 (dynamic-base "
              "nx-compat terminal-server-aware), ImageBase 0x00400000, stack reserve 0x200000, "
              "stack commit 0x1000, heap reserve 0x100000, heap commit 0x1000, "
              "AddressOfEntryPoint 0x00000000, SizeOfImage 0x0, SizeOfHeaders 0x0, "
              "SectionAlignment 0x0, FileAlignment 0x0, linker version 0.0, LoaderFlags 0x0, "
              "NumberOfRvaAndSizes 16, NumberOfSections 1, SizeOfOptionalHeader 224, overlay 608 "
              "bytes, data directories (none), sections ( address 0x00000000 size 0x0 raw "
              "0x00000000 size 0x0 flags 0x00000000 (none)), time stamps (none)\n");
    // The second name does not exist and holds a quote and a tab, so one call covers both the
    // error object and the escaping of names.
    const RunResult json = RunProgram(kVarnox, {"--json", "p.exe", "q\"\t.exe"}, dir.Path());
    EXPECT_EQ(json.exitStatus, 1);
    // JSON carries the numbers in decimal where the text report has hex: CheckSum 0xa080 is 41088
    // and DllCharacteristics 0x8140 is 33088.
    EXPECT_EQ(json.out,
              "{\"file\":\"p.exe\",\"format\":\"PE32\",\"machine\":\"i386\",\"machine_number\":"
              "332,\"type\":\"EXE\",\"subsystem\":\"windows\",\"subsystem_number\":2,"
              "\"subsystem_version\":\"4.0\",\"checksum_stored\":41088,\"checksum_computed\":"
              "41088,\"checksum\":\"valid\",\"signed\":false,\"signature\":\"none\","
              "\"signature_algorithm\":null,\"signature_problem\":null,\"signature_digest\":"
              "null,\"image_digest\":null,\"signatures\":[],\"certificate_table_size\":0,"
              "\"certificate_table_offset\":0,\"certificate_table\":\"none\",\"os_version\":"
              "\"6.1\",\"image_version\":\"2.5\",\"timestamp\":1700000000,\"characteristics\":258,"
              "\"characteristics_flags\":[\"executable\",\"32bit-machine\"],"
              "\"dll_characteristics\":33088,\"dll_characteristics_flags\":[\"dynamic-base\","
              "\"nx-compat\",\"terminal-server-aware\"],\"image_base\":4194304,\"stack_reserve\":"
              "2097152,\"stack_commit\":4096,\"heap_reserve\":1048576,\"heap_commit\":4096,"
              "\"address_of_entry_point\":0,\"size_of_image\":0,\"size_of_headers\":0,"
              "\"section_alignment\":0,\"file_alignment\":0,\"linker_version\":\"0.0\","
              "\"loader_flags\":0,\"number_of_rva_and_sizes\":16,\"number_of_sections\":1,"
              "\"size_of_optional_header\":224,\"file_size\":1024,\"overlay_size\":608,"
              "\"data_directories\":[" +
                  Directories() +
                  "],\"sections\":[{\"name\":\"\",\"virtual_address\":0,\"virtual_size\":0,"
                  "\"raw_offset\":0,\"raw_size\":0,\"characteristics\":0,"
                  "\"characteristics_flags\":[]}],\"codeview\":null,\"time_stamps\":[],\"time_"
                  "stamps_problem\":null}\n"
                  "{\"file\":\"q\\\"\\u0009.exe\",\"error\":\"no such file\"}\n");
    // With --json a file's error is part of the output on standard output, so standard error stays
    // empty although the status is 1.
    EXPECT_EQ(json.err, "");
}

TEST(OptionsForm, HelpAndVersion) {
    ScratchDir dir;
    const RunResult version = RunProgram(kVarnox, {"--version"}, dir.Path());
    EXPECT_EQ(version.exitStatus, 0);
    // PROJECT_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, "Varnox (clsConsoleToolkit) " PROJECT_VERSION "\n");
    const RunResult help = RunProgram(kVarnox, {"--help"}, dir.Path());
    EXPECT_EQ(help.exitStatus, 0);
    // Looks for pieces of the help text, not the whole, so its wording and layout can change
    // freely as long as these stay.
    for (const char* option : {"--subsystem NAME[:MAJOR[.MINOR]]", "--checksum", "--print",
                               "--json", "--dry-run", "--force", "--version", "Example: varnox "}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // The names come from the same module that lists the subsystems, so a subsystem added there
    // without a mention in the help fails here.
    for (const uint16_t value : modPeImage::SubsystemValues()) {
        for (const std::string& name : modPeImage::SubsystemNames(value))
            EXPECT_NE(help.out.find(name), std::string::npos) << name;
    }
}

// A file that ends before the length it had when the checksum pass began:
// the pass stops with an error, and nothing is to be written.
TEST(Checksum, FileThatShrinksWhileReadIsAnError) {
    const Bytes file = BuildPe({.size = 3 << 20});
    // Stands in for reading a file: it serves the first 2 MiB and then gives a count of 0. It
    // still returns success, so the short count is the one sign of trouble that ComputeChecksum
    // gets.
    const auto shrinking = [&](int64_t offset, uint8_t* buffer, int64_t count, int64_t& read) {
        const int64_t left = (2 << 20) - offset;  // a third of the file is gone
        // Past the 2 MiB mark left is negative, and the lower bound of 0 keeps a negative count
        // from reaching the caller.
        read = std::max<int64_t>(0, std::min(count, left));
        std::copy_n(file.begin() + offset, read, buffer);
        return modStatus::Success();
    };
    uint32_t sum = 0;
    // Passes the full 3 MiB as the length, as if it had been measured before the file shrank.
    const modStatus::Status status = modPeImage::ComputeChecksum(
        shrinking, static_cast<int64_t>(file.size()), CheckSumAt(file), {}, sum);
    EXPECT_EQ(status.strReason, "the file shrank while it was read");
}

}  // namespace

namespace {

using namespace varnox_test;

// A write of the report that fails (a full disk) ends the run with status 1,
// for standard output and standard error alike.
TEST(OptionsForm, FailedWriteOfTheReportGivesStatusOne) {
    ScratchDir dir;
    WriteBytes(dir / "f.exe", BuildPe({}));
    // The commands run through a shell because the redirections are the shell's. The quotes keep a
    // path with spaces in one piece.
    const std::string run = "cd '" + dir.Path() + "' && '" + kVarnox + "'";
    // system returns a wait status, not an exit code. A shell that did not exit normally gives -1,
    // which matches neither 0 nor 1 and so fails the check.
    const auto status = [](const std::string& command) {
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    // Linux refuses each write to /dev/full with "no space left on device", which gives a full
    // disk without filling one.
    EXPECT_EQ(status(run + " --json f.exe > /dev/full"), 1);
    EXPECT_EQ(status(run + " --print f.exe > /dev/full"), 1);
    EXPECT_EQ(status(run + " --print gone.exe 2> /dev/full"), 1);
    EXPECT_EQ(status(run + " --help > /dev/full"), 1);
    EXPECT_EQ(status(run + " f.exe > /dev/full"), 1);  // the classic form's box line
    // The counterpart: the same kind of command with an output that accepts writes succeeds, so
    // the status 1 in the --json case above comes from the failed write.
    EXPECT_EQ(status(run + " --json f.exe > /dev/null"), 0);
}

// Standard output a pipe whose reader has gone (as `varnox ... | head -c1`
// leaves it once head is done): no SIGPIPE, whatever the parent ignores, but
// status 1 and a word on standard error; a change is made all the same.
struct ClosedPipeCase {
    const char* name;
    std::vector<std::string> args;
    uint16_t subsystem;  // the file's afterwards
    const char* said;
    bool classic = false;  // the classic form's header image, not a whole PE file
};

void PrintTo(const ClosedPipeCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds nothing to the base class; TEST_P needs a fixture of its own for this parameter type.
class ClosedPipe : public ::testing::TestWithParam<ClosedPipeCase> {};

// Starts the program by hand instead of through RunProgram, because the test must control which
// pipe ends are open and how SIGPIPE is handled at the start.
TEST_P(ClosedPipe, GivesStatusOneAndTheChangeIsMade) {
    ScratchDir dir;
    WriteBytes(dir / "f.exe", GetParam().classic ? BuildHeader({}) : BuildPe({}));
    int fds[2];
    // The read end is closed before the fork so that neither process holds it. With a reader still
    // open, the short report would fit in the pipe's buffer and the write would succeed.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::vector<std::string> argv = {kVarnox};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    // execv wants writable pointers and a null at the end. They point into the strings of argv,
    // which must therefore not be changed or moved until the child has started.
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const std::string errPath = dir / "err.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        // An ignored signal stays ignored across exec. If the test's own parent ignored SIGPIPE,
        // the program would survive without handling it itself, so the default is restored first.
        std::signal(SIGPIPE, SIG_DFL);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // test process. The code 127 differs from the expected 1, so a failed setup cannot pass
        // for the result.
        if (::chdir(dir.Path().c_str()) != 0 || err < 0) ::_exit(127);
        ::dup2(fds[1], 1);
        ::dup2(err, 2);
        ::execv(kVarnox.c_str(), pointers.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    // Checked before the exit code, because a process ended by SIGPIPE has none; the message then
    // names the signal.
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const Bytes err = ReadBytes(errPath);
    EXPECT_EQ(std::string(err.begin(), err.end()), GetParam().said);
    EXPECT_EQ(SubsystemOf(ReadBytes(dir / "f.exe")), GetParam().subsystem);
}

// Subsystem 2 is the value BuildPe starts with, so the two reports must leave it alone, while the
// change must arrive as 3 despite the lost output. The classic form also has to end with 3, but
// with nothing on standard error.
const ClosedPipeCase kClosedPipes[] = {
    {"Print", {"--print", "f.exe"}, 2, "Varnox: the report could not be written in full\n"},
    {"Brief", {"--brief", "f.exe"}, 2, "Varnox: the report could not be written in full\n"},
    {"Change",
     {"--subsystem", "console", "f.exe"},
     3,
     "Varnox: the report could not be written in full; the changes it reports are made\n"},
    {"Classic", {"f.exe"}, 3, "", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, ClosedPipe, ::testing::ValuesIn(kClosedPipes),
                         [](const auto& info) { return std::string(info.param.name); });

// Of two names that differ only in letter case, a name matching neither
// exactly takes the first in byte order, on every run.
TEST(OptionsForm, OfTwoNamesDifferingInCaseTheFirstInByteOrderIsTaken) {
    // Needs a file system that tells upper from lower case; elsewhere the two writes would hit one
    // file. The second letter decides: 'R' (0x52) comes before 'r' (0x72). The file that should
    // win is written last and has another subsystem, so the report shows which one was opened.
    ScratchDir dir;
    WriteBytes(dir / "Prog.exe", BuildPe({}));
    WriteBytes(dir / "PROG.EXE", BuildPe({.subsystem = 3}));
    for (int round = 0; round < 3; ++round) {
        const RunResult run =
            RunProgram(kVarnox, {"--brief", "--headers-only", "prog.exe"}, dir.Path());
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(run.out.starts_with("PROG.EXE: PE32, machine i386, EXE, subsystem console (3)"))
            << run.out;
    }
    // An exact match goes first, even though PROG.EXE comes earlier in byte order.
    const RunResult exact =
        RunProgram(kVarnox, {"--brief", "--headers-only", "Prog.exe"}, dir.Path());
    EXPECT_TRUE(exact.out.starts_with("Prog.exe: ")) << exact.out;
}

// A dry run and a change that changes nothing succeed on a read-only file;
// --preserve-dates keeps the modification time of a changed one.
TEST(OptionsForm, ReadOnlyFileAndPreservedDates) {
    ScratchDir dir;
    const Bytes before = BuildPe({});
    WriteBytes(dir / "ro.exe", before);
    ASSERT_EQ(::chmod((dir / "ro.exe").c_str(), 0444), 0);
    // The file is a windows program already, so there is nothing to write and the read-only mode
    // does not matter.
    EXPECT_EQ(RunProgram(kVarnox, {"--subsystem", "windows", "ro.exe"}, dir.Path()).exitStatus, 0);
    const RunResult dry =
        RunProgram(kVarnox, {"--dry-run", "--subsystem", "console", "ro.exe"}, dir.Path());
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    // The dry run lists the one byte that would differ: Subsystem at 0x80 + 24 + 68 = 220, shown
    // as 221 because the count starts at 1.
    EXPECT_EQ(
        dry.out,
        "ro.exe: would change subsystem windows (2) -> console (3) (dry run)\n 221   2   3\n");
    EXPECT_EQ(ReadBytes(dir / "ro.exe"), before);

    WriteBytes(dir / "old.exe", before);
    // The first entry is the access time, the second the modification time. The odd 500
    // nanoseconds show whether the time is kept in full or cut to whole seconds.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old.exe").c_str(), times, 0), 0);
    ASSERT_EQ(RunProgram(kVarnox, {"--preserve-dates", "--stack", "1M", "old.exe"}, dir.Path())
                  .exitStatus,
              0);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "old.exe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 500);
    // Proves that the file was really changed; otherwise an untouched file would pass the two date
    // checks as well.
    EXPECT_NE(ReadBytes(dir / "old.exe"), before);
}

// --output onto an existing file: replaced when its owner may write it,
// refused and left as it was (bytes and mode) when not, as a read-only input
// is; the rule is the owner's write bit, also for root (who runs the tests
// here, and whose open for writing would succeed).
struct OutputModeCase {
    const char* name;
    mode_t mode;
    // True in just those rows whose mode has the bit 0200.
    bool replaced;
};

void PrintTo(const OutputModeCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputMode : public ::testing::TestWithParam<OutputModeCase> {};

// Runs one change with --output onto an existing file of the given mode. The input must come
// through untouched in either outcome, since the result belongs in the other file.
TEST_P(OutputMode, ReadOnlyOutputIsRefused) {
    ScratchDir dir;
    const Bytes input = BuildPe({});
    // Three bytes that cannot be mistaken for a converted image, so a partly written output would
    // show.
    const Bytes old = {'o', 'l', 'd'};
    WriteBytes(dir / "in.exe", input);
    WriteBytes(dir / "out.exe", old);
    ASSERT_EQ(::chmod((dir / "out.exe").c_str(), GetParam().mode), 0);
    const RunResult run = RunProgram(
        kVarnox, {"--output", "out.exe", "--subsystem", "console", "in.exe"}, dir.Path());
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out.exe").c_str(), &info), 0);
    EXPECT_EQ(ReadBytes(dir / "in.exe"), input);
    if (GetParam().replaced) {
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // The content is checked through the changed field: the input is a windows program, so 3
        // can come only from this run's change.
        EXPECT_EQ(SubsystemOf(ReadBytes(dir / "out.exe")), 3);
        return;
    }
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "Varnox: in.exe: --output out.exe is read-only; the file is unchanged\n");
    EXPECT_EQ(ReadBytes(dir / "out.exe"), old);
    // The mask drops the file type bits from st_mode and leaves the permissions, which can then be
    // compared with the mode set above.
    EXPECT_EQ(info.st_mode & 07777, GetParam().mode);
}

// Two rows separate the owner's bit from the rest: 0200 may be written but not read by its owner
// and is replaced, while 0466 lets group and others write but not the owner and is refused.
const OutputModeCase kOutputModes[] = {
    {"Writable", 0644, true},        {"OwnerWriteAlone", 0200, true}, {"ReadOnly", 0444, false},
    {"OthersMayWrite", 0466, false}, {"Nothing", 0, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, OutputMode, ::testing::ValuesIn(kOutputModes),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever the names, every JSON line is valid JSON (python's json module
// reads it), and file_hex gives the exact name back.
TEST(OptionsForm, JsonIsValidForAnyName) {
    ScratchDir dir;
    // The bytes ff and fe occur nowhere in UTF-8, and JSON allows the control character 01 in a
    // string only when escaped. A hex escape takes in all hex digits that follow, so the space and
    // the dot behind them also end the escapes.
    const std::string name = "bad\xff\xfe name\x01.exe";
    WriteBytes(dir / name, BuildPe({}));
    // The second file is missing, which brings an error object with a name that is not UTF-8
    // either and explains the status 1.
    const RunResult run = RunProgram(kVarnox, {"--json", name, "--", "gone\x80.exe"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 1);
    WriteBytes(dir / "lines.json", Bytes(run.out.begin(), run.out.end()));
    // Python opens the lines as strict UTF-8, so a raw byte from the name would raise an error and
    // end the script with a failing status. Its arguments arrive with such bytes as surrogates;
    // encoding them back with surrogateescape gives the true name to compare with file_hex.
    const RunResult check =
        RunProgram(PYTHON3,
                   {"-c",
                    "import json, sys\n"
                    "lines = [json.loads(line) for line in open(sys.argv[1], encoding='utf-8')]\n"
                    "print(bytes.fromhex(lines[0]['file_hex']) == sys.argv[2].encode('utf-8', "
                    "'surrogateescape'), lines[1]['error'])\n",
                    dir / "lines.json", name},
                   dir.Path());
    EXPECT_EQ(check.exitStatus, 0) << check.err;
    EXPECT_EQ(check.out, "True no such file\n");
}

}  // namespace
