// --reproducible and the time stamps --json shows, against pefile: mingw
// DLLs with exports and resources linked at two times, and programs with a
// build id's debug directory whose copy has every stamp set otherwise,
// come out byte for byte the same; the stamps Varnox lists are pefile's on
// those and on a sample of Wine's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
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

// pefile's view: "offset" -> value for the stamps, and "coff", "checksum"
// ("stored computed") and "guid" lines, by file.
using View = std::map<std::string, std::string>;
// One run of the script covers the whole list of paths, which saves starting Python for each file.
// The result is keyed by the path as the script prints it, so look it up with the same spelling
// that was passed in.
std::map<std::string, View> Pefile(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {PEFILE_STAMPS, "list"};
    args.insert(args.end(), paths.begin(), paths.end());
    const RunResult run = RunProgram(PYTHON3, args, "/");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::map<std::string, View> views;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // The line is split at white space into path, key and value, so a path with a space in it
        // would be read wrongly. A fourth word is joined to the value: "f checksum 12 34" stores
        // "12 34" under "checksum".
        std::istringstream words(line);
        std::string path, key, value, more;
        words >> path >> key >> value;
        if (words >> more) value += " " + more;
        views[path][key] = value;
    }
    return views;
}

// Varnox's --json stamps: offset -> value.
View Ours(const std::string& path) {
    const RunResult run = RunProgram(kVarnox, {"--json", path}, "/");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    View view;
    // The list is cut out as plain text up to the first closing bracket, which holds as long as no
    // stamp entry contains a bracket itself.
    const size_t start = run.out.find("\"time_stamps\":[");
    EXPECT_NE(start, std::string::npos) << run.out;
    const std::string list = run.out.substr(start, run.out.find(']', start) - start);
    // The expression needs value to follow directly after offset, so a change in the order of the
    // JSON keys would leave the view empty.
    const std::regex stamp("\"offset\":([0-9]+),\"value\":([0-9]+)");
    for (std::sregex_iterator it(list.begin(), list.end(), stamp), end; it != end; ++it)
        view[(*it)[1]] = (*it)[2];
    // An unreadable part of the file would be reported here, and the list could then not be
    // compared fairly with pefile's.
    EXPECT_NE(run.out.find("\"time_stamps_problem\":null"), std::string::npos) << run.out;
    return view;
}

// Drops the three named keys, which leaves the entries keyed by file offset. The result has the
// same form as that of Ours, so the two maps can be compared directly.
View StampsOf(const View& pefile) {
    View stamps;
    for (const auto& [key, value] : pefile)
        if (key != "coff" && key != "checksum" && key != "guid") stamps[key] = value;
    return stamps;
}

struct BuildCase {
    const char* name;
    const char* first;
    const char* second;  // the second build; nullptr: a copy of the first
    bool patchSecond;    // every stamp of the second set otherwise by pefile
};

class ReproducibleBuilds : public ::testing::TestWithParam<BuildCase> {};

// Makes two different files, checks that both tools list the same stamps, rewrites both in place
// and expects equal bytes. Then it checks which bytes changed, what pefile reads afterwards, and
// that a second run finds nothing to do.
TEST_P(ReproducibleBuilds, ComeOutTheSameAndKeepTheGuid) {
    const BuildCase& c = GetParam();
    ScratchDir dir;
    const std::string a = dir / "a.bin";
    const std::string b = dir / "b.bin";
    WriteBytes(a, ReadBytes(c.first));
    WriteBytes(b, ReadBytes(c.second != nullptr ? c.second : c.first));
    if (c.patchSecond) {
        // The script writes its result to a new file, which then takes the place of b, so the rest
        // of the test need not know whether b was patched.
        const RunResult set =
            RunProgram(PYTHON3, {PEFILE_STAMPS, "set", b, dir / "b2.bin", "1500000000"}, "/");
        ASSERT_EQ(set.exitStatus, 0) << set.err;
        fs::rename(dir / "b2.bin", b);
    }
    // Without a difference at the start, equal files at the end would prove nothing.
    ASSERT_NE(ReadBytes(a), ReadBytes(b));
    std::map<std::string, View> before = Pefile({a, b});
    EXPECT_EQ(Ours(a), StampsOf(before[a]));
    EXPECT_EQ(Ours(b), StampsOf(before[b]));
    EXPECT_FALSE(StampsOf(before[a]).empty());
    // The run below changes a in place, so the bytes needed for the later comparison have to be
    // saved first.
    WriteBytes(dir / "a.before", ReadBytes(a));
    for (const std::string& file : {a, b}) {
        const RunResult run = RunProgram(
            kVarnox, {"--reproducible", "--timestamp", "1234567890", "--checksum", file}, "/");
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.out.find("TimeDateStamp"), std::string::npos) << run.out;
        // Both sides are truth values: the notice must appear exactly when pefile found a GUID, so
        // it is also wrong for a file that has none. The lookup uses count, which adds no key to
        // the map.
        EXPECT_EQ(run.out.find("GUID and age are left as they are") != std::string::npos,
                  before[file].count("guid") == 1)
            << run.out;
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both files.
    EXPECT_TRUE(ReadBytes(a) == ReadBytes(b));
    // No byte lost: only the stamps, TimeDateStamp and CheckSum changed.
    const Bytes original = ReadBytes(dir / "a.before");
    // Collects single byte offsets rather than ranges, because the changed offsets are checked one
    // at a time below.
    std::set<int64_t> allowed;
    const auto fnAllow = [&](int64_t at, int width) {
        for (int i = 0; i < width; ++i) allowed.insert(at + i);
    };
    for (const auto& [offset, value] : StampsOf(before[a])) fnAllow(std::stoll(offset), 4);
    // The PE signature starts 24 bytes before the optional header (4 for itself, 20 for the file
    // header), and TimeDateStamp is 8 bytes into that: 4 for the signature, then 2 each for the
    // machine and the section count.
    fnAllow(OptionalHeaderAt(original) - 24 + 8, 4);  // TimeDateStamp
    fnAllow(CheckSumAt(original), 4);
    for (const int64_t offset : ChangedOffsets(dir / "a.before", a))
        EXPECT_TRUE(allowed.count(offset) == 1) << "byte " << offset << " changed";
    std::map<std::string, View> after = Pefile({a, b});
    for (const std::string& file : {a, b}) {
        for (const auto& [offset, value] : StampsOf(after[file])) EXPECT_EQ(value, "1234567890");
        // The loop above would also pass on an empty list, so the number of stamps must have
        // stayed the same.
        EXPECT_EQ(StampsOf(after[file]).size(), StampsOf(before[file]).size());
        EXPECT_EQ(after[file]["coff"], "1234567890");
        // pefile gives the checksum in the header and the one it computes itself; they agree
        // because the run above asked for --checksum.
        std::istringstream checksum(after[file]["checksum"]);
        std::string stored, computed;
        checksum >> stored >> computed;
        EXPECT_EQ(stored, computed);
        // For a file without a GUID the brackets add an empty entry on both sides and the two
        // compare equal. This has to stay after the count("guid") test above, which such an entry
        // would upset.
        EXPECT_EQ(after[file]["guid"], before[file]["guid"]);
    }
    // Once more: nothing left to change.
    const RunResult again =
        RunProgram(kVarnox, {"--reproducible", "--timestamp", "1234567890", a}, "/");
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_NE(again.out.find("unchanged, TimeDateStamp 1234567890, 1234567890 in every time stamp"),
              std::string::npos)
        << again.out;
}

// The linked pairs differ through their two link times. The cases with nullptr start from one
// file, so they need patchSecond, or the check that a and b differ would fail.
INSTANTIATE_TEST_SUITE_P(
    Builds, ReproducibleBuilds,
    ::testing::Values(BuildCase{"Dll32LinkedTwice", STAMPED_DLL32_A, STAMPED_DLL32_B, false},
                      BuildCase{"Dll64LinkedTwice", STAMPED_DLL64_A, STAMPED_DLL64_B, false},
                      BuildCase{"Dll64EveryStampOtherwise", STAMPED_DLL64_A, STAMPED_DLL64_B, true},
                      BuildCase{"Exe32WithBuildId", DEBUG_EXE32, nullptr, true},
                      BuildCase{"Exe64WithBuildId", DEBUG_EXE64, nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without --timestamp every stamp becomes 0; with SOURCE_DATE_EPOCH the
// variable's value.
struct ValueCase {
    const char* name;
    // A shell command in which "$0" stands for the Varnox program; the test appends the file name
    // to it.
    const char* command;
    const char* value;
};

class ReproducibleValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ReproducibleValue, SetsEveryStamp) {
    ScratchDir dir;
    WriteBytes(dir / "lib.dll", ReadBytes(STAMPED_DLL64_B));
    // With sh -c, the first argument after the command string becomes $0, which is how the
    // program's path gets in without quoting. The file name is relative, so the shell has to run
    // in the scratch folder.
    const RunResult run = RunProgram(
        "/bin/sh", {"-c", std::string(GetParam().command) + " lib.dll", kVarnox}, dir.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const auto& [offset, value] : Ours(dir / "lib.dll")) EXPECT_EQ(value, GetParam().value);
    // The view is copied out of the map that Pefile returns, since that map is gone at the end of
    // the statement.
    const View pefile = Pefile({dir / "lib.dll"})[dir / "lib.dll"];
    EXPECT_EQ(pefile.at("coff"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReproducibleValue,
    ::testing::Values(ValueCase{"Zero", "exec \"$0\" --reproducible", "0"},
                      ValueCase{"SourceDateEpoch",
                                "SOURCE_DATE_EPOCH=1600000000 exec \"$0\" --reproducible "
                                "--timestamp SOURCE_DATE_EPOCH",
                                "1600000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// A resource tree in a PE32 file's one section (.rsrc at RVA 0x1000, file
// 0x400): tables of 16 bytes, entries of 8 after them.
struct TreeCase {
    const char* name;
    // The fourth word packs two counts: 1 << 16 means no named entries and one id entry. In an
    // entry's second word 0x80000000 is a subdirectory at offset 0, the root again, while 0x10 has
    // no high bit and leads to data.
    std::vector<uint32_t> words;  // the directory's bytes as 32-bit words
    // Set at a limit and one byte below it. A root with one entry takes 16 + 8 = 0x18 bytes, so
    // 0x17 cuts off the entry; a subdirectory at 0x18 needs 16 more and ends at 0x28, so 0x27 is
    // too short.
    uint32_t size;                // the directory's size
    size_t stamps;                // resource stamps found; with a problem, 0
    const char* problem;          // nullptr: none
};

// Writes the value with its lowest byte first, as PE files store numbers: 0x1000 in four bytes
// becomes 00 10 00 00. at() throws when the position is outside the file, so a wrong offset cannot
// write elsewhere. The width may be at most 8.
void Put(Bytes& file, int64_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) file.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

class ResourceTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ResourceTree, EveryTableOnceWithinTheDirectory) {
    const TreeCase& c = GetParam();
    PeLayout layout;
    // 0x400 bytes before the section's data and 0x200 for the data itself, matching the section
    // header filled in below.
    layout.size = 0x600;
    layout.sections = 1;
    Bytes file = BuildPe(layout);
    const int64_t o = OptionalHeaderAt(file);
    // In a PE32 optional header the data directories start at byte 96 and take 8 bytes each,
    // address then size; the resource directory is number 2.
    Put(file, o + 96 + 2 * 8, 0x1000, 4);
    Put(file, o + 96 + 2 * 8 + 4, c.size, 4);
    // The section table follows the optional header, whose length is 96 + 16 directories of 8
    // bytes = 224.
    const int64_t section = o + 224;
    Put(file, section, 0x637273722e, 8);  // ".rsrc"
    // The fields that follow the name are the virtual size, the virtual address, the size of the
    // raw data and its file offset. Together they map RVA 0x1000 to offset 0x400, where the tree's
    // words are written.
    Put(file, section + 8, 0x200, 4);
    Put(file, section + 12, 0x1000, 4);
    Put(file, section + 16, 0x200, 4);
    Put(file, section + 20, 0x400, 4);
    for (size_t i = 0; i < c.words.size(); ++i)
        Put(file, 0x400 + 4 * static_cast<int64_t>(i), c.words[i], 4);
    ScratchDir dir;
    WriteBytes(dir / "r.exe", file);
    const RunResult json = RunProgram(kVarnox, {"--json", "r.exe"}, dir.Path());
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    // Counts how often the text occurs, so a table visited twice would give one too many. That is
    // what the tree pointing back to its own root tests.
    size_t found = 0;
    for (size_t at = json.out.find("\"where\":\"resource\""); at != std::string::npos;
         at = json.out.find("\"where\":\"resource\"", at + 1))
        ++found;
    EXPECT_EQ(found, c.stamps) << json.out;
    const RunResult run = RunProgram(kVarnox, {"--reproducible", "r.exe"}, dir.Path());
    if (c.problem == nullptr) {
        EXPECT_NE(json.out.find("\"time_stamps_problem\":null"), std::string::npos) << json.out;
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return;
    }
    EXPECT_NE(json.out.find(c.problem), std::string::npos) << json.out;
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
    // A tree with a problem must make the run fail before it writes: the file still has to hold
    // the bytes it was built with.
    EXPECT_EQ(ReadBytes(dir / "r.exe"), file);
}

// A table: Characteristics, TimeDateStamp, the version, the named and the
// id entries' counts; an entry: its id and its offset, the high bit set for
// a subdirectory.
INSTANTIATE_TEST_SUITE_P(
    Trees, ResourceTree,
    ::testing::Values(
        TreeCase{"PointsBackToItsRoot", {0, 7, 0, 1 << 16, 1, 0x80000000}, 0x18, 1, nullptr},
        TreeCase{"SubdirectoryEndsWithTheDirectory",
                 {0, 7, 0, 1 << 16, 1, 0x80000018, 0, 8, 0, 0},
                 0x28,
                 2,
                 nullptr},
        TreeCase{"SubdirectoryPastTheDirectory",
                 {0, 7, 0, 1 << 16, 1, 0x80000018, 0, 8, 0, 0},
                 0x27,
                 0,
                 "lies past the end of the resource directory"},
        TreeCase{"EntriesEndWithTheDirectory", {0, 7, 0, 1 << 16, 1, 0x10}, 0x18, 1, nullptr},
        TreeCase{"EntriesPastTheDirectory",
                 {0, 7, 0, 1 << 16, 1, 0x10},
                 0x17,
                 0,
                 "1 entries, which run past the end of the resource directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every 40th of Wine's files: the stamps --json lists are pefile's.
TEST(Stamps, AgreeWithPefileOnWineFiles) {
    std::vector<std::string> sample;
    // WINE_PE_CORPUS is a list of folders separated by colons.
    std::istringstream folders(WINE_PE_CORPUS);
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(folder)) all.push_back(entry.path());
        // The order of a directory_iterator is unspecified; sorting makes every run pick the same
        // files. The first file of each folder that is not empty is always among them.
        std::sort(all.begin(), all.end());
        for (size_t i = 0; i < all.size(); i += 40) sample.push_back(all[i]);
    }
    const std::map<std::string, View> pefile = Pefile(sample);
    size_t stamps = 0;
    for (const std::string& path : sample) {
        // at() throws if pefile printed no line for a file, so a file it skipped cannot pass as
        // one without stamps.
        EXPECT_EQ(Ours(path), StampsOf(pefile.at(path))) << path;
        stamps += StampsOf(pefile.at(path)).size();
    }
    // Two empty lists would agree as well, so the sample must have more than one stamp per file on
    // average.
    EXPECT_GT(stamps, sample.size());
}

}  // namespace
