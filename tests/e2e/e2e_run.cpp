/*
 * Starts a copied program in a pseudo-terminal, plays a scripted dialogue against it and compares
 * what it leaves behind with the expected outcome. RunAndCheck drives this: it prepares the run's
 * folder, starts the program, lets RunDialogue send the steps, waits for the exit, then compares
 * screen, colours, log, files and terminal state. The steps are paced by the text before the
 * cursor, so input follows what the program has shown and needs no fixed delays. The small
 * builders at the end make expected log lines in the form in which the real log is read back.
 */
#include "e2e_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "escape_scan.h"
#include "log_texts.h"
#include "win_attributes.h"
#include "wine_command.h"

namespace e2e {

// A variable that is set but empty counts as unset. Only the native build then has a compiled-in
// folder to fall back on; the Windows build throws.
std::string BinDir(Build build) {
    const char* dir = std::getenv(build == Build::kNative ? "NATIVE_BIN_DIR" : "WIN32_BIN_DIR");
    if (dir && *dir) return dir;
    if (build == Build::kNative) return E2E_NATIVE_BIN_DIR;
    throw std::runtime_error("WIN32_BIN_DIR is not set: run the Wine tests through ctest");
}

// The program runs as a copy inside the run's own folder, which is also its working directory, so
// relative file names in a case refer to that folder.
ProgramRun::ProgramRun(Build build, const std::string& program) : build_(build) {
    std::string file = program + (build == Build::kWindows ? ".exe" : "");
    exe_ = CopyExecutable(BinDir(build) + "/" + file, dir_);
}

// Call this before Start, which reads readOnly_ to drop privileges: root would ignore the mode
// bits and could still write.
void ProgramRun::MakeFolderReadOnly() {
    chmod(dir_.Path().c_str(), 0555);
    readOnly_ = true;
}

void ProgramRun::Start(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
    SpawnOptions options;
    options.env = env;
    if (build_ == Build::kWindows) {
        // Without a prefix Wine would make one in the home folder.
        const char* prefix = std::getenv("WINEPREFIX");
        if (!prefix || !*prefix)
            throw std::runtime_error("WINEPREFIX is not set: run the Wine tests through ctest");
        options.argv = {WineCommand()};
    }
    // The order matters: under Wine the command comes first, then the executable, then the case's
    // arguments.
    options.argv.push_back(exe_);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.dir = dir_.Path();
    options.unprivileged = readOnly_;
    options.controllingTerminal = controllingTerminal_;
    session_ = std::make_unique<PtySession>(options);
}

void ProgramRun::StartInShell(const std::string& line) {
    if (build_ == Build::kWindows) {
        const char* prefix = std::getenv("WINEPREFIX");
        if (!prefix || !*prefix)
            throw std::runtime_error("WINEPREFIX is not set: run the Wine tests through ctest");
    }
    SpawnOptions options;
    // The operand after the command string becomes $0, so the line can name the program as "$0"
    // without quoting its path into the text.
    options.argv = {"/bin/sh", "-c", line, exe_};
    options.dir = dir_.Path();
    session_ = std::make_unique<PtySession>(options);
}

std::vector<std::string> ProgramRun::LogLines(const std::string& name) const {
    return MaskHandles(SplitCrLf(ReadFile(dir_ / name)));
}

Step TypeKeys(std::string keys) {
    Step step;
    step.kind = Step::Kind::kTypeKeys;
    step.bytes = std::move(keys);
    return step;
}

Step Press(std::string bytes, std::string prompt) {
    Step step;
    step.bytes = std::move(bytes);
    step.prompt = std::move(prompt);
    return step;
}

Step ResizeTo(int rows, int cols) {
    Step step;
    step.kind = Step::Kind::kResize;
    step.rows = rows;
    step.cols = cols;
    return step;
}

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

testing::AssertionResult TypeOneByOne(PtySession& session, const std::string& keys) {
    for (char key : keys) {
        auto echoed = SendAndWaitForEcho(session, std::string(1, key));
        if (!echoed) return echoed;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult PressAndWait(PtySession& session, const Step& step) {
    // Taken before sending, because the awaited prompt may already stand before the cursor. After
    // "x" at Tobrin's yes/no prompt the same prompt is awaited again: it moves from row 3 to row
    // 7, and without the movement test the wait would succeed on the old one.
    CursorState before = session.Cursor();
    // A Ctrl-C comes to a program that waits for it (see WaitUntilAtRest).
    if (step.bytes.find('\x03') != std::string::npos) {
        if (auto rest = session.WaitUntilAtRest(); !rest) return rest;
    }
    session.Send(step.bytes);
    if (step.prompt.empty()) return testing::AssertionSuccess();
    return session.WaitUntil(
        [&] {
            CursorState now = session.Cursor();
            bool moved = now.row != before.row || now.col != before.col;
            return moved && EndsWith(session.TextBeforeCursor(), step.prompt);
        },
        "the prompt \"" + step.prompt + "\" before the cursor");
}

}  // namespace

// Builds the expected text from what stands before the cursor now, so this must happen before the
// send. A 0x7f removes the last character: with "Jox" before the cursor, sending it waits for
// "Jo".
testing::AssertionResult SendAndWaitForEcho(PtySession& session, const std::string& bytes) {
    std::string expected = session.TextBeforeCursor();
    for (char key : bytes) {
        if (key != 0x7f) {
            expected += key;
        } else if (!expected.empty()) {
            expected.pop_back();
        }
    }
    session.Send(bytes);
    return session.WaitUntil([&] { return session.TextBeforeCursor() == expected; },
                             "the echo \"" + expected + "\" before the cursor");
}

testing::AssertionResult RunDialogue(PtySession& session, const std::string& prompt,
                                     const std::vector<Step>& steps) {
    if (!prompt.empty()) {
        auto wait = session.WaitUntil([&] { return EndsWith(session.TextBeforeCursor(), prompt); },
                                      "the first prompt \"" + prompt + "\" before the cursor");
        if (!wait) return wait;
    }
    // Without steps nothing is typed, as when input comes from a file, so raw mode is not waited
    // for.
    if (steps.empty()) return testing::AssertionSuccess();
    // Until raw mode is on, the terminal itself would echo keys, hold them back until Enter and
    // turn Ctrl-C into a signal.
    if (auto raw = session.WaitForRawMode(); !raw) return raw;
    for (const Step& step : steps) {
        // Starts as success because a resize reports no result of its own.
        testing::AssertionResult done = testing::AssertionSuccess();
        if (step.kind == Step::Kind::kTypeKeys) done = TypeOneByOne(session, step.bytes);
        if (step.kind == Step::Kind::kPress) done = PressAndWait(session, step);
        if (step.kind == Step::Kind::kResize) session.Resize(step.rows, step.cols);
        if (!done) return done;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult HasColours(const PtySession& session, const Span& span) {
    Colour expected = AnsiForegroundOf(span.attribute);
    for (int i = 0; i < span.length; ++i) {
        int col = span.col + i;
        Colour seen = session.Foreground(span.row, col);
        if (seen != expected)
            return testing::AssertionFailure()
                   << "row " << span.row << " column " << col << ": foreground "
                   << (seen ? std::to_string(*seen) : "default") << ", expected " << *expected
                   << " (attribute " << span.attribute << ")\n"
                   << session.Dump();
    }
    return testing::AssertionSuccess();
}

// Call it after the program has exited, since it compares the final terminal settings with those
// from before the start. OSC 0 and 2 set the window title; other numbers fail the check. Cursor,
// colours and title are checked for the native build only.
void ExpectTerminalGivenBack(const PtySession& session, Build build) {
    std::string raw = session.RawOutput();
    EXPECT_EQ(session.Termios(), session.TermiosBefore()) << "termios, as stty -g shows it";
    EXPECT_TRUE(EndsInGroundState(raw)) << "an escape sequence is left unfinished\n"
                                        << session.Dump();
    for (int osc : OscNumbers(raw)) EXPECT_TRUE(osc == 0 || osc == 2) << "OSC " << osc << " sent";
    if (build == Build::kWindows) return;
    EXPECT_TRUE(session.Cursor().visible) << "the cursor is left hidden";
    EXPECT_TRUE(session.Pen().IsDefault()) << "colours are left set\n" << session.Dump();
    // Neither start method sets a title, so the default in SpawnOptions is the one the session
    // began with.
    EXPECT_EQ(session.Title(), SpawnOptions().title);
    EXPECT_TRUE(session.TitleStack().empty()) << "a saved title is left on the stack";
}

std::string LogName(const std::string& program) {
    return program == "Tobrin" ? "Console.Log" : program + ".Log";
}

namespace {

// The folder's names as the build leaves them: the program's copy under the
// build's file name.
std::vector<std::string> FolderOf(Build build, const std::string& program,
                                  std::vector<std::string> names) {
    if (build == Build::kWindows)
        std::replace(names.begin(), names.end(), program, program + ".exe");
    // Renaming can change the order: "Ulmaro" sorts before "Ulmaro.Log", but "Ulmaro.exe" after
    // it, as 'L' is less than 'e'.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The checks are EXPECTs, so one failure doesn't hide the later ones. The run is returned with its
// folder and session for further checks by the caller.
std::unique_ptr<ProgramRun> RunAndCheck(Build build, const std::string& program,
                                        const Dialogue& dialogue,
                                        const std::function<void(PtySession&)>& whileRunning) {
    SCOPED_TRACE(build == Build::kWindows ? "Windows build under Wine" : "native build");
    auto run = std::make_unique<ProgramRun>(build, program);
    // Written before the folder loses its write permission.
    for (const auto& [name, content] : dialogue.filesBefore) WriteFile(run->Dir() / name, content);
    if (dialogue.folderReadOnly) run->MakeFolderReadOnly();
    run->Start(dialogue.args);
    PtySession& session = run->Session();
    if (whileRunning) whileRunning(session);
    EXPECT_TRUE(RunDialogue(session, dialogue.prompt, dialogue.steps));
    // Screen, log and files are compared only after the exit, when the program can't change them
    // any more.
    EXPECT_EQ(session.WaitForExit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.ScreenText(), dialogue.outcome.screen);
    // Only the listed spans are checked; an empty list says nothing about colours.
    for (const Span& span : dialogue.outcome.colours) EXPECT_TRUE(HasColours(session, span));
    EXPECT_EQ(run->LogLines(LogName(program)), AsRead(dialogue.outcome.log));
    for (const auto& [name, content] : dialogue.filesAfter)
        EXPECT_EQ(ReadFile(run->Dir() / name), content) << name;
    // An empty list means the folder's contents are not compared.
    if (!dialogue.folderAfter.empty()) {
        EXPECT_EQ(run->Dir().Names(), FolderOf(build, program, dialogue.folderAfter));
    }
    ExpectTerminalGivenBack(session, build);
    return run;
}

// The count is passed separately because markers stand for other characters: "<CrLf><CrLf>" is
// shown for 4 written.
std::string Wrote(const std::string& shown, int count) {
    return logtexts::Wrote(count, shown);
}

// Gives length, text and code of the first character: "x" yields 1 and 120. The unsigned cast
// keeps codes above 127 from turning negative.
std::string Read(const std::string& piece) {
    return logtexts::Piece(static_cast<int64_t>(piece.size()), piece,
                           static_cast<unsigned char>(piece[0]));
}

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> lines;
    for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
    return lines;
}

// An expected entry may itself contain CR LF, such as a piece read from a file; joining and
// splitting again breaks it up just as reading the log does.
std::vector<std::string> AsRead(const std::vector<std::string>& lines) {
    return SplitCrLf(JoinCrLf(lines));
}

}  // namespace e2e
