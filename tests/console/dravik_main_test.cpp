// Dravik's Main and StripLineBreaks with the stream console class, against
// the fake platform: the dialogue, and Main's own log lines in order.
#include <gtest/gtest.h>

#include <string>

#include "console_test_support.h"
#include "log_texts.h"
#include "modCarryOn.h"
#include "modConsole.h"
#include "modDravik.h"
#include "program_texts.h"

namespace {

namespace md = modDeclarations;
namespace pt = programtexts;
using test::Lines;
using test::LogEntry;
using test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by argument lookup

// The fake writes each colour change into the console's output as the attribute in braces, so
// these texts pin the order of colours as well as the words. SetConsoleTextAttribute with 12
// appears as {12}.
const std::string kStart =
    "{15}{12}\r\n" + pt::kBanner + "\r\n\r\n{14}\r\n\r\n" + pt::kNamePrompt + "{15}";
const std::string kSentence = pt::kSentence;
const std::string kClosing = "\r\n\r\n" + pt::kClosing + "\r\n";
// A colour marker too, so it ends the expected text of the runs on the console. The run into
// OUT.TXT has no markers, because the fake puts them only in the console's output.
const std::string kRestored = "{7}";

// One run of Main: the command tail and the input go in, and Main's log lines and the output text
// come out. The pieces are scripted console reads, so runs that read IN.TXT leave them empty.
struct DialogueCase {
    const char* name;
    const char* tail;
    const char* inFile;      // IN.TXT, when not null
    Lines pieces;            // typed, one read each
    Lines mainLog;           // Main's own log lines
    const char* outputFile;  // where the output goes; null: the console
    std::string output;
};

class DravikDialogue : public test::FakeTest, public ::testing::WithParamInterface<DialogueCase> {
  protected:
    // Both globals outlive a test, so each run starts with no console object and no pending Ctrl
    // exit, whatever the run before it left there.
    void SetUp() override {
        test::FakeTest::SetUp();
        modConsole::m_objConsole.store(nullptr);
        modConsole::m_blnCtrlExit.store(md::kFalse);
    }
};

// Everything Main will read is queued before it starts, since the fake fails the test and throws
// when ReadConsoleA finds no read scripted.
TEST_P(DravikDialogue, ShowsAndLogs) {
    const DialogueCase& c = GetParam();
    fake::S().commandTail = c.tail;
    if (c.inFile != nullptr) fake::S().files["IN.TXT"] = c.inFile;
    for (const std::string& piece : c.pieces) fake::S().reads.push_back({1, piece});
    modConsole::Main();
    // Only log entries with these three starts are kept, in the order they were traced. Platform
    // calls and other log lines can change without breaking the case.
    EXPECT_EQ(test::TraceOf({test::LogEntryStart(logtexts::kOriginalStart),
                             test::LogEntryStart(logtexts::kLastStart),
                             test::LogEntryStart(logtexts::kAllStart)}),
              c.mainLog);
    EXPECT_EQ(c.outputFile == nullptr ? fake::S().output : fake::S().files[c.outputFile], c.output);
    EXPECT_EQ(modConsole::m_objConsole.load(), nullptr);
}

// Main logs each piece as it was read, so input typed key by key gives one entry per key.
Lines Originals(const Lines& pieces) {
    Lines lines;
    for (const std::string& piece : pieces) lines.push_back(LogEntry(logtexts::Original(piece)));
    return lines;
}
Lines Then(Lines first, const Lines& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}
// Eight reads of one character. The last piece is the CR alone, so its stripped text is empty
// while the whole input is "abc xyz"; that run expects eight entries for the pieces and two more
// after them.
const Lines kTyped = {"a", "b", "c", " ", "x", "y", "z", "\r"};

// The fake matches file names exactly, so the tail with in.txt works only if the name reaches
// OpenFile as IN.TXT. Input that ends before a CR, or a tab, skips the sentence but still shows
// the closing text; Ctrl+C skips both, and only the colour marker follows.
INSTANTIATE_TEST_SUITE_P(
    Runs, DravikDialogue,
    ::testing::Values(
        DialogueCase{"typed_key_by_key", "", nullptr, kTyped,
                     Then(Originals(kTyped),
                          {LogEntry(logtexts::Last("")), LogEntry(logtexts::All("abc xyz"))}),
                     nullptr, kStart + "abc xyz\r\r\nabc xyz" + kSentence + kClosing + kRestored},
        DialogueCase{"a_line_from_a_file",
                     "< in.txt",
                     "abc xyz\r\n",
                     {},
                     {LogEntry(logtexts::Original("abc xyz\r\n")),
                      LogEntry(logtexts::Last("abc xyz")), LogEntry(logtexts::All("abc xyz"))},
                     nullptr,
                     kStart + "abc xyz\r\n\r\nabc xyz" + kSentence + kClosing + kRestored},
        DialogueCase{"two_lines_in_one_piece",
                     "< IN.TXT",
                     "abc\r\nxyz\r\n",
                     {},
                     {LogEntry(logtexts::Original("abc\r\nxyz\r\n")),
                      LogEntry(logtexts::Last("abcxyz")), LogEntry(logtexts::All("abcxyz"))},
                     nullptr,
                     kStart + "abc\r\nxyz\r\n\r\nabcxyz" + kSentence + kClosing + kRestored},
        DialogueCase{"file_ends_before_a_cr",
                     "< IN.TXT",
                     "abc",
                     {},
                     {LogEntry(logtexts::Original("abc")), LogEntry(logtexts::Original(""))},
                     nullptr,
                     kStart + "abc" + kClosing + kRestored},
        DialogueCase{"tab_ends_the_dialogue",
                     "",
                     nullptr,
                     {"\t"},
                     {LogEntry(logtexts::Original(""))},
                     nullptr,
                     kStart + kClosing + kRestored},
        DialogueCase{"ctrl_c_ends_without_its_line",
                     "",
                     nullptr,
                     {"a", "\x03"},
                     {LogEntry(logtexts::Original("a"))},
                     nullptr,
                     kStart + "a" + kRestored},
        DialogueCase{"output_to_a_file",
                     "> OUT.TXT",
                     nullptr,
                     {"a", "\r"},
                     Then(Originals({"a", "\r"}),
                          {LogEntry(logtexts::Last("")), LogEntry(logtexts::All("a"))}),
                     "OUT.TXT",
                     "\r\n" + pt::kBanner + "\r\n\r\n\r\n\r\n" + pt::kNamePrompt + "a\r\r\na" +
                         kSentence + kClosing}),
    [](const auto& info) { return std::string(info.param.name); });

struct StripCase {
    const char* name;
    std::string text;
    std::string stripped;
};

class DravikStrip : public ::testing::TestWithParam<StripCase> {};

// StripLineBreaks must change its argument and return the same text, so both are compared. The
// texts are plain ASCII, which the fake's conversions carry over unchanged.
TEST_P(DravikStrip, RemovesEveryCrAndLfInPlace) {
    std::wstring text = test::Wide(GetParam().text);
    const std::wstring result = modConsole::StripLineBreaks(text);
    EXPECT_EQ(test::Narrow(result), GetParam().stripped);
    EXPECT_EQ(text, result);
}

// The scattered case puts breaks at both ends and two CRs side by side, which would catch a loop
// that steps over the character after a removed one.
INSTANTIATE_TEST_SUITE_P(Texts, DravikStrip,
                         ::testing::Values(StripCase{"empty", "", ""}, StripCase{"cr", "\r", ""},
                                           StripCase{"cr_lf", "\r\n", ""},
                                           StripCase{"lf_cr", "\n\r", ""},
                                           StripCase{"line", "abc xyz\r\n", "abc xyz"},
                                           StripCase{"two_lines", "abc\r\nxyz", "abcxyz"},
                                           StripCase{"scattered", "\ra\nb\r\rc\n", "abc"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
