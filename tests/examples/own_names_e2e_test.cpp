// OwnNames, a consumer whose own namespaces backend and letter_case have the
// names the library's internals once had: its own functions give its own
// results, and the library's start and file lookup still run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_run.h"
#include "log_texts.h"

namespace e2e {
namespace {

TEST(OwnNames, NeitherReplaceNorClashWithTheLibrarys) {
    ProgramRun run(Build::kNative, "OwnNames");
    // The command line is upper-cased: only the library's letter-case rule
    // finds name.txt for NAME.TXT.
    WriteFile(run.Dir() / "name.txt", "Ann");
    run.Start({"<", "name.txt"});
    PtySession& session = run.Session();
    EXPECT_TRUE(session.WaitForText("Read: Ann", 0)) << session.Dump();
    EXPECT_TRUE(session.WaitForText("Own: started own differ")) << session.Dump();
    ASSERT_TRUE(session.WaitForText("Waiting for Ctrl-Break")) << session.Dump();
    // The library's start turns SIGQUIT into a control event for the handler.
    session.Send("\x1c");
    ASSERT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    const std::vector<std::string> log = run.LogLines("OwnNames.Log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), logtexts::kExitCtrlBreak);
    ExpectTerminalGivenBack(session, Build::kNative);
}

}  // namespace
}  // namespace e2e
