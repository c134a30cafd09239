// Ulmaro, native, in a pseudo-terminal: the banner, its log, the redirections
// and a log that cannot be written; the terminal given back after each run.
#include <gtest/gtest.h>

#include <map>

#include "dialogues.h"
#include "escape_scan.h"

namespace e2e {
namespace {

class Ulmaro : public testing::TestWithParam<Dialogue> {};

TEST_P(Ulmaro, WritesItsBannerAndGivesTheTerminalBack) {
    const Dialogue& dialogue = GetParam();
    auto run = RunAndCheck(Build::kNative, "Ulmaro", dialogue);
    PtySession& session = run->Session();
    if (!dialogue.outcome.screen.empty()) {
        EXPECT_EQ(session.Cursor().row, 2) << "the banner line and one empty line";
    }
    // Ulmaro never sets a title, so putting the first one back sends nothing.
    EXPECT_TRUE(OscNumbers(session.RawOutput()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Ulmaro, testing::ValuesIn(UlmaroDialogues()),
                         [](const testing::TestParamInfo<Dialogue>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace e2e
