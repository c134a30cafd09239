// The console class in its raw variant (Tobrin's), against the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console_test_support.h"
#include "log_texts.h"
#include "program_texts.h"

namespace {

namespace md = modDeclarations;
namespace pt = programtexts;
using test::Lines;
using test::LogEntry;
using test::WriteLine;
using Access = clsConsoleTestAccess;
using test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by argument lookup

constexpr const char* kLog = "/opt/app/Console.Log";
const std::string kHandleLine = logtexts::Handles("3", "7");

class RawConsole : public test::FakeTest {
  protected:
    // A console taken over with the log on.
    static std::unique_ptr<clsConsole> Initialized(const wchar_t* cmd = L"/DEBUG") {
        return FakeTest::Initialized(cmd);
    }
};

TEST_F(RawConsole, InitializeCallsInOrderAndStoresTheirResults) {
    fake::S().results = test::InitializeResults();
    clsConsole console;
    fake::S().probe = [&] { return Access::Result(console); };
    console.Initialize(L"/DEBUG");
    fake::S().probe = nullptr;
    // r= is m_lngResult as each call is made: what the calls before it stored.
    // The title's length (8) is stored; GetStdHandle, DeleteFileA and the log
    // store nothing.
    EXPECT_EQ(
        fake::S().trace,
        (Lines{
            "GetModuleFileNameA(0) r=0", "DeleteFileA(\"/opt/app/Console.Log\") r=0",
            "SetConsoleCtrlHandler(null, 0) r=0", "SetConsoleCtrlHandler(HandlerRoutine, -1) r=11",
            "GetStdHandle(STD_INPUT_HANDLE) r=11", "GetStdHandle(STD_OUTPUT_HANDLE) r=11",
            LogEntry(kHandleLine) + " r=11", "GetConsoleScreenBufferInfo(7) r=11",
            "GetConsoleCursorInfo(7) r=13", "GetConsoleMode(3) r=14", "GetConsoleMode(7) r=15",
            "GetConsoleTitleA(256) r=15", "SetConsoleMode(3, 0) r=8", "SetConsoleMode(7, 3) r=16",
            "SetConsoleCursorInfo(7, 100, -1) r=16", "SetConsoleTextAttribute(7, 15) r=17"}));
    EXPECT_EQ(Access::Result(console), 18);
}

TEST_F(RawConsole, EachLogLineIsOpenedAppendedAndClosed) {
    auto console = Initialized();
    const Lines& calls = fake::S().calls;
    const auto at = std::find(calls.begin(), calls.end(), "GetStdHandle(STD_OUTPUT_HANDLE)");
    ASSERT_GE(std::distance(at, calls.end()), 4);
    EXPECT_EQ(Lines(at + 1, at + 4),
              (Lines{"CreateFileA(\"/opt/app/Console.Log\", 4, 1, null, 4, 128, 0)",
                     "WriteFile(100, \"" + kHandleLine + "\\r\\n\")", "CloseHandle(100)"}));
    EXPECT_TRUE(fake::S().openFiles.empty());
}

TEST_F(RawConsole, TerminateRestoresWhatInitializeSaved) {
    auto console = Initialized(L"");
    EXPECT_EQ(fake::S().attribute, 15);
    const size_t mark = fake::S().trace.size();
    console.reset();
    EXPECT_EQ(
        test::TraceFrom(mark),
        (Lines{"WriteConsoleA(7, \"\\r\\n\\r\\n\")", "WriteConsoleA(7, \"" + pt::kClosing + "\")",
               "WriteConsoleA(7, \"\\r\\n\")", "SetConsoleMode(3, 503)", "SetConsoleMode(7, 3)",
               "SetConsoleCursorInfo(7, 25, -1)", "SetConsoleTextAttribute(7, 7)",
               "SetConsoleTitleA(\"Terminal\")", "CloseHandle(3)", "CloseHandle(7)"}));
    // The cursor was hidden before the run and is visible after it.
    EXPECT_EQ(fake::S().cursor.bVisible, -1);
}

TEST_F(RawConsole, ALongTitleComesBackCutToTheBuffer) {
    fake::S().title = std::string(300, 'T');
    Initialized(L"").reset();
    EXPECT_EQ(fake::S().title, std::string(255, 'T'));
}

// Class_Terminate after an Initialize that stopped part-way: only what was
// saved is put back, never the zeros of members that were not filled.
struct PartialCase {
    const char* name;
    std::optional<fake::Op> stopsAt;  // the call that fails inside Initialize; none: never called
    Lines restored;
};

class RawPartialInitialize : public RawConsole,
                             public ::testing::WithParamInterface<PartialCase> {};

TEST_P(RawPartialInitialize, TerminateRestoresOnlyWhatWasSaved) {
    auto console = std::make_unique<clsConsole>();
    if (GetParam().stopsAt) {
        fake::S().throwAt = GetParam().stopsAt;
        EXPECT_THROW(console->Initialize(L""), fake::Injected);
    }
    const size_t mark = fake::S().trace.size();
    console.reset();
    Lines restoring;
    for (const std::string& entry : test::TraceFrom(mark)) {
        if (!entry.starts_with("WriteConsoleA")) restoring.push_back(entry);
    }
    EXPECT_EQ(restoring, GetParam().restored);
}

const Lines kClose = {"CloseHandle(3)", "CloseHandle(7)"};
Lines Then(Lines first, const Lines& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, RawPartialInitialize,
    ::testing::Values(
        PartialCase{"never_initialized", std::nullopt, {"CloseHandle(0)", "CloseHandle(0)"}},
        PartialCase{"before_the_attribute", fake::Op::kGetConsoleScreenBufferInfo, kClose},
        PartialCase{"after_the_attribute", fake::Op::kGetConsoleCursorInfo,
                    Then({"SetConsoleTextAttribute(7, 7)"}, kClose)},
        PartialCase{
            "after_the_cursor", fake::Op::kGetConsoleMode,
            Then({"SetConsoleCursorInfo(7, 25, -1)", "SetConsoleTextAttribute(7, 7)"}, kClose)},
        PartialCase{"after_the_modes", fake::Op::kGetConsoleTitleA,
                    Then({"SetConsoleMode(3, 503)", "SetConsoleMode(7, 3)",
                          "SetConsoleCursorInfo(7, 25, -1)", "SetConsoleTextAttribute(7, 7)"},
                         kClose)},
        PartialCase{"after_the_title", fake::Op::kSetConsoleMode,
                    Then({"SetConsoleMode(3, 503)", "SetConsoleMode(7, 3)",
                          "SetConsoleCursorInfo(7, 25, -1)", "SetConsoleTextAttribute(7, 7)",
                          "SetConsoleTitleA(\"Terminal\")"},
                         kClose)}),
    [](const auto& info) { return std::string(info.param.name); });

// A query that fails goes unnoticed: its step counts as reached, and the
// restore puts back what the member holds (here its initial zero).
TEST_F(RawConsole, AFailedQueryIsRestoredAsItLeftTheMember) {
    for (const fake::Op query :
         {fake::Op::kGetConsoleScreenBufferInfo, fake::Op::kGetConsoleCursorInfo,
          fake::Op::kGetConsoleMode, fake::Op::kGetConsoleTitleA}) {
        fake::S().results[query] = 0;
    }
    auto console = Initialized(L"");
    const size_t mark = fake::S().trace.size();
    console.reset();
    EXPECT_EQ(
        test::TraceOf({"Set"}, mark),
        (Lines{"SetConsoleMode(3, 0)", "SetConsoleMode(7, 0)", "SetConsoleCursorInfo(7, 0, -1)",
               "SetConsoleTextAttribute(7, 0)", "SetConsoleTitleA(\"\")"}));
}

// The fake keeps a scripted failure's error for GetLastError, and a call
// that succeeds leaves it, as kernel32 does.
TEST_F(RawConsole, FakeKeepsTheErrorOfAFailedCall) {
    fake::S().results[fake::Op::kSetConsoleMode] = 0;
    fake::S().errors[fake::Op::kSetConsoleMode] = 25;
    EXPECT_EQ(md::SetConsoleMode(fake::kStdIn, 0), 0);
    EXPECT_EQ(md::GetLastError(), 25u);
    md::DWORD mode = 0;
    EXPECT_NE(md::GetConsoleMode(fake::kStdIn, &mode), 0);
    EXPECT_EQ(md::GetLastError(), 25u);
}

// The diagnostic log never breaks the console.
struct LogFailureCase {
    const char* name;
    bool cannotOpen;
    bool cannotWrite;
};

class RawLogFailure : public RawConsole, public ::testing::WithParamInterface<LogFailureCase> {};

TEST_P(RawLogFailure, InitializeAndTerminateGoOn) {
    fake::S().logWritesFail = GetParam().cannotWrite;
    if (GetParam().cannotOpen) fake::S().unopenable.insert(kLog);
    auto console = Initialized();
    EXPECT_EQ(fake::S().modes[fake::kStdIn], 0u);
    EXPECT_EQ(fake::S().cursor.dwSize, 100u);
    EXPECT_EQ(fake::S().attribute, 15);
    console.reset();
    EXPECT_NE(fake::S().output.find(pt::kClosing), std::string::npos);
    EXPECT_EQ(fake::S().modes[fake::kStdIn], 0x1f7u);
    EXPECT_EQ(fake::S().cursor.dwSize, 25u);
    EXPECT_EQ(fake::S().attribute, 7);
    EXPECT_TRUE(fake::S().openFiles.empty());
    EXPECT_TRUE(test::FileLines(kLog).empty());
}

INSTANTIATE_TEST_SUITE_P(Log, RawLogFailure,
                         ::testing::Values(LogFailureCase{"cannot_be_opened", true, false},
                                           LogFailureCase{"cannot_be_written", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawConsole, LinesFromTwoThreadsNeverMix) {
    auto console = Initialized();
    auto writeLines = [&](char ch) {
        for (int i = 0; i < 100; ++i) console->WriteToDiskFile(std::wstring(40, ch));
    };
    std::thread other(writeLines, L'b');
    writeLines(L'a');
    other.join();
    // Each line whole, none lost: a line written into another would leave
    // fewer of one kind.
    const Lines lines = test::FileLines(kLog);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(40, 'a')), 100);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(40, 'b')), 100);
}

// Setting IsDebug true starts the log afresh; the raw variant sets it only
// for a command line that holds /DEBUG.
struct DebugCase {
    const char* name;
    const wchar_t* cmd;
    bool logs;
};

class RawDebugSwitch : public RawConsole, public ::testing::WithParamInterface<DebugCase> {};

TEST_P(RawDebugSwitch, StartsTheLogAfreshOrLeavesIt) {
    fake::S().files[kLog] = "earlier run\r\n";
    auto console = Initialized(GetParam().cmd);
    const Lines log = test::FileLines(kLog);
    if (GetParam().logs) {
        EXPECT_FALSE(log.empty()) << "the log is written";
        EXPECT_EQ(std::count(log.begin(), log.end(), "earlier run"), 0) << "and started afresh";
    } else {
        EXPECT_EQ(log, Lines{"earlier run"}) << "nothing written";
    }
}

INSTANTIATE_TEST_SUITE_P(Cmd, RawDebugSwitch,
                         ::testing::Values(DebugCase{"switch", L"/DEBUG", true},
                                           DebugCase{"lower_case", L"/debug", true},
                                           DebugCase{"longer_word", L"X /DEBUGGING", true},
                                           DebugCase{"none", L"", false},
                                           DebugCase{"no_slash", L"DEBUG", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LogPathCase {
    const char* name;
    const char* modulePath;
    char separator;
    const char* logPath;
};

class RawLogPath : public RawConsole, public ::testing::WithParamInterface<LogPathCase> {};

TEST_P(RawLogPath, LiesBesideTheExecutable) {
    fake::S().modulePath = GetParam().modulePath;
    fake::S().separator = GetParam().separator;
    auto console = Initialized();
    std::vector<std::string> written;
    for (const auto& [name, content] : fake::S().files) written.push_back(name);
    EXPECT_EQ(written, std::vector<std::string>{GetParam().logPath});
    EXPECT_FALSE(test::FileLines(GetParam().logPath).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RawLogPath,
    ::testing::Values(LogPathCase{"posix", "/opt/app/Tobrin", '/', "/opt/app/Console.Log"},
                      LogPathCase{"posix_root", "/Tobrin", '/', "/Console.Log"},
                      LogPathCase{"windows", "C:\\Apps\\Tobrin.exe", '\\', "C:\\Apps\\Console.Log"},
                      LogPathCase{"drive_root", "C:\\Tobrin.exe", '\\', "C:\\Console.Log"}),
    [](const auto& info) { return std::string(info.param.name); });

// WriteToConsole: one console write, then its log line with the trailing line
// ends shown as tokens, from the end backwards.
struct WriteCase {
    const char* name;
    std::string text;
    md::BOOL result;
    std::string logged;
};

class RawWrite : public RawConsole, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(RawWrite, WritesOnceAndLogsTheCount) {
    auto console = Initialized();
    fake::S().results[fake::Op::kWriteConsoleA] = GetParam().result;
    const size_t mark = fake::S().trace.size();
    console->WriteToConsole(test::Wide(GetParam().text));
    EXPECT_EQ(test::TraceFrom(mark),
              (Lines{"WriteConsoleA(7, " + fake::Quoted(GetParam().text) + ")",
                     LogEntry(GetParam().logged)}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RawWrite,
    ::testing::Values(WriteCase{"hello", "Hello\r\n", 1, WriteLine(7, "Hello<CrLf>")},
                      WriteCase{"two_line_ends", "\r\n\r\n", 1, WriteLine(4, "<CrLf><CrLf>")},
                      WriteCase{"lf_cr", "ab\n\r", 1, WriteLine(4, "ab\n<Cr>")},
                      WriteCase{"cr_lf_inside", "a\r\nb", 1, WriteLine(4, "a\r\nb")},
                      WriteCase{"cr_then_cr_lf", "a\r\r\n", 1, WriteLine(4, "a<CrLf><Cr>")},
                      WriteCase{"empty", "", 1, WriteLine(0, "")},
                      WriteCase{"failed_write", "abc", 0, WriteLine(0, "abc")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawConsole, WriteDoesNothingOnceExitNowIsSet) {
    auto console = Initialized();
    console->ExitNow(md::kTrue);
    const int32_t result = Access::Result(*console);
    const size_t mark = fake::S().trace.size();
    console->WriteToConsole(L"abc");
    EXPECT_TRUE(test::TraceFrom(mark).empty());
    EXPECT_EQ(Access::Result(*console), result);
}

// The raw read's polling passes.
struct PassCase {
    const char* name;
    // Sets up the pending records and reads, and what happens between calls.
    std::function<void(clsConsole&)> script;
    Lines trace;
    std::string result;
    modCarryOn::ReadResult last = modCarryOn::ReadResult::kText;  // LastRead afterwards
};

class RawPasses : public RawConsole, public ::testing::WithParamInterface<PassCase> {};

TEST_P(RawPasses, PollUntilAKeyRecord) {
    auto console = Initialized();
    GetParam().script(*console);
    const size_t mark = fake::S().trace.size();
    EXPECT_EQ(test::Narrow(console->ReadFromConsole()), GetParam().result);
    EXPECT_EQ(test::TraceFrom(mark), GetParam().trace);
    EXPECT_EQ(console->LastRead(), GetParam().last);
}

void AfterSleep(std::function<void()> action) {
    fake::S().after[fake::Op::kSleep].push_back(std::move(action));
}
// Runs while the read waits for input with nothing pending.
void AfterWait(std::function<void()> action) {
    fake::S().after[fake::Op::kWaitForSingleObject].push_back(std::move(action));
}
void KeyAndRead(const std::string& bytes) {
    fake::S().pending.push_back(fake::KeyRecord(bytes[0]));
    fake::S().reads.push_back({1, bytes});
}
Lines Read(const std::string& typed, int pending = 1) {
    return {"PeekConsoleInputA(3, " + std::to_string(pending) + ")", "ReadConsoleA(3, 1)",
            LogEntry(logtexts::Piece(1, typed, static_cast<unsigned char>(typed[0]))),
            "WriteConsoleA(7, \"" + typed + "\")", LogEntry(WriteLine(1, typed))};
}
const std::string kCount = "GetNumberOfConsoleInputEvents(3)";
const std::string kSleep = "Sleep(100)";
const std::string kWait = "WaitForSingleObject(3, 100)";

INSTANTIATE_TEST_SUITE_P(
    Passes, RawPasses,
    ::testing::Values(
        // The wait on the input handle ends when input arrives.
        PassCase{"no_records_then_a_key", [](clsConsole&) { AfterWait([] { KeyAndRead("a"); }); },
                 Then({kCount, kWait, kCount}, Read("a")), "a"},
        // A wait that timed out leaves nothing to count: the next pass waits.
        PassCase{"waits_again_until_a_key",
                 [](clsConsole&) {
                     AfterWait([] {});
                     AfterWait([] { KeyAndRead("a"); });
                 },
                 Then({kCount, kWait, kWait, kCount}, Read("a")), "a"},
        // Records that are no keys keep the handle signalled: a plain sleep,
        // not a wait that would end at once.
        PassCase{"other_kinds_stay_pending",
                 [](clsConsole&) {
                     fake::S().pending = {fake::OtherRecord(md::FOCUS_EVENT)};
                     AfterSleep([] { KeyAndRead("b"); });
                 },
                 Then({kCount, "PeekConsoleInputA(3, 1)", kSleep, kCount}, Read("b", 2)), "b"},
        PassCase{"a_key_release_counts",
                 [](clsConsole&) {
                     fake::S().pending = {fake::KeyRecord('x', false)};
                     fake::S().reads.push_back({1, "c"});
                 },
                 Then({kCount}, Read("c")), "c"},
        // Standard input is no console: no key will ever be pending.
        PassCase{"failed_count_query_gives_empty",
                 [](clsConsole&) {
                     fake::S().results[fake::Op::kGetNumberOfConsoleInputEvents] = 0;
                     KeyAndRead("d");
                 },
                 {kCount, LogEntry(logtexts::kCountQueryError)},
                 "",
                 modCarryOn::ReadResult::kEndOfInput},
        PassCase{"resize_and_focus_sleep_too",
                 [](clsConsole&) {
                     fake::S().pending = {fake::OtherRecord(md::WINDOW_BUFFER_SIZE_EVENT),
                                          fake::OtherRecord(md::FOCUS_EVENT)};
                     AfterSleep([] {});
                     AfterSleep([] { KeyAndRead("b"); });
                 },
                 Then({kCount, "PeekConsoleInputA(3, 2)", kSleep, kCount, "PeekConsoleInputA(3, 2)",
                       kSleep, kCount},
                      Read("b", 3)),
                 "b"},
        PassCase{"stop_flag_set_while_waiting",
                 [](clsConsole& console) { AfterWait([&console] { console.ExitNow(md::kTrue); }); },
                 {kCount, kWait},
                 "",
                 modCarryOn::ReadResult::kStopped},
        PassCase{"stop_flag_set_while_sleeping",
                 [](clsConsole& console) {
                     fake::S().pending = {fake::OtherRecord(md::FOCUS_EVENT)};
                     AfterSleep([&console] { console.ExitNow(md::kTrue); });
                 },
                 {kCount, "PeekConsoleInputA(3, 1)", kSleep},
                 "",
                 modCarryOn::ReadResult::kStopped},
        PassCase{"stop_flag_set_before_the_read",
                 [](clsConsole& console) {
                     KeyAndRead("e");
                     fake::S().after[fake::Op::kPeekConsoleInputA].push_back(
                         [&console] { console.ExitNow(md::kTrue); });
                 },
                 {kCount, "PeekConsoleInputA(3, 1)"},
                 "",
                 modCarryOn::ReadResult::kStopped},
        PassCase{"stop_flag_set_before_the_call",
                 [](clsConsole& console) { console.ExitNow(md::kTrue); },
                 {},
                 "",
                 modCarryOn::ReadResult::kStopped},
        PassCase{"zero_characters_read_on",
                 [](clsConsole&) {
                     fake::S().keyWithEachRead = true;
                     fake::S().reads = {{1, ""}, {1, "f"}};
                 },
                 Then({kCount, "PeekConsoleInputA(3, 1)", "ReadConsoleA(3, 1)", kCount}, Read("f")),
                 "f"},
        PassCase{"nul_piece_is_ignored",
                 [](clsConsole&) {
                     fake::S().keyWithEachRead = true;
                     fake::S().reads = {{1, std::string("\0", 1)}, {1, "g"}};
                 },
                 Then({kCount, "PeekConsoleInputA(3, 1)", "ReadConsoleA(3, 1)", kCount}, Read("g")),
                 "g"},
        PassCase{"failed_read_gives_empty",
                 [](clsConsole&) {
                     fake::S().keyWithEachRead = true;
                     fake::S().reads = {{0, "zz"}};
                 },
                 {kCount, "PeekConsoleInputA(3, 1)", "ReadConsoleA(3, 1)",
                  LogEntry(logtexts::kReadError)},
                 "",
                 modCarryOn::ReadResult::kFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// A piece, one character, is mapped and echoed. What follows it in the same
// read is kept for the next calls.
struct MappingCase {
    const char* name;
    std::string bytes;
    std::string result;
    std::string pieceLine;
    const char* echoShown;  // the echo's log text; null: no echo, HandlerRoutine instead
    modCarryOn::ReadResult last = modCarryOn::ReadResult::kText;  // LastRead afterwards
};

class RawMapping : public RawConsole, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(RawMapping, MapsByTheFirstCharacter) {
    auto console = Initialized();
    fake::S().keyWithEachRead = true;
    fake::S().reads = {{1, GetParam().bytes}};
    const size_t mark = fake::S().trace.size();
    EXPECT_EQ(test::Narrow(console->ReadFromConsole()), GetParam().result);
    Lines expected = {LogEntry(GetParam().pieceLine)};
    if (GetParam().echoShown == nullptr) {
        expected.push_back("HandlerRoutine(0)");
    } else {
        expected.push_back("WriteConsoleA(7, " + fake::Quoted(GetParam().result) + ")");
        expected.push_back(
            LogEntry(WriteLine(static_cast<int>(GetParam().result.size()), GetParam().echoShown)));
    }
    EXPECT_EQ(test::TraceOf({"log", "WriteConsoleA", "HandlerRoutine"}, mark), expected);
    EXPECT_EQ(console->LastRead(), GetParam().last);
}

std::string PieceLine(int count, const std::string& shown, int code) {
    return logtexts::Piece(count, shown, code);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, RawMapping,
    ::testing::Values(
        MappingCase{"ctrl_c_calls_the_handler", "\x03", "", PieceLine(1, "\x03", 3), nullptr,
                    modCarryOn::ReadResult::kCtrlC},
        MappingCase{"backspace_comes_alone", "\bxy", "\b \b", PieceLine(1, "\b", 8), "\b \b"},
        MappingCase{"tab_gives_empty", "\tab", "", PieceLine(1, "\t", 9), "",
                    modCarryOn::ReadResult::kTab},
        MappingCase{"percent_is_ordinary", "%1", "%", PieceLine(1, "%", 37), "%"},
        MappingCase{"ampersand_is_ordinary", "&", "&", PieceLine(1, "&", 38), "&"},
        MappingCase{"apostrophe_is_ordinary", "'", "'", PieceLine(1, "'", 39), "'"},
        MappingCase{"parenthesis_is_ordinary", "(x", "(", PieceLine(1, "(", 40), "("},
        MappingCase{"letters", "ab", "a", PieceLine(1, "a", 97), "a"},
        MappingCase{"enter", "\r", "\r", PieceLine(1, "<Cr>", 13), "<Cr>"},
        MappingCase{"cut_at_nul", std::string("a\0bc", 4), "a", PieceLine(1, "a", 97), "a"},
        MappingCase{"code_of_a_high_byte", "\xe9", "\xe9", PieceLine(1, "\xe9", 233), "\xe9"}),
    [](const auto& info) { return std::string(info.param.name); });

// A console is read one byte at a time, however the keys reached it: each
// call polls and reads the bytes of one character (the rest of a longer one
// without a new poll), logs it as read alone and returns its result; the
// keys after the last call's character stay in the console (the fake keeps
// what a read did not take).
struct CutCase {
    const char* name;
    std::vector<std::string> reads;    // how the keys reach the console
    std::vector<std::string> results;  // of successive calls
    Lines trace;                       // polls and reads, piece lines, echoes, handler calls
    bool utf8 = false;
    std::string left;  // what stays in the console after the calls
};

class RawCutting : public RawConsole, public ::testing::WithParamInterface<CutCase> {};

TEST_P(RawCutting, EveryKeyCountsHoweverTheReadsGroupThem) {
    fake::S().utf8 = GetParam().utf8;
    auto console = Initialized();
    fake::S().keyWithEachRead = true;
    for (const std::string& bytes : GetParam().reads) fake::S().reads.push_back({1, bytes});
    const size_t mark = fake::S().trace.size();
    std::vector<std::string> results;
    for (size_t i = 0; i < GetParam().results.size(); ++i) {
        results.push_back(test::Narrow(console->ReadFromConsole()));
    }
    EXPECT_EQ(results, GetParam().results);
    EXPECT_EQ(test::TraceFrom(mark), GetParam().trace);
    std::string left;
    for (const fake::Read& read : fake::S().reads) left += read.bytes;
    EXPECT_EQ(left, GetParam().left);
}

// One character's lines: its piece line, then its echo (or the handler).
Lines Part(const std::string& text) {
    const int code = static_cast<unsigned char>(text[0]);
    const int count = static_cast<int>(text.size());
    if (code == 3) return {LogEntry(PieceLine(1, "\x03", 3)), "HandlerRoutine(0)"};
    const std::string echo = code == 8 ? "\b \b" : code == 9 ? "" : text;
    const std::string shown = code == 13 ? "<Cr>" : text;
    return {LogEntry(PieceLine(count, shown, code)), "WriteConsoleA(7, " + fake::Quoted(echo) + ")",
            LogEntry(WriteLine(static_cast<int>(echo.size()), code == 13 ? "<Cr>" : echo))};
}
// For each character a poll and its reads of one byte, then its lines (a NUL
// gives none).
Lines ReadThen(const std::vector<std::string>& characters) {
    Lines all;
    for (const std::string& character : characters) {
        all = Then(all, {kCount, "PeekConsoleInputA(3, 1)"});
        for (size_t i = 0; i < character.size(); ++i) all.push_back("ReadConsoleA(3, 1)");
        if (character != std::string(1, '\0')) all = Then(all, Part(character));
    }
    return all;
}
// The results of calls that return each character's result (a NUL returns
// none: the call reads on).
std::vector<std::string> Results(const std::vector<std::string>& characters) {
    std::vector<std::string> results;
    for (const std::string& character : characters) {
        const char first = character[0];
        if (first == '\0') continue;
        results.push_back(first == 8 ? "\b \b" : first == 9 || first == 3 ? "" : character);
    }
    return results;
}
// Each character of a text of one-byte characters on its own.
std::vector<std::string> Each(const std::string& text) {
    std::vector<std::string> characters;
    for (const char c : text) characters.emplace_back(1, c);
    return characters;
}
CutCase OneRead(const char* name, const std::string& bytes,
                const std::vector<std::string>& characters) {
    return {name, {bytes}, Results(characters), ReadThen(characters), false, ""};
}
CutCase OneRead(const char* name, const std::string& bytes) {
    return OneRead(name, bytes, Each(bytes));
}
const std::string kRunA(100, 'a');
const std::string kRunB(100, 'b');
const std::string kE = "\xc3\xa9";  // é in UTF-8

INSTANTIATE_TEST_SUITE_P(
    Pieces, RawCutting,
    ::testing::Values(
        // Type-ahead at the yes/no prompt: the answer, then the name.
        OneRead("answer_and_name", "yAnn\r"), OneRead("wrong_answer_then_right", "xy"),
        OneRead("enter_then_more", "\rabc"), OneRead("line_end", "ab\r\n"),
        // Ctrl-@ (NUL) gives no character; what follows it counts.
        OneRead("nul_between_letters", std::string("a\0b", 3)),
        OneRead("backspace_then_letters", "\bhn"), OneRead("ctrl_c_between_letters", "x\x03y"),
        OneRead("tab_inside", "ab\tc"), OneRead("two_backspaces", "\b\b"),
        OneRead("ctrl_c_last", "a\x03"),
        OneRead("paste_with_backspaces_and_tabs", kRunA + "\b\t" + kRunB + "\b"),
        // Dravik's and Tobrin's "Jo", Backspace, "hn", Enter in one read.
        OneRead("name_corrected", "Jo\bhn\r"),
        CutCase{"utf8_character_is_one",
                {"a" + kE + "b"},
                {"a", kE, "b"},
                ReadThen({"a", kE, "b"}),
                true,
                ""},
        CutCase{"utf8_character_cut_by_the_read",
                {"a\xc3",
                 "\xa9"
                 "b"},
                {"a", kE, "b"},
                ReadThen({"a", kE, "b"}),
                true,
                ""},
        // The dialogue's last key read: what was typed after it is the shell's.
        CutCase{"keys_after_the_last_stay",
                {"yAnn\recho hi\r"},
                Results(Each("yAnn\r")),
                ReadThen(Each("yAnn\r")),
                false,
                "echo hi\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stop flag, set while a part is kept, ends the read before the part.
TEST_F(RawConsole, StopFlagComesBeforeAKeptPart) {
    auto console = Initialized();
    fake::S().keyWithEachRead = true;
    fake::S().reads = {{1, "x\by"}};
    EXPECT_EQ(test::Narrow(console->ReadFromConsole()), "x");
    console->ExitNow(md::kTrue);
    const size_t mark = fake::S().trace.size();
    EXPECT_EQ(console->ReadFromConsole(), L"");
    EXPECT_TRUE(test::TraceFrom(mark).empty());
}

}  // namespace
