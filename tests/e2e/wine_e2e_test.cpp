// The Windows builds: each dialogue run under Wine in a pseudo-terminal and
// then natively, with the same screen and log expected from both; and the
// converted executables' PE headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>

#include "dialogues.h"
#include "log_texts.h"
#include "wine_command.h"

namespace e2e {
namespace {

// Wine starts its service processes at the first run in a fresh wineserver,
// and they keep that run's terminal open. A first run with no terminal makes
// them start here.
class WineServices : public testing::Environment {
  public:
    void SetUp() override {
        ASSERT_NE(std::getenv("WINEPREFIX"), nullptr) << "run the Wine tests through ctest";
        ASSERT_EQ(std::system((WineCommand() + " cmd /c exit </dev/null >/dev/null 2>&1").c_str()),
                  0);
    }
};
const auto* const kWineServices = testing::AddGlobalTestEnvironment(new WineServices);

// A case of a program's table that is marked for the Windows build.
struct WineCase {
    std::string program;
    Dialogue dialogue;
    friend void PrintTo(const WineCase& wineCase, std::ostream* os) {
        *os << wineCase.program << wineCase.dialogue.name;
    }
};

std::vector<WineCase> WineCases() {
    std::vector<WineCase> cases;
    auto add = [&](const std::string& program, const std::vector<Dialogue>& dialogues) {
        for (const Dialogue& dialogue : dialogues)
            if (dialogue.underWine) cases.push_back({program, dialogue});
    };
    add("Tobrin", TobrinDialogues());
    add("Dravik", DravikDialogues());
    add("Ulmaro", UlmaroDialogues());
    return cases;
}

class BothBuilds : public testing::TestWithParam<WineCase> {};

TEST_P(BothBuilds, SameDialogueGivesTheSameScreenAndLog) {
    const WineCase& wineCase = GetParam();
    std::string log = LogName(wineCase.program);
    auto windows = RunAndCheck(Build::kWindows, wineCase.program, wineCase.dialogue);
    auto native = RunAndCheck(Build::kNative, wineCase.program, wineCase.dialogue);
    EXPECT_EQ(windows->LogLines(log), native->LogLines(log))
        << "the logs differ in more than the handle numbers";
}

INSTANTIATE_TEST_SUITE_P(Cases, BothBuilds, testing::ValuesIn(WineCases()),
                         [](const testing::TestParamInfo<WineCase>& info) {
                             return info.param.program + info.param.dialogue.name;
                         });

// The routine's pair, once, at the end of the log, and no read after it.
// Wine's console shows a text before the write of it returns, and a Ctrl-C
// sent on sight of it can arrive while the write, or the step of Main after
// it, is still under way: the log line of that one step may then come after
// the pair's first line.
testing::AssertionResult EndsWithTheCtrlCPair(const std::vector<std::string>& log) {
    auto stop = std::find(log.begin(), log.end(), kStopLine);
    std::vector<std::string> after;
    if (stop != log.end()) after.assign(std::next(stop), log.end());
    auto exitLine = std::find(after.begin(), after.end(), kExitCtrlC);
    bool whole = exitLine != after.end() && after.size() <= 2;
    if (whole) after.erase(exitLine);
    for (const std::string& line : after) {
        if (line.starts_with(logtexts::kPieceStart) || line.starts_with(logtexts::kCountStart) ||
            line == kStopLine || line == kExitCtrlC)
            whole = false;
    }
    if (!whole) {
        return testing::AssertionFailure()
               << "the log does not end with the routine's pair: " << testing::PrintToString(log);
    }
    return testing::AssertionSuccess();
}

// Ctrl-C at a prompt, run after run. The program's control-handler routine
// may drop the last reference to the console object, so that restoring the
// console runs on the routine's thread: the process must not end before it
// has finished. Each run must give back modes, cursor, colours and title.
struct CtrlCCase {
    const char* name;
    std::vector<Step> steps;
    friend void PrintTo(const CtrlCCase& testCase, std::ostream* os) { *os << testCase.name; }
};

class WineCtrlC : public testing::TestWithParam<CtrlCCase> {};

TEST_P(WineCtrlC, GivesTheConsoleBackEveryTime) {
    for (int attempt = 1; attempt <= 20; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt));
        ProgramRun run(Build::kWindows, "Tobrin");
        run.Start({"/DEBUG"});
        PtySession& session = run.Session();
        ASSERT_TRUE(RunDialogue(session, kYesNoPrompt, GetParam().steps));
        ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
        std::vector<std::string> log = run.LogLines("Console.Log");
        EXPECT_TRUE(EndsWithTheCtrlCPair(log));
        ExpectTerminalGivenBack(session, Build::kWindows);
        EXPECT_TRUE(session.Cursor().visible) << "the cursor is left hidden";
        // The title comes back last, after colours and cursor: Wine's console
        // sends it at once, and then only the default colours (SGR 0). That
        // reset may be missing when Wine's console ends before its next
        // write, so the title shows that the restore ran to its end. After
        // it, the line end that gives the shell a line of its own.
        std::string raw = session.RawOutput();
        const std::string reset = "\x1b[m";
        if (raw.ends_with(reset)) raw.resize(raw.size() - reset.size());
        EXPECT_TRUE(raw.ends_with("\n")) << "no line end after the prompt\n" << session.Dump();
        while (raw.ends_with('\n') || raw.ends_with('\r')) raw.pop_back();
        EXPECT_TRUE(raw.ends_with("\x1b]0;\x07")) << "the restore did not reach the title\n"
                                                  << session.Dump();
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, WineCtrlC,
    testing::Values(CtrlCCase{"AtYesNo", {Press("\x03")}},
                    CtrlCCase{"AtName", {Press("y", kNamePrompt), Press("\x03")}}),
    [](const testing::TestParamInfo<CtrlCCase>& info) { return info.param.name; });

// A control event ends a read that has begun. Wine's console delivers Ctrl-C
// as an event: Dravik's ReadFile waits at its prompt, and Tobrin's
// ReadConsoleA waits after Left, a key that gives no character. Each run must
// end without another key, echo nothing more, log the routine's pair last and
// no failed read, and give the console back.
struct EventCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string prompt;
    std::vector<Step> steps;
    std::string lastRow;  // the screen's last row
    friend void PrintTo(const EventCase& testCase, std::ostream* os) { *os << testCase.name; }
};

class WineEventDuringRead : public testing::TestWithParam<EventCase> {};

TEST_P(WineEventDuringRead, EndsTheReadWithoutAnotherKey) {
    const EventCase& testCase = GetParam();
    ProgramRun run(Build::kWindows, testCase.program);
    run.Start(testCase.args);
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, testCase.prompt, testCase.steps));
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    std::vector<std::string> log = run.LogLines(LogName(testCase.program));
    EXPECT_TRUE(EndsWithTheCtrlCPair(log));
    EXPECT_EQ(std::count(log.begin(), log.end(), logtexts::kReadError), 0);
    std::vector<std::string> screen = session.ScreenText();
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), testCase.lastRow) << session.Dump();
    ExpectTerminalGivenBack(session, Build::kWindows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WineEventDuringRead,
    testing::Values(
        EventCase{
            "DravikAtItsPrompt", "Dravik", {}, kNamePrompt, {Press("\x03")}, Shown(kNamePrompt)},
        EventCase{"DravikAfterTwoKeys",
                  "Dravik",
                  {},
                  kNamePrompt,
                  {TypeKeys("ab"), Press("\x03")},
                  kNamePrompt + "ab"},
        EventCase{"TobrinAfterLeftAtYesNo",
                  "Tobrin",
                  {"/DEBUG"},
                  kYesNoPrompt,
                  {Press("\x1b[D"), Press("\x03")},
                  Shown(kYesNoPrompt)},
        EventCase{"TobrinAfterLeftAtName",
                  "Tobrin",
                  {"/DEBUG"},
                  kYesNoPrompt,
                  {Press("y", kNamePrompt), TypeKeys("Jo"), Press("\x1b[D"), Press("\x03")},
                  kNamePrompt + "Jo"}),
    [](const testing::TestParamInfo<EventCase>& info) { return info.param.name; });

// A shell's prompt after Ctrl-C ended the dialogue in the middle of a line
// starts on a line of its own, as after the native build.
TEST(WineInAShell, ShellPromptStartsOnALineOfItsOwnAfterCtrlC) {
    ProgramRun run(Build::kWindows, "Tobrin");
    run.StartInShell("trap : INT QUIT; \"${WINE_COMMAND:-wine}\" \"$0\"; printf 'user@host$ '");
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, kYesNoPrompt,
                            {Press("y", kNamePrompt), TypeKeys("Bob"), Press("\x03")}));
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    std::vector<std::string> screen = session.ScreenText();
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ(screen.back(), "user@host$") << session.Dump();
    EXPECT_EQ(screen.at(screen.size() - 2), kNamePrompt + "Bob") << session.Dump();
}

// Keys typed faster than the program polls: DEL right after letters still
// takes one letter back, and the letters after it count.
TEST(WineFastTyping, BackspaceRightAfterLettersCounts) {
    ProgramRun run(Build::kWindows, "Tobrin");
    run.Start({"/DEBUG"});
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, kYesNoPrompt,
                            {Press("y", kNamePrompt), TypeKeys("Jo"),
                             Press("\x7fhn", kNamePrompt + "Jhn"), Press("\r")}));
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.ScreenText(), TobrinTypical("Jhn").screen);
    std::vector<std::string> log = run.LogLines("Console.Log");
    EXPECT_NE(std::find(log.begin(), log.end(), Wrote("Jo\b \bhn" + kSentence, 38)), log.end())
        << testing::PrintToString(log);
    ExpectTerminalGivenBack(session, Build::kWindows);
}

// PE offsets from the start of the NT headers (e_lfanew): the optional
// header begins after the 4-byte signature and the 20-byte file header.
constexpr size_t kNewHeaderField = 0x3c;
constexpr size_t kCheckSumAt = 24 + 64;
constexpr size_t kSubsystemAt = 24 + 68;

uint32_t Little(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// The PE image checksum: the file's 16-bit words added with their carries
// folded back, the CheckSum field itself left out, then the file's length.
uint32_t PeCheckSum(const std::string& bytes, size_t checkSumAt) {
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        if (i >= checkSumAt && i < checkSumAt + 4) continue;
        uint32_t word = static_cast<unsigned char>(bytes[i]);
        if (i + 1 < bytes.size()) word |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        sum += word;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint32_t>(sum + bytes.size());
}

// A field of `objdump -p`, as the hex number it prints.
uint32_t ObjdumpField(const std::string& dump, const std::string& field) {
    std::smatch match;
    if (!std::regex_search(dump, match, std::regex("\n" + field + "\\s+([0-9a-fA-F]+)")))
        return UINT32_MAX;
    return static_cast<uint32_t>(std::stoul(match[1], nullptr, 16));
}

// Whether the executable is a PE32+ (64-bit) one: the optional header's magic.
bool IsPe32Plus(const std::string& bytes) {
    if (bytes.size() < kNewHeaderField + 4) return false;
    const size_t nt = Little(bytes, kNewHeaderField, 4);
    return bytes.size() >= nt + 26 && Little(bytes, nt + 24, 2) == 0x20b;
}

// The i686 objdump reads PE32 files only; the x86_64 one reads the 64-bit
// build's.
std::string Objdump(const std::string& path) {
    std::string dump;
    const char* objdump = IsPe32Plus(ReadFile(path)) ? MINGW64_OBJDUMP : MINGW_OBJDUMP;
    FILE* pipe = popen((std::string(objdump) + " -p '" + path + "'").c_str(), "r");
    if (!pipe) return dump;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) dump.append(buffer, n);
    pclose(pipe);
    return dump;
}

class WindowsExecutable : public testing::TestWithParam<const char*> {};

// Converted to the console subsystem, with the CheckSum the linker wrote for
// the windowed file left as it was.
TEST_P(WindowsExecutable, IsAConsoleProgramWithTheLinkersCheckSum) {
    std::string path = BinDir(Build::kWindows) + "/" + GetParam() + ".exe";
    std::string dump = Objdump(path);
    EXPECT_EQ(ObjdumpField(dump, "Subsystem"), 3u) << dump;
    std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), kNewHeaderField + 4);
    size_t nt = Little(bytes, kNewHeaderField, 4);
    ASSERT_EQ(Little(bytes, nt + kSubsystemAt, 2), 3u);
    std::string asLinked = bytes;
    asLinked[nt + kSubsystemAt] = 2;  // the windowed subsystem
    uint32_t checkSum = ObjdumpField(dump, "CheckSum");
    EXPECT_EQ(checkSum, PeCheckSum(asLinked, nt + kCheckSumAt));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", checkSum);
    RecordProperty("CheckSum", hex);
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowsExecutable, testing::Values("Tobrin", "Dravik", "Ulmaro"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Real handles keep their meaning through the console class's 32-bit handle
// values, in the 32-bit build and under the 64-bit loader, where a kernel
// handle is pointer-sized: the console, standard input from a "<" file, a
// log file written and read back, a standard handle set, a failed open and
// the thread's pseudo-handle (the helper program's checks).
TEST(WineHandles, SurviveTheConsoleClassesHandleValues) {
    ProgramRun run(Build::kWindows, "handle_round_trip");
    run.StartInShell("printf 'typed text' >in.txt; \"${WINE_COMMAND:-wine}\" \"$0\" <in.txt");
    PtySession& session = run.Session();
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    const char* const bits =
        IsPe32Plus(ReadFile(BinDir(Build::kWindows) + "/handle_round_trip.exe")) ? "64" : "32";
    EXPECT_EQ(session.ScreenText(),
              (std::vector<std::string>{
                  "ok console", "ok redirected input", "ok log file", "ok standard handle set",
                  "ok failed open", "ok pseudo-handle", std::string("pointer ") + bits + " bits"}))
        << session.Dump();
}

// A routine called through CallCtrlHandler in the Windows build waits for
// the routine of another call in progress (the helper program's check).
TEST(WineRoutines, CallCtrlHandlerTakesTheRoutinesTurn) {
    ProgramRun run(Build::kWindows, "routine_turn");
    run.StartInShell("\"${WINE_COMMAND:-wine}\" \"$0\"");
    PtySession& session = run.Session();
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.ScreenText(),
              (std::vector<std::string>{"ok second call waits for the first"}))
        << session.Dump();
}

}  // namespace
}  // namespace e2e
