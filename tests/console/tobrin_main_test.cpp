// Tobrin's Main and HandlerRoutine with the raw console class, against the
// fake platform: the dialogue as the console shows it, and the control
// handler on a thread of its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console_test_support.h"
#include "log_texts.h"
#include "modCarryOn.h"
#include "modConsole.h"
#include "program_texts.h"

namespace {

namespace md = modDeclarations;
namespace pt = programtexts;
using test::Lines;
using test::LogEntry;
using test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by argument lookup

class TobrinMain : public test::FakeTest {
  protected:
    void SetUp() override {
        test::FakeTest::SetUp();
        modConsole::m_objConsole.store(nullptr);
        modConsole::m_blnCtrlExit.store(md::kFalse);
        fake::S().keyWithEachRead = true;
    }
    static void Keys(const Lines& pieces) {
        for (const std::string& piece : pieces) fake::S().reads.push_back({1, piece});
    }
};

// What the console shows; {n} is an attribute set.
const std::string kYesNoPrompt = "{14}\r\n\r\n" + pt::kYesNoPrompt + "{15}";
const std::string kStart = "{15}{12}\r\n" + pt::kBanner + kYesNoPrompt;
const std::string kYes = "\r\n" + pt::kSelectedYes + "\r\n";
const std::string kNo = "\r\n" + pt::kSelectedNo + "\r\n";
const std::string kNamePrompt = "{14}\r\n\r\n" + pt::kNamePrompt + "{15}";
const std::string kSentence = pt::kSentence;
const std::string kClosing = "\r\n\r\n" + pt::kClosing + "\r\n";
const std::string kRestored = "{7}";

struct DialogueCase {
    const char* name;
    Lines pieces;
    std::string output;
    std::string left = "";  // the keys still in the console at the end
};

class TobrinDialogue : public TobrinMain, public ::testing::WithParamInterface<DialogueCase> {};

TEST_P(TobrinDialogue, ShowsOnTheConsole) {
    Keys(GetParam().pieces);
    modConsole::Main();
    EXPECT_EQ(fake::S().output, GetParam().output);
    std::string left;
    for (const fake::Read& read : fake::S().reads) left += read.bytes;
    EXPECT_EQ(left, GetParam().left);
    EXPECT_EQ(modConsole::m_objConsole.load(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TobrinDialogue,
    ::testing::Values(DialogueCase{"typical",
                                   {"y", "J", "o", " ", "D", "\r"},
                                   kStart + "y" + kYes + kNamePrompt + "Jo D\r\r\nJo D" +
                                       kSentence + kClosing + kRestored},
                      DialogueCase{"complaint_then_no",
                                   {"x", "n", "\r"},
                                   kStart + "x\r\n" + pt::kComplaint + std::string(20, ' ') +
                                       "ASCI: 88\r\n" + kYesNoPrompt + "n" + kNo + kNamePrompt +
                                       "\r\r\n" + kSentence + kClosing + kRestored},
                      DialogueCase{"percent_is_an_answer",
                                   {"%", "\x03"},
                                   kStart + "%\r\n" + pt::kComplaint + std::string(20, ' ') +
                                       "ASCI: 37\r\n" + kYesNoPrompt + kRestored},
                      DialogueCase{"last_letter_and_enter_in_one_piece",
                                   {"y", "B", "ob\r"},
                                   kStart + "y" + kYes + kNamePrompt + "Bob\r\r\nBob" + kSentence +
                                       kClosing + kRestored},
                      // Each key of a read counts as typed alone: the spaces
                      // before Enter join the name.
                      DialogueCase{"spaces_before_enter_join_the_name",
                                   {"y", "Al", "  \r"},
                                   kStart + "y" + kYes + kNamePrompt + "Al  \r\r\nAl  " +
                                       kSentence + kClosing + kRestored},
                      // Enter ends the name; what follows it is never read
                      // and stays in the console.
                      DialogueCase{"keys_after_enter_stay_unread",
                                   {"y", "ab\rcd"},
                                   kStart + "y" + kYes + kNamePrompt + "ab\r\r\nab" + kSentence +
                                       kClosing + kRestored,
                                   "cd"},
                      // Type-ahead at the question: the answer's first key,
                      // then the name.
                      DialogueCase{"answer_and_name_in_one_read",
                                   {"yAnn Smith\r"},
                                   kStart + "y" + kYes + kNamePrompt + "Ann Smith\r\r\nAnn Smith" +
                                       kSentence + kClosing + kRestored},
                      DialogueCase{"wrong_answer_then_right_in_one_read",
                                   {"xy", "\r"},
                                   kStart + "x\r\n" + pt::kComplaint + std::string(20, ' ') +
                                       "ASCI: 88\r\n" + kYesNoPrompt + "y" + kYes + kNamePrompt +
                                       "\r\r\n" + kSentence + kClosing + kRestored},
                      DialogueCase{"apostrophe_joins_the_name",
                                   {"y", "O", "'", "B", "\r"},
                                   kStart + "y" + kYes + kNamePrompt + "O'B\r\r\nO'B" + kSentence +
                                       kClosing + kRestored},
                      DialogueCase{"backspace_joins_the_name",
                                   {"y", "a", "\b", "b", "\r"},
                                   kStart + "y" + kYes + kNamePrompt + "a\b \bb\r\r\na\b \bb" +
                                       kSentence + kClosing + kRestored},
                      DialogueCase{"enter_as_the_first_key",
                                   {"y", "\r"},
                                   kStart + "y" + kYes + kNamePrompt + "\r\r\n" + kSentence +
                                       kClosing + kRestored},
                      DialogueCase{"tab_ends_the_dialogue",
                                   {"y", "A", "\t"},
                                   kStart + "y" + kYes + kNamePrompt + "A" + kClosing + kRestored},
                      DialogueCase{"ctrl_c_at_the_question", {"\x03"}, kStart + kRestored},
                      DialogueCase{"ctrl_c_in_the_name",
                                   {"Y", "a", "\x03"},
                                   kStart + "Y" + kYes + kNamePrompt + "a" + kRestored},
                      // "a", Ctrl-@, "b": the NUL gives no character.
                      DialogueCase{"nul_between_letters_in_one_read",
                                   {"y", std::string("a\0b\r", 4)},
                                   kStart + "y" + kYes + kNamePrompt + "ab\r\r\nab" + kSentence +
                                       kClosing + kRestored}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TobrinMain, LogsWithTheDebugSwitchInAnyCase) {
    fake::S().commandTail = "/debug";
    Keys({"\x03"});
    modConsole::Main();
    const Lines log = test::FileLines("/opt/app/Console.Log");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(Lines(log.end() - 3, log.end()),
              (Lines{logtexts::Piece(1, "\x03", 3), logtexts::kStopLine, logtexts::kExitCtrlC}));
}

TEST_F(TobrinMain, KeepsNoLogWithoutTheSwitch) {
    Keys({"\x03"});
    modConsole::Main();
    EXPECT_FALSE(fake::S().files.contains("/opt/app/Console.Log"));
}

// Ctrl-Break while the name is awaited: the handler runs on a thread of its
// own, the read ends on its next pass, and the object goes when the read
// returns, on the main thread, with no closing text.
TEST_F(TobrinMain, CtrlBreakWhileWaitingEndsTheRun) {
    fake::S().commandTail = "/DEBUG";
    Keys({"y"});
    size_t mark = 0;
    fake::S().after[fake::Op::kWaitForSingleObject].push_back([&] {
        mark = fake::S().trace.size() - 1;
        std::thread([] { modConsole::HandlerRoutine(md::CTRL_BREAK_EVENT); }).join();
    });
    modConsole::Main();
    EXPECT_EQ(test::TraceFrom(mark),
              (Lines{"WaitForSingleObject(3, 100)", "[thread] " + LogEntry(logtexts::kStopLine),
                     "[thread] " + LogEntry(logtexts::kExitCtrlBreak), "SetConsoleMode(3, 503)",
                     "SetConsoleMode(7, 3)", "SetConsoleCursorInfo(7, 25, -1)",
                     "SetConsoleTextAttribute(7, 7)", "SetConsoleTitleA(\"Terminal\")",
                     "CloseHandle(3)", "CloseHandle(7)"}));
    EXPECT_EQ(fake::S().output.find(pt::kClosing), std::string::npos);
    EXPECT_EQ(modConsole::m_blnCtrlExit.load(), md::kTrue);
}

// A control event while no call is in progress: the handler drops the last
// reference, so the console is restored on its thread. A second event finds
// no object and only keeps the stop flag set.
TEST_F(TobrinMain, HandlerWithNoCallInProgressRestoresOnItsThread) {
    fake::S().commandTail = "/DEBUG";
    modCarryOn::Create();
    modCarryOn::Initialize();
    const size_t mark = fake::S().trace.size();
    md::BOOL result = 0;
    std::thread([&] { result = modConsole::HandlerRoutine(md::CTRL_CLOSE_EVENT); }).join();
    EXPECT_NE(result, 0);
    EXPECT_EQ(
        test::TraceFrom(mark),
        (Lines{"[thread] " + LogEntry(logtexts::kStopLine),
               "[thread] " + LogEntry(logtexts::kExitOther), "[thread] SetConsoleMode(3, 503)",
               "[thread] SetConsoleMode(7, 3)", "[thread] SetConsoleCursorInfo(7, 25, -1)",
               "[thread] SetConsoleTextAttribute(7, 7)", "[thread] SetConsoleTitleA(\"Terminal\")",
               "[thread] CloseHandle(3)", "[thread] CloseHandle(7)"}));

    const size_t second = fake::S().trace.size();
    std::thread([&] { result = modConsole::HandlerRoutine(md::CTRL_BREAK_EVENT); }).join();
    EXPECT_NE(result, 0);
    EXPECT_EQ(fake::S().trace.size(), second);
    EXPECT_EQ(modConsole::m_blnCtrlExit.load(), md::kTrue);
}

}  // namespace
