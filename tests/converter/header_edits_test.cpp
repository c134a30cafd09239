// The header edits on real PE files (the mingw samples, PE32 and PE32+, EXE
// and DLL, and a sample of Wine's builtin files): each edit is read back by
// three outside readers, objdump -p, llvm-readobj --file-headers and pefile,
// which must agree with what was asked and with Varnox's own --json; cmp -l
// shows that only the edited fields' bytes changed and the length stayed;
// where GNU objcopy has the edit, its output holds the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pe_samples.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace fs = std::filesystem;

const std::string kVarnox = VARNOX_BIN;

// Field values by one name for every reader.
using Fields = std::map<std::string, uint64_t>;

// Stops at the first character that is no digit, so a number may be followed by a comma or a
// bracket. Text with no digit at its start makes stoull throw. Base 16 accepts a 0x prefix but
// does not need it, and base 0 takes the base from the prefix.
uint64_t Number(const std::string& text, int base) {
    return std::stoull(text, nullptr, base);
}

Fields FromObjdump(const std::string& path) {
    const RunResult run = RunProgram(OBJDUMP, {"-p", path}, "/");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // objdump prints its hexadecimal numbers without a consistent prefix, so the base is kept with
    // each key: an ImageBase of 00400000 has to be read as 0x400000.
    static const std::map<std::string, std::pair<std::string, int>> kKeys = {
        {"Characteristics", {"characteristics", 16}},
        {"ImageBase", {"image_base", 16}},
        {"MajorOSystemVersion", {"os_major", 10}},
        {"MinorOSystemVersion", {"os_minor", 10}},
        {"MajorImageVersion", {"image_major", 10}},
        {"MinorImageVersion", {"image_minor", 10}},
        {"MajorSubsystemVersion", {"subsystem_major", 10}},
        {"MinorSubsystemVersion", {"subsystem_minor", 10}},
        {"Subsystem", {"subsystem", 16}},
        {"DllCharacteristics", {"dll_characteristics", 16}},
        {"SizeOfStackReserve", {"stack_reserve", 16}},
        {"SizeOfStackCommit", {"stack_commit", 16}},
        {"SizeOfHeapReserve", {"heap_reserve", 16}},
        {"SizeOfHeapCommit", {"heap_commit", 16}},
        {"CheckSum", {"checksum", 16}},
    };
    Fields fields;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        const auto found = kKeys.find(key);
        // The first line with a key wins, so a later line in the dump that begins with the same
        // word cannot replace the header's value. A key with no second word is passed over, as
        // Number would throw on it.
        if (found != kKeys.end() && !value.empty() && fields.count(found->second.first) == 0)
            fields[found->second.first] = Number(value, found->second.second);
    }
    return fields;
}

// llvm-readobj names the two characteristics fields alike; the first is the
// file header's.
Fields FromReadobj(const std::string& path) {
    const RunResult run = RunProgram(LLVM_READOBJ, {"--file-headers", path}, "/");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    Fields fields;
    std::istringstream lines(run.out);
    bool fileCharacteristics = true;
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        std::string key = line.substr(0, colon);
        // On a blank line find_first_not_of gives npos, and the erase then empties the key, which
        // matches nothing below.
        key.erase(0, key.find_first_not_of(' '));
        const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        // These lines have no colon, so the key is the whole line. The text tested for is 21
        // characters long, so the digits start at 21 and Number stops at the closing bracket.
        if (key.starts_with("Characteristics [ (0x")) {
            fields[fileCharacteristics ? "characteristics" : "dll_characteristics"] =
                Number(key.substr(21), 16);
            fileCharacteristics = false;
        }
        // The value is a date followed by the raw number in brackets. The date has colons of its
        // own, but the line was split at the first one, and the +1 steps over the opening bracket.
        if (key == "TimeDateStamp")
            fields["timestamp"] = Number(value.substr(value.find("(0x") + 1), 16);
        // Subsystem and CheckSum are not taken from this reader, so ExpectAgree does not compare
        // them with it.
        static const std::map<std::string, std::string> kKeys = {
            {"ImageBase", "image_base"},
            {"MajorOperatingSystemVersion", "os_major"},
            {"MinorOperatingSystemVersion", "os_minor"},
            {"MajorImageVersion", "image_major"},
            {"MinorImageVersion", "image_minor"},
            {"MajorSubsystemVersion", "subsystem_major"},
            {"MinorSubsystemVersion", "subsystem_minor"},
            {"SizeOfStackReserve", "stack_reserve"},
            {"SizeOfStackCommit", "stack_commit"},
            {"SizeOfHeapReserve", "heap_reserve"},
            {"SizeOfHeapCommit", "heap_commit"},
        };
        const auto found = kKeys.find(key);
        // Base 0 because the reader prints some of these as 0x numbers and others in decimal.
        if (found != kKeys.end()) fields[found->second] = Number(value, 0);
    }
    return fields;
}

// pefile for several files in one run: "path key value" lines.
std::map<std::string, Fields> FromPefile(const std::vector<std::string>& paths) {
    // One Python process serves all the paths, which come after the script as sys.argv[1:].
    // fast_load leaves out the parsing of the directories' contents, while the headers and the
    // section table are still read. Directory 4 is the certificate table, whose VirtualAddress is
    // a file offset, hence its name here. pefile gives no overlay offset when there is no overlay,
    // and the size is then 0.
    std::vector<std::string> args = {
        "-c",
        "import os, pefile, sys\n"
        "for path in sys.argv[1:]:\n"
        "    pe = pefile.PE(path, fast_load=True)\n"
        "    overlay = pe.get_overlay_data_start_offset()\n"
        "    f, o = pe.FILE_HEADER, pe.OPTIONAL_HEADER\n"
        "    sec = o.DATA_DIRECTORY[4] if len(o.DATA_DIRECTORY) > 4 else None\n"
        "    values = dict(timestamp=f.TimeDateStamp, characteristics=f.Characteristics,\n"
        "        image_base=o.ImageBase, os_major=o.MajorOperatingSystemVersion,\n"
        "        os_minor=o.MinorOperatingSystemVersion, image_major=o.MajorImageVersion,\n"
        "        image_minor=o.MinorImageVersion, subsystem_major=o.MajorSubsystemVersion,\n"
        "        subsystem_minor=o.MinorSubsystemVersion, subsystem=o.Subsystem,\n"
        "        dll_characteristics=o.DllCharacteristics, stack_reserve=o.SizeOfStackReserve,\n"
        "        stack_commit=o.SizeOfStackCommit, heap_reserve=o.SizeOfHeapReserve,\n"
        "        heap_commit=o.SizeOfHeapCommit, checksum=o.CheckSum,\n"
        "        certificate_table_offset=sec.VirtualAddress if sec else 0,\n"
        "        certificate_table_size=sec.Size if sec else 0,\n"
        "        overlay_size=os.path.getsize(path) - overlay if overlay else 0,\n"
        "        address_of_entry_point=o.AddressOfEntryPoint, size_of_image=o.SizeOfImage,\n"
        "        size_of_headers=o.SizeOfHeaders, section_alignment=o.SectionAlignment,\n"
        "        file_alignment=o.FileAlignment, loader_flags=o.LoaderFlags,\n"
        "        linker_major=o.MajorLinkerVersion, linker_minor=o.MinorLinkerVersion,\n"
        "        number_of_sections=f.NumberOfSections)\n"
        "    for i, d in enumerate(o.DATA_DIRECTORY[:16]):\n"
        "        values['directory%d_address' % i] = d.VirtualAddress\n"
        "        values['directory%d_size' % i] = d.Size\n"
        "    for i, s in enumerate(pe.sections):\n"
        "        values['section%d_characteristics' % i] = s.Characteristics\n"
        "        values['section%d_raw_offset' % i] = s.PointerToRawData\n"
        "        values['section%d_virtual_address' % i] = s.VirtualAddress\n"
        "    for key, value in values.items():\n"
        "        print(path, key, value)\n"};
    args.insert(args.end(), paths.begin(), paths.end());
    const RunResult run = RunProgram(PYTHON3, args, "/");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::map<std::string, Fields> all;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string path, key, value;
        // The words are split at white space, so a path must not contain any. The result is keyed
        // by the path just as it was passed, which is how callers look it up.
        words >> path >> key >> value;
        all[path][key] = Number(value, 10);
    }
    return all;
}

// Varnox's own --json, in the same names.
Fields FromVarnox(const std::string& path) {
    const RunResult run = RunProgram(kVarnox, {"--json", "--headers-only", path}, "/");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // The search includes both quotes, so "characteristics" does not match inside
    // "dll_characteristics". The first match in the output is taken. The value starts key.size() +
    // 3 further on, past two quotes and the colon: 12 characters for "timestamp".
    const auto number = [&](const std::string& key) {
        const size_t at = run.out.find("\"" + key + "\":");
        EXPECT_NE(at, std::string::npos) << key;
        return Number(run.out.substr(at + key.size() + 3), 10);
    };
    // The value is a string here, so one more character, its opening quote, is skipped. "6.1" is
    // split at the point into 6 and 1.
    const auto version = [&](const std::string& key, uint64_t& major, uint64_t& minor) {
        const size_t at = run.out.find("\"" + key + "\":\"") + key.size() + 4;
        const std::string text = run.out.substr(at, run.out.find('"', at) - at);
        major = Number(text.substr(0, text.find('.')), 10);
        minor = Number(text.substr(text.find('.') + 1), 10);
    };
    Fields fields;
    for (const char* key :
         {"timestamp", "characteristics", "image_base", "dll_characteristics", "stack_reserve",
          "stack_commit", "heap_reserve", "heap_commit", "certificate_table_offset",
          "certificate_table_size", "overlay_size", "address_of_entry_point", "size_of_image",
          "size_of_headers", "section_alignment", "file_alignment", "loader_flags",
          "number_of_sections"})
        fields[key] = number(key);
    // Both references point into the same map. Adding the second key does not invalidate the
    // first, as a std::map does not move its elements.
    version("linker_version", fields["linker_major"], fields["linker_minor"]);
    // The directories and the sections, in order: each value after its key.
    const auto each = [&](const std::string& list, const std::string& key,
                          const std::string& prefix, const std::string& suffix) {
        const size_t start = run.out.find("\"" + list + "\":[");
        // The list ends at the bracket of the first "}]" after its start, so a lone bracket inside
        // an element, such as in a name, does not end it early.
        const size_t end = run.out.find(']', run.out.find("}]", start));
        size_t at = start;
        for (int index = 0;; ++index) {
            at = run.out.find("\"" + key + "\":", at);
            // A match beyond the end belongs to a later part of the output, as keys such as
            // "characteristics" are not unique to one list.
            if (at == std::string::npos || at > end) break;
            at += key.size() + 3;
            fields[prefix + std::to_string(index) + suffix] = Number(run.out.substr(at), 10);
        }
    };
    each("data_directories", "address", "directory", "_address");
    each("data_directories", "size", "directory", "_size");
    each("sections", "characteristics", "section", "_characteristics");
    each("sections", "raw_offset", "section", "_raw_offset");
    each("sections", "virtual_address", "section", "_virtual_address");
    // These two have other names in the JSON and are stored under the names the other readers use.
    fields["subsystem"] = number("subsystem_number");
    fields["checksum"] = number("checksum_stored");
    version("os_version", fields["os_major"], fields["os_minor"]);
    version("image_version", fields["image_major"], fields["image_minor"]);
    version("subsystem_version", fields["subsystem_major"], fields["subsystem_minor"]);
    return fields;
}

// Varnox's --print block, in the same names: each field is a line of its
// group ("    Name  value ..."), each directory a line of its own in
// header order, each section a row of the table after its heading row.
Fields FromVarnoxBlock(const std::string& path) {
    const RunResult run = RunProgram(kVarnox, {"--print", "--headers-only", path}, "/");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    static const std::map<std::string, std::string> kKeys = {
        {"NumberOfSections", "number_of_sections"},
        {"TimeDateStamp", "timestamp"},
        {"Characteristics", "characteristics"},
        {"AddressOfEntryPoint", "address_of_entry_point"},
        {"ImageBase", "image_base"},
        {"SectionAlignment", "section_alignment"},
        {"FileAlignment", "file_alignment"},
        {"SizeOfImage", "size_of_image"},
        {"SizeOfHeaders", "size_of_headers"},
        {"CheckSum", "checksum"},
        {"Subsystem", "subsystem"},
        {"DllCharacteristics", "dll_characteristics"},
        {"SizeOfStackReserve", "stack_reserve"},
        {"SizeOfStackCommit", "stack_commit"},
        {"SizeOfHeapReserve", "heap_reserve"},
        {"SizeOfHeapCommit", "heap_commit"},
        {"LoaderFlags", "loader_flags"},
        {"Overlay", "overlay_size"},
    };
    static const std::map<std::string, std::string> kVersions = {
        {"LinkerVersion", "linker"},
        {"OperatingSystemVersion", "os"},
        {"ImageVersion", "image"},
        {"SubsystemVersion", "subsystem"},
    };
    Fields fields;
    std::string group;
    int directory = 0;
    // Counts from -1 so that the heading row brings it to 0 and the first real section is
    // section0.
    int section = -1;  // the table's heading row comes first
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // The print is also held to lines of at most 160 characters, checked here because this
        // loop sees each of them.
        EXPECT_LE(line.size(), 160u) << line;
        // Two spaces start a group's heading. The group decides how the lines below it are read,
        // until the next heading.
        if (line.starts_with("  ") && line[2] != ' ') {
            group = line.substr(2);
            continue;
        }
        // Field lines are indented by exactly four spaces; unindented and deeper lines are
        // skipped.
        if (!line.starts_with("    ") || line[4] == ' ') continue;
        std::istringstream words(line);
        std::string name, value;
        words >> name >> value;
        if (group == "Data directories") {
            std::string sizeWord, size;
            // The word between the address and the size is read only to step over it. The
            // directory's number comes from counting the lines, so it is right only while the
            // block prints them in header order.
            words >> sizeWord >> size;
            const std::string at = "directory" + std::to_string(directory++);
            fields[at + "_address"] = Number(value, 16);
            fields[at + "_size"] = Number(size, 16);
            // The JSON view has the certificate table twice, as a directory and under names of its
            // own, so the block's one line fills both pairs of keys.
            if (name == "certificate") {
                fields["certificate_table_offset"] = Number(value, 16);
                fields["certificate_table_size"] = Number(size, 16);
            }
        } else if (group == "Sections") {
            // # Name VirtualAddress VirtualSize PointerToRawData SizeOfRawData Characteristics
            std::string virtualAddress, virtualSize, rawOffset, rawSize, characteristics;
            // The row's number and name have already gone into name and value, so these are the
            // third to seventh columns.
            words >> virtualAddress >> virtualSize >> rawOffset >> rawSize >> characteristics;
            // The heading row holds words, on which Number would throw, so it is counted but not
            // converted.
            if (section >= 0) {
                const std::string at = "section" + std::to_string(section);
                fields[at + "_virtual_address"] = Number(virtualAddress, 16);
                fields[at + "_raw_offset"] = Number(rawOffset, 16);
                fields[at + "_characteristics"] = Number(characteristics, 16);
            }
            ++section;
        } else if (kVersions.count(name)) {
            // One line gives two fields: a LinkerVersion of 2.40 becomes linker_major 2 and
            // linker_minor 40.
            const std::string& key = kVersions.at(name);
            fields[key + "_major"] = Number(value.substr(0, value.find('.')), 10);
            fields[key + "_minor"] = Number(value.substr(value.find('.') + 1), 10);
        } else if (kKeys.count(name)) {
            // The prefix picks the base, so the block may show a field either way without a change
            // here.
            fields[kKeys.at(name)] = Number(value, value.starts_with("0x") ? 16 : 10);
        }
    }
    return fields;
}

// Every key both readers have must agree; pefile's keys (the data
// directories and the sections among them) must all be ours too.
void ExpectAgree(const Fields& ours, const Fields& theirs, const std::string& reader) {
    // Only the other reader's keys are walked, so a field that it does not report goes unchecked.
    for (const auto& [key, value] : theirs) {
        const auto found = ours.find(key);
        if (found != ours.end()) {
            EXPECT_EQ(found->second, value) << reader << " " << key;
        } else {
            // Reached when ours lacks the key. The expectation fails for "pefile" alone, so the
            // reader's name also decides how strict the comparison is.
            EXPECT_NE(reader, "pefile") << key << " is missing from Varnox's view";
        }
    }
}

// One edit: Varnox's arguments, the values it sets, and GNU objcopy's
// arguments for the same edit where it does it right. Binutils 2.40's objcopy
// has no OS or image version options, rejects --stack and --heap with a
// commit ("invalid reserve value") and writes a lone reserve into the commit
// field, so only the subsystem and its version are compared with it; the
// three readers are the oracle for the rest.
struct Edit {
    const char* name;
    std::vector<std::string> args;
    Fields values;  // values independent of the file's format and content
    // Empty means no comparison with objcopy. ExpectEdit appends the source and the output path to
    // a list that is not empty.
    std::vector<std::string> objcopy;
};

// The file offsets a named field occupies, by the file's own layout.
std::set<int64_t> FieldBytes(const Bytes& file, const std::string& key) {
    const int64_t o = OptionalHeaderAt(file);
    // From the optional header back to the PE signature: 20 bytes of file header and 4 of
    // signature. The timestamp is then at 8, after the signature, the machine and the section
    // count.
    const int64_t l = o - 24;
    // The magic number 0x20b, low byte first, marks PE32+. Its stack and heap sizes are 8 bytes
    // wide instead of 4, so stack_commit is at o + 80 rather than o + 76. The fields up to o + 72
    // have the same offsets in both formats.
    const bool plus = file.at(o) == 0x0b && file.at(o + 1) == 0x02;
    const int width = plus ? 8 : 4;
    const std::map<std::string, std::pair<int64_t, int>> kAt = {
        {"timestamp", {l + 8, 4}},
        {"characteristics", {l + 22, 2}},
        {"os_major", {o + 40, 2}},
        {"os_minor", {o + 42, 2}},
        {"image_major", {o + 44, 2}},
        {"image_minor", {o + 46, 2}},
        {"subsystem_major", {o + 48, 2}},
        {"subsystem_minor", {o + 50, 2}},
        {"checksum", {o + 64, 4}},
        {"subsystem", {o + 68, 2}},
        {"dll_characteristics", {o + 70, 2}},
        {"stack_reserve", {o + 72, width}},
        {"stack_commit", {o + 72 + width, width}},
        {"heap_reserve", {o + 72 + 2 * width, width}},
        {"heap_commit", {o + 72 + 3 * width, width}},
    };
    std::set<int64_t> bytes;
    // An unknown key throws, so an edit of a further field needs its row in this table first.
    const auto& [at, size] = kAt.at(key);
    for (int i = 0; i < size; ++i) bytes.insert(at + i);
    return bytes;
}

// The order matters: WineSample takes these by index and uses the first five, which leaves
// Timestamp to the mingw samples. The suffixes are binary, so 2M is 0x200000 and 64K is 0x10000.
const Edit kEdits[] = {
    {"Stack",
     {"--stack", "0x400000,0x10000"},
     {{"stack_reserve", 0x400000}, {"stack_commit", 0x10000}},
     {}},
    {"Heap", {"--heap", "2M,64K"}, {{"heap_reserve", 0x200000}, {"heap_commit", 0x10000}}, {}},
    {"OsVersion", {"--os-version", "6.1"}, {{"os_major", 6}, {"os_minor", 1}}, {}},
    {"ImageVersion", {"--image-version", "2.5"}, {{"image_major", 2}, {"image_minor", 5}}, {}},
    {"SubsystemVersion",
     {"--subsystem", "console:6.2"},
     {{"subsystem", 3}, {"subsystem_major", 6}, {"subsystem_minor", 2}},
     {"--subsystem=console:6.2"}},
    {"Timestamp", {"--timestamp", "1700000000"}, {{"timestamp", 1700000000}}, {}},
};

// The flag edits: the bits they set and clear.
struct FlagEdit {
    const char* name;
    std::vector<std::string> args;
    const char* key;
    // Bits rather than a whole value, as the other bits of the field differ from file to file and
    // must survive the edit.
    uint64_t set;
    uint64_t cleared;
};

// The last mask, 0x160, is the sum of one bit for each of its three options: 0x100 for NX, 0x40
// for the dynamic base and 0x20 for high-entropy addresses.
const FlagEdit kFlagEdits[] = {
    {"LargeAddressAware", {"--large-address-aware"}, "characteristics", 0x20, 0},
    {"NotLargeAddressAware", {"--large-address-aware=no"}, "characteristics", 0, 0x20},
    {"TerminalServerAware", {"--terminal-server-aware"}, "dll_characteristics", 0x8000, 0},
    {"NoNxNoDynamicBase",
     {"--nx-compat=no", "--dynamic-base=no", "--high-entropy-va=no"},
     "dll_characteristics",
     0,
     0x160},
};

// Both of Varnox's views, --json and the --print block, against the
// readers: every field the block shows agrees with --json, and every field
// pefile has is in both and agrees.
void ExpectVarnoxAgrees(const Fields& ours, const std::string& path, const Fields& pefile) {
    ExpectAgree(ours, FromObjdump(path), "objdump");
    ExpectAgree(ours, FromReadobj(path), "llvm-readobj");
    ExpectAgree(ours, pefile, "pefile");
    const Fields block = FromVarnoxBlock(path);
    ExpectAgree(ours, block, "the --print block");
    // Under the name "pefile" this fails for a field that the block leaves out. The comparison
    // before it only covers the fields that the block does show.
    ExpectAgree(block, pefile, "pefile");
}

void ExpectReadersAgree(const std::string& path, const Fields& expected) {
    const Fields ours = FromVarnox(path);
    // With an empty map this loop does nothing, and the call only checks that the readers agree on
    // the file as it is.
    for (const auto& [key, value] : expected) EXPECT_EQ(ours.at(key), value) << key;
    ExpectVarnoxAgrees(ours, path, FromPefile({path}).at(path));
}

// Applies the edit with Varnox (with --checksum), checks the readers and the
// changed bytes, and compares with GNU objcopy where it has the edit.
void ExpectEdit(const std::string& source, const std::vector<std::string>& args,
                const Fields& expected, const std::vector<std::string>& objcopy,
                const ScratchDir& dir) {
    SCOPED_TRACE(source);
    const std::string copy = dir / "varnox.bin";
    // Each edit starts from the source again under the same name, so edits do not add up from one
    // call to the next.
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    std::vector<std::string> call = args;
    call.push_back("--checksum");
    call.push_back(copy);
    const RunResult run = RunProgram(kVarnox, call, "/");
    // A failed ASSERT leaves this function only. The calling test goes on with its next edit, and
    // the traces tell which one failed.
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(fs::file_size(copy), fs::file_size(source));
    const Bytes before = ReadBytes(source);
    // The offsets come from the file before the edit. They hold for the copy too, as these edits
    // change values in place. The checksum is allowed to change because --checksum was added to
    // the call.
    std::set<int64_t> allowed = FieldBytes(before, "checksum");
    for (const auto& [key, value] : expected) {
        const std::set<int64_t> bytes = FieldBytes(before, key);
        allowed.insert(bytes.begin(), bytes.end());
    }
    // Checks that nothing else changed. An allowed byte may well stay the same, for instance when
    // the source already held the value.
    for (const int64_t at : ChangedOffsets(source, copy)) EXPECT_TRUE(allowed.count(at)) << at;
    Fields withSum = expected;
    // The expected checksum comes from PefileChecksums and not from Varnox's own report, so a
    // wrong sum cannot confirm itself.
    withSum["checksum"] = PefileChecksums({copy}).at(copy);
    ExpectReadersAgree(copy, withSum);
    if (objcopy.empty()) return;
    const std::string theirs = dir / "objcopy.bin";
    std::vector<std::string> objcopyCall = objcopy;
    objcopyCall.push_back(source);
    objcopyCall.push_back(theirs);
    const RunResult gnu = RunProgram(GNU_OBJCOPY, objcopyCall, "/");
    ASSERT_EQ(gnu.exitStatus, 0) << gnu.err;
    const Fields objcopyFields = FromObjdump(theirs);
    // Goes through expected and not withSum, as objcopy was not asked for the same checksum.
    for (const auto& [key, value] : expected) EXPECT_EQ(objcopyFields.at(key), value) << key;
}

const char* const kSamples[] = {SAMPLE_PE32_EXE, SAMPLE_PE32_DLL, SAMPLE_PE32PLUS_EXE,
                                SAMPLE_PE32PLUS_DLL};

class RealSample : public ::testing::TestWithParam<const char*> {};

TEST_P(RealSample, EachEditAgreesWithTheReadersAndObjcopy) {
    ScratchDir dir;
    // The untouched sample comes first, so a disagreement between the readers shows up before any
    // edit can be blamed for it.
    ExpectReadersAgree(GetParam(), {});
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.name);
        ExpectEdit(GetParam(), edit.args, edit.values, edit.objcopy, dir);
    }
    const Fields original = FromVarnox(GetParam());
    for (const FlagEdit& edit : kFlagEdits) {
        SCOPED_TRACE(edit.name);
        // The whole field is worked out from the sample's own value: 0x8160 with 0x160 cleared
        // leaves 0x8000. One reading of the original is enough, as ExpectEdit works on a fresh
        // copy each time.
        const uint64_t value = (original.at(edit.key) | edit.set) & ~edit.cleared;
        ExpectEdit(GetParam(), edit.args, {{edit.key, value}}, {}, dir);
    }
}

// All edits in one call give the same bytes as the edits one by one.
TEST_P(RealSample, CombinedEditsEqualTheEditsOneByOne) {
    ScratchDir dir;
    const std::string together = dir / "together.bin";
    const std::string apart = dir / "apart.bin";
    fs::copy_file(GetParam(), together);
    fs::copy_file(GetParam(), apart);
    std::vector<std::string> all;
    for (const Edit& edit : kEdits) {
        all.insert(all.end(), edit.args.begin(), edit.args.end());
        std::vector<std::string> one = edit.args;
        // apart.bin is edited in place, each call working on the result of the one before, while
        // the options for together.bin are gathered for a single call.
        one.push_back(apart);
        ASSERT_EQ(RunProgram(kVarnox, one, "/").exitStatus, 0);
    }
    all.push_back("--large-address-aware");
    ASSERT_EQ(RunProgram(kVarnox, {"--large-address-aware", apart}, "/").exitStatus, 0);
    all.push_back(together);
    ASSERT_EQ(RunProgram(kVarnox, all, "/").exitStatus, 0);
    EXPECT_EQ(ReadBytes(together), ReadBytes(apart));
}

// A dry run lists exactly the bytes cmp -l lists for the change made.
TEST_P(RealSample, DryRunListsTheBytesCmpFinds) {
    ScratchDir dir;
    const std::string copy = dir / "copy.bin";
    fs::copy_file(GetParam(), copy);
    const std::vector<std::string> edit = {"--stack",     "8M", "--os-version", "10.0",
                                           "--timestamp", "1",  "--checksum"};
    std::vector<std::string> dry = {"--dry-run"};
    dry.insert(dry.end(), edit.begin(), edit.end());
    dry.push_back(copy);
    // Has to run before the real edit, while the copy still equals the sample; afterwards there
    // would be no change left to list.
    const RunResult listed = RunProgram(kVarnox, dry, "/");
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    std::vector<std::string> call = edit;
    call.push_back(copy);
    ASSERT_EQ(RunProgram(kVarnox, call, "/").exitStatus, 0);
    // cmp exits with 1 when the files differ, which is expected here, so its status is not
    // asserted.
    const RunResult cmp = RunProgram(CMP, {"-l", GetParam(), copy}, "/");
    // The listing's first line is dropped. The rest must match cmp's text exactly, its spacing
    // included.
    EXPECT_EQ(listed.out.substr(listed.out.find('\n') + 1), cmp.out);
}

INSTANTIATE_TEST_SUITE_P(Mingw, RealSample, ::testing::ValuesIn(kSamples), [](const auto& info) {
    // A gtest parameter name may hold only letters, digits and underscores, so the hyphens of the
    // file names are replaced.
    std::string name = fs::path(info.param).stem();
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// The CodeView record as llvm-readobj reads it: the GUID's bytes in file
// order, the age, the PDB path.
TEST(CodeView, AgreesWithReadobj) {
    const RunResult readobj =
        RunProgram(LLVM_READOBJ, {"--coff-debug-directory", CODEVIEW_SAMPLE}, "/");
    ASSERT_EQ(readobj.exitStatus, 0) << readobj.err;
    // Gives the rest of the line after "key: ". The length runs from behind those characters to
    // the line's end.
    const auto after = [&](const std::string& key) {
        const size_t at = readobj.out.find(key + ": ");
        EXPECT_NE(at, std::string::npos) << key;
        return readobj.out.substr(at + key.size() + 2,
                                  readobj.out.find('\n', at) - at - key.size() - 2);
    };
    std::string bytes = after("PDBGUID");  // "(36 C6 17 4F ...)"
    // Leaves the 32 hex digits alone, two for each byte, so that positions in the text below are
    // twice the byte offsets.
    bytes.erase(std::remove_if(bytes.begin(), bytes.end(),
                               [](char c) { return c == '(' || c == ')' || c == ' '; }),
                bytes.end());
    std::transform(bytes.begin(), bytes.end(), bytes.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The first three groups are little-endian numbers.
    const auto swapped = [&](size_t at, size_t length) {
        std::string out;
        for (size_t i = at + length; i > at; i -= 2) out += bytes.substr(i - 2, 2);
        return out;
    };
    // Groups of 8, 4 and 4 digits are swapped; the other 16 keep the order of the file.
    const std::string guid = swapped(0, 8) + "-" + swapped(8, 4) + "-" + swapped(12, 4) + "-" +
                             bytes.substr(16, 4) + "-" + bytes.substr(20, 12);
    const RunResult print =
        RunProgram(kVarnox, {"--brief", "--headers-only", CODEVIEW_SAMPLE}, "/");
    EXPECT_EQ(print.exitStatus, 0) << print.err;
    // Only the end of the output is compared, so the CodeView part has to come last in the brief
    // print, right before the line break.
    EXPECT_TRUE(print.out.ends_with(", CodeView GUID " + guid + " age " + after("PDBAge") +
                                    " PDB " + after("PDBFileName") + "\n"))
        << print.out;
    // The text expected above is itself taken from readobj, so this ties it to the path the sample
    // is known to hold.
    EXPECT_EQ(after("PDBFileName"), "codeview-sample.pdb");
}

// Every 40th of Wine's builtin files, i386 and x86-64: the print agrees with
// the three readers, and the size and version edits with GNU objcopy.
TEST(WineSample, EditsAgreeWithTheReadersAndObjcopy) {
    std::vector<std::string> sample;
    // The corpus is a list of folders separated by colons.
    std::istringstream folders(WINE_PE_CORPUS);
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
        // A directory is iterated in no fixed order; sorting makes the sample the same on each run
        // over the same files.
        std::sort(files.begin(), files.end());
        // Starts at 0, so a folder with any files gives at least one, and one with 100 gives those
        // at 0, 40 and 80.
        for (size_t i = 0; i < files.size(); i += 40) sample.push_back(files[i]);
    }
    // Without this an almost empty corpus would pass with hardly anything checked.
    ASSERT_GE(sample.size(), 10u);
    ScratchDir dir;
    // Read once for the whole sample, before the loop. It describes the untouched files, which
    // stay valid for it as ExpectEdit changes only copies.
    const std::map<std::string, Fields> pefile = FromPefile(sample);
    for (size_t i = 0; i < sample.size(); ++i) {
        SCOPED_TRACE(sample[i]);
        ExpectVarnoxAgrees(FromVarnox(sample[i]), sample[i], pefile.at(sample[i]));
        // Takes the edits in turn, so each file gets one of them and neighbours in the sample get
        // different ones.
        const Edit& edit = kEdits[i % 5];
        ExpectEdit(sample[i], edit.args, edit.values, edit.objcopy, dir);
    }
}

}  // namespace
