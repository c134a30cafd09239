// The Windows build under Wine in a DBCS code page (932, which Wine takes
// from a Japanese locale): Dravik's pieces from a "<" file hold back only a
// lead byte that the read's end cut from its trail byte, never a whole pair
// (the program's copy without its manifest, which would make its ANSI code
// page UTF-8). And the programs' manifest, which makes UTF-8 their ANSI code page: a name
// in any script reads, echoes and logs as natively.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dialogues.h"
#include "log_texts.h"
#include "wine_command.h"

namespace e2e {
namespace {

const std::string kPair = "\x82\xa0";  // HIRAGANA LETTER A in code page 932

std::string Pairs(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += kPair;
    return text;
}

// The log's counts: "read N" for a read, "piece N" for a piece handed out.
std::vector<std::string> Counts(const std::vector<std::string>& log) {
    const std::string read = logtexts::kCountStart;
    const std::string piece = logtexts::kPieceStart;
    std::vector<std::string> counts;
    for (const std::string& line : log) {
        if (line.starts_with(read)) counts.push_back("read " + line.substr(read.size()));
        if (line.starts_with(piece)) {
            counts.push_back(
                "piece " + line.substr(piece.size(), line.find(' ', piece.size()) - piece.size()));
        }
    }
    return counts;
}

struct CodePageCase {
    const char* name;
    std::string file;
    std::vector<std::string> counts;
    friend void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name; }
};

class DravikInCodePage932 : public testing::TestWithParam<CodePageCase> {};

uint32_t Le(const std::string& image, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(image.at(at + static_cast<size_t>(i)));
    }
    return value;
}

// Makes the copy's application manifest (resource type 24) a resource of a
// type nobody reads, so that the program runs in the locale's ANSI code page
// as a program without one does.
void HideManifest(const std::string& exe) {
    std::string image = ReadFile(exe);
    const size_t pe = Le(image, 0x3C, 4);
    const size_t optional = pe + 24;
    const size_t directories = optional + (Le(image, optional, 2) == 0x20B ? 112 : 96);
    const uint32_t resources = Le(image, directories + 2 * 8, 4);
    const size_t sections = optional + Le(image, pe + 20, 2);
    for (size_t i = 0; i < Le(image, pe + 6, 2); ++i) {
        const size_t section = sections + i * 40;
        const uint32_t address = Le(image, section + 12, 4);
        if (resources < address || resources >= address + Le(image, section + 8, 4)) continue;
        const size_t root = resources - address + Le(image, section + 20, 4);
        const size_t entries = Le(image, root + 12, 2) + Le(image, root + 14, 2);
        for (size_t e = 0; e < entries; ++e) {
            const size_t entry = root + 16 + e * 8;
            if (Le(image, entry, 4) == 24) image[entry] = 0x7F;
        }
    }
    WriteFile(exe, image);
}

TEST_P(DravikInCodePage932, HoldsBackOnlyACutPair) {
    ProgramRun run(Build::kWindows, "Dravik");
    HideManifest(run.Dir() / "Dravik.exe");
    WriteFile(run.Dir() / "in.txt", GetParam().file);
    run.Start({"<", "in.txt"}, {{"LC_ALL", "ja_JP.UTF-8"}});
    ASSERT_EQ(run.Session().WaitForExit(), ExitStatus::Exited(0)) << run.Session().Dump();
    EXPECT_EQ(Counts(run.LogLines("Dravik.Log")), GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(Files, DravikInCodePage932,
                         testing::Values(
                             // The first read ends on a whole pair: nothing is held.
                             CodePageCase{"pair_at_the_end_of_a_read",
                                          Pairs(138),
                                          {"read 256", "piece 256", "read 20", "piece 20"}},
                             // The first read ends on a lead byte: it waits for its trail byte,
                             // and the next read asks for one byte less.
                             CodePageCase{"pair_cut_by_a_read",
                                          "a" + Pairs(129),
                                          {"read 256", "piece 255", "read 3", "piece 4"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tobrin's run with the name typed a key at a time; its log's read lines
// and the row that answers.
struct NameRun {
    std::vector<std::string> reads;
    std::string answer;
};

NameRun TypeName(Build build, const std::vector<std::string>& keys) {
    ProgramRun run(build, "Tobrin");
    run.Start({"/DEBUG"}, {{"LC_ALL", "C.UTF-8"}});
    PtySession& session = run.Session();
    EXPECT_TRUE(RunDialogue(session, kYesNoPrompt, {Press("y", kNamePrompt)}));
    std::string typed;
    for (const std::string& key : keys) {
        session.Send(key);
        typed += key;
        // A row is read without its trailing blanks.
        const std::string shown = kNamePrompt + typed;
        EXPECT_TRUE(session.WaitForText(shown.substr(0, shown.find_last_not_of(' ') + 1)))
            << session.Dump();
    }
    session.Send("\r");
    EXPECT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    NameRun result;
    for (const std::string& line : run.LogLines("Console.Log")) {
        if (line.starts_with("Read the following")) result.reads.push_back(line);
    }
    const std::vector<std::string> rows = session.ScreenText();
    const auto answer = std::find_if(rows.begin(), rows.end(), [&](const std::string& row) {
        return row.starts_with(typed) && row.ends_with(kSentence);
    });
    if (answer != rows.end()) result.answer = *answer;
    return result;
}

TEST(TobrinManifest, ReadsEchoesAndLogsANameInAnyScriptAsNatively) {
    const std::vector<std::string> keys = {"Z", "o", "\xc3\xab", " ", "\xc5\x81", "\xe6\x97\xa5"};
    const NameRun native = TypeName(Build::kNative, keys);
    const NameRun windows = TypeName(Build::kWindows, keys);
    EXPECT_EQ(windows.answer, "Zo\xc3\xab \xc5\x81\xe6\x97\xa5" + kSentence);
    EXPECT_EQ(windows.answer, native.answer);
    EXPECT_EQ(windows.reads, native.reads);
    EXPECT_NE(std::find(windows.reads.begin(), windows.reads.end(),
                        "Read the following 3 characters: |\xe6\x97\xa5| -- ASCII: 230"),
              windows.reads.end());
}

// The console's code pages follow the program's ANSI one only for the run:
// in one console (cmd, then Tobrin, then cmd again) chcp shows Wine's OEM
// code page 437 before the run and again after it.
TEST(TobrinCodePages, AreGivenBackToTheConsoleAtTheEnd) {
    ProgramRun run(Build::kWindows, "Tobrin");
    run.StartInShell("exec " + WineCommand() + " cmd /c 'chcp & Tobrin.exe & chcp'");
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, kYesNoPrompt,
                            {Press("y", kNamePrompt), TypeKeys("Ann"), Press("\r")}));
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    const std::vector<std::string> rows = session.ScreenText();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Active code page: 437"), 2) << session.Dump();
}

}  // namespace
}  // namespace e2e
