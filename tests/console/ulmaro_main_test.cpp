// Ulmaro's Main with the stream console class that cannot read, against the
// fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console_test_support.h"
#include "log_texts.h"
#include "modCarryOn.h"
#include "modConsole.h"
#include "program_texts.h"

namespace {

namespace md = modDeclarations;
namespace pt = programtexts;
using test::Lines;
using test::WriteLine;

// The requires-expression only asks whether the call would compile and runs nothing. It has to
// depend on a template parameter: there a missing member makes the concept false, while naming the
// class directly would stop compilation.
template <class T>
concept CanRead = requires(T& console) {
    console.ReadFromConsole();
};
static_assert(!CanRead<clsConsole>, "Ulmaro's console class has no ReadFromConsole");

constexpr const char* kLog = "/opt/app/Ulmaro.Log";

class UlmaroMain : public test::FakeTest {
  protected:
    void SetUp() override {
        test::FakeTest::SetUp();
        // Both variables are global to the process, so an earlier test's console object or stop
        // flag would otherwise carry over into this one.
        modConsole::m_objConsole.store(nullptr);
        modConsole::m_blnCtrlExit.store(md::kFalse);
    }
};

TEST_F(UlmaroMain, WritesTheBannerAndGivesTheConsoleBack) {
    fake::S().files[kLog] = "earlier run\r\n";
    modConsole::Main();
    EXPECT_EQ(fake::S().output, "{15}" + pt::kUlmaroBanner + "\r\n\r\n{7}");
    // The log started afresh, with the banner's two writes at its end.
    const Lines log = test::FileLines(kLog);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "earlier run"), 0);
    EXPECT_EQ(Lines(log.end() - 2, log.end()),
              (Lines{WriteLine(7, pt::kUlmaroBanner), WriteLine(4, "<CrLf><CrLf>")}));
    EXPECT_EQ(fake::S().modes[fake::kStdIn], 0x1f7u);
    EXPECT_EQ(fake::S().title, "Terminal");
}

TEST_F(UlmaroMain, WritesTheBannerIntoTheOutputFile) {
    fake::S().commandTail = "> out.txt";
    fake::S().files["OUT.TXT"] = "an older and longer content";
    modConsole::Main();
    EXPECT_EQ(fake::S().files["OUT.TXT"], pt::kUlmaroBanner + "\r\n\r\n");
    EXPECT_EQ(fake::S().output, "");
    EXPECT_EQ(test::FileLines(kLog).at(0), logtexts::Handles("3", "20"));
}

TEST_F(UlmaroMain, ALogThatCannotBeWrittenChangesNothingElse) {
    fake::S().unopenable.insert(kLog);
    modConsole::Main();
    EXPECT_EQ(fake::S().output, "{15}" + pt::kUlmaroBanner + "\r\n\r\n{7}");
    EXPECT_EQ(fake::S().cursor.bVisible, -1);
    EXPECT_FALSE(fake::S().files.contains(kLog));
}

}  // namespace
