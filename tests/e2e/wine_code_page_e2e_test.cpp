// The Windows build under Wine in a DBCS code page (932, which Wine takes
// from a Japanese locale): Dravik's pieces from a "<" file hold back only a
// lead byte that the read's end cut from its trail byte, never a whole pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogues.h"
#include "log_texts.h"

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

TEST_P(DravikInCodePage932, HoldsBackOnlyACutPair) {
    ProgramRun run(Build::kWindows, "Dravik");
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

}  // namespace
}  // namespace e2e
