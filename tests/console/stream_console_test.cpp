// The console class in its stream variant (Dravik's), against the fake
// platform.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console_test_support.h"
#include "log_texts.h"
#include "program_texts.h"
#include "utf8_length.h"

namespace consoletext = clsconsole::detail::consoletext;

namespace {

namespace md = modDeclarations;
namespace pt = programtexts;
using test::Lines;
using test::LogEntry;
using test::WriteLine;
using Access = clsConsoleTestAccess;
using test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by argument lookup

class StreamConsole : public test::FakeTest {
  protected:
    void SetUp() override {
        test::FakeTest::SetUp();
        fake::S().files["IN.TXT"] = "abc xyz\r\n";
        fake::S().files["OUT.TXT"] = "old content";
    }
};

TEST_F(StreamConsole, InitializeCallsInOrderAndStoresTheirResults) {
    fake::S().results = test::InitializeResults();
    clsConsole console;
    fake::S().probe = [&] { return Access::Result(console); };
    console.Initialize(L"");
    fake::S().probe = nullptr;
    // r= is m_lngResult as each call is made. The attribute is set before the
    // output mode and the cursor.
    EXPECT_EQ(
        fake::S().trace,
        (Lines{"GetModuleFileNameA(0) r=0", "DeleteFileA(\"/opt/app/Dravik.Log\") r=0",
               "SetConsoleCtrlHandler(null, 0) r=0",
               "SetConsoleCtrlHandler(HandlerRoutine, -1) r=11",
               "GetStdHandle(STD_INPUT_HANDLE) r=11", "GetStdHandle(STD_OUTPUT_HANDLE) r=11",
               LogEntry(logtexts::Handles("3", "7")) + " r=11",
               "GetConsoleScreenBufferInfo(7) r=11", "GetConsoleCursorInfo(7) r=13",
               "GetConsoleMode(3) r=14", "GetConsoleMode(7) r=15", "GetConsoleTitleA(256) r=15",
               "SetConsoleMode(3, 0) r=8", "SetConsoleTextAttribute(7, 15) r=16",
               "SetConsoleMode(7, 3) r=18", "SetConsoleCursorInfo(7, 100, -1) r=16"}));
    EXPECT_EQ(Access::Result(console), 17);
}

TEST_F(StreamConsole, RedirectionsAreOpenedAndInstalledBeforeTheHandlesAreTaken) {
    fake::S().results = {{fake::Op::kSetConsoleCtrlHandler, 11}, {fake::Op::kSetStdHandle, 12}};
    auto console = std::make_unique<clsConsole>();
    fake::S().probe = [&] { return Access::Result(*console); };
    console->Initialize(L"< IN.TXT > OUT.TXT");
    fake::S().probe = nullptr;
    const std::string openOut =
        "OpenFile(\"OUT.TXT\", {136, 255, \"OUT.TXT\" + 121 spaces}, OF_CREATE | OF_WRITE) r=12";
    EXPECT_EQ(
        test::TraceOf({"SetConsoleCtrlHandler", "OpenFile", "SetStdHandle", "GetStdHandle",
                       test::LogEntryStart(logtexts::kHandlesStart)}),
        (Lines{"SetConsoleCtrlHandler(null, 0) r=0",
               "SetConsoleCtrlHandler(HandlerRoutine, -1) r=11",
               "OpenFile(\"IN.TXT\", {136, 255, \"IN.TXT\" + 122 spaces}, OF_READ) r=11",
               "SetStdHandle(STD_INPUT_HANDLE, 20) r=11", "GetStdHandle(STD_INPUT_HANDLE) r=12",
               openOut, "SetStdHandle(STD_OUTPUT_HANDLE, 21) r=12",
               "GetStdHandle(STD_OUTPUT_HANDLE) r=12",
               LogEntry(logtexts::Handles("20", "21")) + " r=12"}));
    // The output file was emptied; the closing text goes into it, and both
    // files are closed with the object.
    console.reset();
    EXPECT_EQ(fake::S().files["OUT.TXT"], "\r\n\r\n" + pt::kClosing + "\r\n");
    EXPECT_TRUE(fake::S().openFiles.empty());
    EXPECT_EQ(fake::S().attribute, 7);
}

// The command-line tail's "<" and ">": each name runs to the end of the text
// or to the nearest following other symbol, without its spaces. A file that cannot be opened
// leaves -1 as the standard handle.
struct TailCase {
    const char* name;
    const wchar_t* cmd;
    bool redirectsIn;
    const char* inFile;
    bool redirectsOut;
    const char* outFile;
    std::string handleLine;
};

class StreamTail : public StreamConsole, public ::testing::WithParamInterface<TailCase> {};

TEST_P(StreamTail, NamesTheRedirectionFiles) {
    const TailCase& c = GetParam();
    auto console = Initialized(c.cmd);
    EXPECT_EQ(Access::RedirectsIn(*console), c.redirectsIn);
    EXPECT_EQ(test::Narrow(Access::InFile(*console)), c.inFile);
    EXPECT_EQ(Access::RedirectsOut(*console), c.redirectsOut);
    EXPECT_EQ(test::Narrow(Access::OutFile(*console)), c.outFile);
    EXPECT_EQ(test::FileLines("/opt/app/Dravik.Log").at(0), c.handleLine);
}

INSTANTIATE_TEST_SUITE_P(
    Tails, StreamTail,
    ::testing::Values(TailCase{"none", L"/X", false, "", false, "", logtexts::Handles("3", "7")},
                      TailCase{"output", L"> OUT.TXT", false, "", true, "OUT.TXT",
                               logtexts::Handles("3", "20")},
                      TailCase{"input_then_output", L"< IN.TXT > OUT.TXT", true, "IN.TXT", true,
                               "OUT.TXT", logtexts::Handles("20", "21")},
                      TailCase{"output_then_input", L"> OUT.TXT  < IN.TXT ", true, "IN.TXT", true,
                               "OUT.TXT", logtexts::Handles("20", "21")},
                      TailCase{"no_spaces", L"<IN.TXT>OUT.TXT", true, "IN.TXT", true, "OUT.TXT",
                               logtexts::Handles("20", "21")},
                      TailCase{"output_input_output", L"> O1.TXT < IN.TXT > O2.TXT", true, "IN.TXT",
                               true, "O1.TXT", logtexts::Handles("20", "21")},
                      TailCase{"input_output_input", L"<IN.TXT>OUT.TXT<X.TXT", true, "IN.TXT", true,
                               "OUT.TXT", logtexts::Handles("20", "21")},
                      TailCase{"ends_in_greater_than", L"ARG >", false, "", true, "",
                               logtexts::Handles("3", "-1")},
                      TailCase{"missing_input_file", L"< NONE.TXT", true, "NONE.TXT", false, "",
                               logtexts::Handles("-1", "7")}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream read: one ReadFile per piece, the count logged first.
struct StreamReadCase {
    const char* name;
    const wchar_t* cmd;
    std::function<void(clsConsole&)> script;
    Lines trace;
    std::string result;
    modCarryOn::ReadResult last = modCarryOn::ReadResult::kText;  // LastRead afterwards
};

class StreamRead : public StreamConsole, public ::testing::WithParamInterface<StreamReadCase> {};

TEST_P(StreamRead, ReadsOnce) {
    auto console = Initialized(GetParam().cmd);
    GetParam().script(*console);
    const size_t mark = fake::S().trace.size();
    EXPECT_EQ(test::Narrow(console->ReadFromConsole()), GetParam().result);
    EXPECT_EQ(test::TraceFrom(mark), GetParam().trace);
    EXPECT_EQ(console->LastRead(), GetParam().last);
}

void Reads(std::deque<fake::Read> reads) {
    fake::S().reads = std::move(reads);
}
// A console is asked for one byte at a time.
const std::string kReadConsole = "ReadFile(3, 1)";

INSTANTIATE_TEST_SUITE_P(
    Reads, StreamRead,
    ::testing::Values(StreamReadCase{"a_line_from_a_file",
                                     L"< IN.TXT",
                                     [](clsConsole&) {},
                                     {"ReadFile(20, 256)", LogEntry(logtexts::CharactersRead(9)),
                                      LogEntry(logtexts::Piece(9, "abc xyz\r\n", 97)),
                                      "WriteFile(7, \"abc xyz\\r\\n\")",
                                      LogEntry(WriteLine(9, "abc xyz<CrLf>"))},
                                     "abc xyz\r\n"},
                      StreamReadCase{"end_of_the_file_gives_empty",
                                     L"< IN.TXT",
                                     [](clsConsole&) { fake::S().files["IN.TXT"].clear(); },
                                     {"ReadFile(20, 256)"},
                                     "",
                                     modCarryOn::ReadResult::kEndOfInput},
                      StreamReadCase{"unopened_file_fails_the_read",
                                     L"< NONE.TXT",
                                     [](clsConsole&) {},
                                     {"ReadFile(-1, 256)", LogEntry(logtexts::kReadError)},
                                     "",
                                     modCarryOn::ReadResult::kFailed},
                      StreamReadCase{"failed_read_logs_its_count",
                                     L"",
                                     [](clsConsole&) {
                                         Reads({{0, "a"}});
                                     },
                                     {kReadConsole, LogEntry(logtexts::CharactersRead(1)),
                                      LogEntry(logtexts::kReadError)},
                                     "",
                                     modCarryOn::ReadResult::kFailed},
                      StreamReadCase{"nul_piece_reads_on",
                                     L"",
                                     [](clsConsole&) {
                                         Reads({{1, std::string("\0", 1)}, {1, "c"}});
                                     },
                                     {kReadConsole, LogEntry(logtexts::CharactersRead(1)),
                                      kReadConsole, LogEntry(logtexts::CharactersRead(1)),
                                      LogEntry(logtexts::Piece(1, "c", 99)), "WriteFile(7, \"c\")",
                                      LogEntry(WriteLine(1, "c"))},
                                     "c"},
                      StreamReadCase{"ctrl_c_calls_the_handler",
                                     L"",
                                     [](clsConsole&) {
                                         Reads({{1, "\x03"}});
                                     },
                                     {kReadConsole, LogEntry(logtexts::CharactersRead(1)),
                                      LogEntry(logtexts::Piece(1, "\x03", 3)), "HandlerRoutine(0)"},
                                     "",
                                     modCarryOn::ReadResult::kCtrlC},
                      // A console read of nothing is the end of input (or a control
                      // event): the call ends, and the key typed later is the next call's.
                      StreamReadCase{"console_read_of_nothing_ends_the_call",
                                     L"",
                                     [](clsConsole&) {
                                         Reads({{1, ""}, {1, "x"}});
                                     },
                                     {kReadConsole},
                                     "",
                                     modCarryOn::ReadResult::kEndOfInput},
                      StreamReadCase{"stop_flag_set_before_the_call",
                                     L"",
                                     [](clsConsole& console) { console.ExitNow(md::kTrue); },
                                     {},
                                     "",
                                     modCarryOn::ReadResult::kStopped}),
    [](const auto& info) { return std::string(info.param.name); });

// Successive calls: from the console one character each, with its own count
// and piece line, no read while a whole character is kept; from a file what
// each read delivered, a character cut by the read's end held for the next.
struct StreamCutCase {
    const char* name;
    const wchar_t* cmd;
    std::vector<std::string> reads;  // the console's reads; the file is IN.TXT
    std::string file;
    std::vector<std::string> results;
    Lines trace;
    bool utf8 = false;
};

class StreamCutting : public StreamConsole, public ::testing::WithParamInterface<StreamCutCase> {};

TEST_P(StreamCutting, HandsOutWholeCharacters) {
    fake::S().utf8 = GetParam().utf8;
    fake::S().files["IN.TXT"] = GetParam().file;
    auto console = Initialized(GetParam().cmd);
    for (const std::string& bytes : GetParam().reads) fake::S().reads.push_back({1, bytes});
    const size_t mark = fake::S().trace.size();
    std::vector<std::string> results;
    for (size_t i = 0; i < GetParam().results.size(); ++i) {
        results.push_back(test::Narrow(console->ReadFromConsole()));
    }
    EXPECT_EQ(results, GetParam().results);
    EXPECT_EQ(test::TraceFrom(mark), GetParam().trace);
    EXPECT_TRUE(fake::S().reads.empty());
}

// A piece's lines after its read: its count, piece line and echo.
Lines Piece(const std::string& bytes, int count, const std::string& shown,
            const std::string& echoShown) {
    const int code = static_cast<unsigned char>(bytes[0]);
    const std::string echo = code == 8 ? "\b \b" : bytes;
    return {LogEntry(logtexts::kCountStart + std::to_string(count)),
            LogEntry(logtexts::Piece(static_cast<int64_t>(bytes.size()), shown, code)),
            "WriteFile(7, " + fake::Quoted(echo) + ")",
            LogEntry(WriteLine(static_cast<int>(echo.size()), echoShown))};
}
// One character from the console.
Lines Key(const std::string& bytes) {
    const bool cr = bytes == "\r";
    const std::string echo = bytes == "\b" ? "\b \b" : cr ? "<Cr>" : bytes;
    return Piece(bytes, static_cast<int>(bytes.size()), cr ? "<Cr>" : bytes, echo);
}
// Characters from the console, each read a byte at a time.
Lines Keys(const std::vector<std::string>& keys) {
    Lines all;
    for (const std::string& key : keys) {
        all.insert(all.end(), key.size(), kReadConsole);
        const Lines lines = Key(key);
        all.insert(all.end(), lines.begin(), lines.end());
    }
    return all;
}
Lines Joined(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
const std::string kE = "\xc3\xa9";  // é in UTF-8
std::string Es(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += kE;
    return text;
}
// A file piece: its read (of `request` bytes, 256 less the bytes held from
// the read before), the read's count, then the piece.
Lines FilePiece(int count, const std::string& bytes, int request = 256) {
    Lines lines = Piece(bytes, count, bytes, bytes);
    lines.insert(lines.begin(), "ReadFile(20, " + std::to_string(request) + ")");
    return lines;
}
std::string Nichi(int count) {  // 日, three bytes in UTF-8
    std::string text;
    for (int i = 0; i < count; ++i) text += "\xe6\x97\xa5";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, StreamCutting,
    ::testing::Values(StreamCutCase{"console_name_corrected_in_one_read",
                                    L"",
                                    {"Jo\bhn\r"},
                                    "",
                                    {"J", "o", "\b \b", "h", "n", "\r"},
                                    Keys({"J", "o", "\b", "h", "n", "\r"})},
                      StreamCutCase{"console_utf8_character_cut_by_the_read",
                                    L"",
                                    {"a\xc3", "\xa9"},
                                    "",
                                    {"a", kE},
                                    Joined({Keys({"a"}), Keys({kE})}),
                                    true},
                      // 'a' and 300 times é: the first read ends inside an é, which takes
                      // its byte's room from the next.
                      StreamCutCase{"file_utf8_characters_cut_by_the_reads",
                                    L"< IN.TXT",
                                    {},
                                    "a" + Es(300),
                                    {"a" + Es(127), Es(128), Es(45), ""},
                                    Joined({FilePiece(256, "a" + Es(127)),
                                            FilePiece(255, Es(128), 255),
                                            FilePiece(90, Es(45)),
                                            {"ReadFile(20, 256)"}}),
                                    true},
                      // 300 times 日: each read ends inside one and asks for one byte less,
                      // so no piece grows past 256 bytes with the bytes held.
                      StreamCutCase{"file_pieces_never_pass_256_bytes",
                                    L"< IN.TXT",
                                    {},
                                    Nichi(300),
                                    {Nichi(85), Nichi(85), Nichi(85), Nichi(45), ""},
                                    Joined({FilePiece(256, Nichi(85)),
                                            FilePiece(255, Nichi(85), 255),
                                            FilePiece(255, Nichi(85), 255),
                                            FilePiece(134, Nichi(45), 255),
                                            {"ReadFile(20, 256)"}}),
                                    true},
                      // A file that ends inside a character: the bytes come out as they stand.
                      StreamCutCase{
                          "file_ending_inside_a_character",
                          L"< IN.TXT",
                          {},
                          "ab\xc3",
                          {"ab", "\xc3", ""},
                          Joined({FilePiece(3, "ab"),
                                  {"ReadFile(20, 255)", LogEntry(logtexts::Piece(1, "\xc3", 195)),
                                   "WriteFile(7, \"\\xC3\")", LogEntry(WriteLine(1, "\xc3"))},
                                  {"ReadFile(20, 256)"}}),
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

// The UTF-8 rule the Windows backend (in a UTF-8 code page) and the fake
// hold a cut character back by: C0 and C1 would only begin overlong forms
// and F5 to FF values past U+10FFFF, so none of them begins a character and
// a read that ends on one holds nothing back.
struct Utf8LengthCase {
    const char* name;
    std::string text;
    size_t length;
};

class Utf8Length : public ::testing::TestWithParam<Utf8LengthCase> {};

TEST_P(Utf8Length, OfTheFirstCharacter) {
    EXPECT_EQ(consoletext::Utf8CharLength(GetParam().text), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Leads, Utf8Length,
                         ::testing::Values(Utf8LengthCase{"ascii", "a\xc3", 1},
                                           Utf8LengthCase{"two_bytes", "\xc3\xa9", 2},
                                           Utf8LengthCase{"lowest_lead_c2", "\xc2\x80", 2},
                                           Utf8LengthCase{"three_bytes", "\xe6\x97\xa5", 3},
                                           Utf8LengthCase{"four_bytes", "\xf0\x9f\x98\x80", 4},
                                           Utf8LengthCase{"highest_lead_f4", "\xf4\x8f\xbf\xbf", 4},
                                           Utf8LengthCase{"cut_after_the_lead", "\xe6\x97", 0},
                                           Utf8LengthCase{"c0_begins_none", "\xc0", 1},
                                           Utf8LengthCase{"c0_with_a_continuation", "\xc0\x80", 1},
                                           Utf8LengthCase{"c1_begins_none", "\xc1", 1},
                                           Utf8LengthCase{"f5_begins_none", "\xf5", 1},
                                           Utf8LengthCase{"f5_with_continuations",
                                                          "\xf5\x80\x80\x80", 1},
                                           Utf8LengthCase{"ff_begins_none", "\xff", 1},
                                           Utf8LengthCase{"continuation_alone", "\x80", 1},
                                           Utf8LengthCase{"broken_by_a_letter",
                                                          "\xe6"
                                                          "a",
                                                          1},
                                           Utf8LengthCase{"empty", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
