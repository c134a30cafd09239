/*
 * Copies a program into a fresh folder, runs it in a pseudo-terminal, feeds it scripted keys and
 * checks the terminal it leaves behind. A run is constructed first, then started, and only then
 * has a session for the dialogue and the checks to use. Key steps synchronise on what the screen
 * shows before the cursor, not on delays, and the first failed wait ends the dialogue with its
 * message. The remaining functions build expected log lines in the form in which they are read
 * back from a file.
 */
#include "E2eRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "EscapeScan.h"
#include "WinAttributes.h"

namespace e2e {

std::string BinDir(Build xintBuild) {
    const char* strDir =
        std::getenv(xintBuild == Build::Native ? "NATIVE_BIN_DIR" : "WIN32_BIN_DIR");
    // A variable that is set but empty counts as unset. Only the native build then has a fallback,
    // fixed at compile time.
    if (strDir && *strDir) return strDir;
    if (xintBuild == Build::Native) return E2E_NATIVE_BIN_DIR;
    throw std::runtime_error("WIN32_BIN_DIR is not set: run the Wine tests through ctest");
}

ProgramRun::ProgramRun(Build xintBuild, const std::string& xstrProgram) : m_intBuild(xintBuild) {
    std::string strFile = xstrProgram + (xintBuild == Build::Windows ? ".exe" : "");
    m_strExe = CopyExecutable(BinDir(xintBuild) + "/" + strFile, m_objDir);
}

// Call this after construction, which has already copied the executable in, and before Start,
// which reads the flag to decide whether to drop privileges: root would not be stopped by mode
// 0555.
void ProgramRun::MakeFolderReadOnly() {
    chmod(m_objDir.Path().c_str(), 0555);
    m_blnReadOnly = true;
}

void ProgramRun::Start(const std::vector<std::string>& xstrArgs,
                       const std::map<std::string, std::string>& xstrEnv) {
    SpawnOptions udtOptions;
    udtOptions.strEnv = xstrEnv;
    if (m_intBuild == Build::Windows) {
        // Without a prefix Wine would make one in the home folder.
        const char* strPrefix = std::getenv("WINEPREFIX");
        if (!strPrefix || !*strPrefix)
            throw std::runtime_error("WINEPREFIX is not set: run the Wine tests through ctest");
        // The final argument list is "wine", the copy's path, then the arguments; a native run has
        // the same list without the first entry.
        udtOptions.strArgv = {"wine"};
    }
    udtOptions.strArgv.push_back(m_strExe);
    udtOptions.strArgv.insert(udtOptions.strArgv.end(), xstrArgs.begin(), xstrArgs.end());
    udtOptions.strDir = m_objDir.Path();
    udtOptions.blnUnprivileged = m_blnReadOnly;
    m_objSession = std::make_unique<PtySession>(udtOptions);
}

void ProgramRun::StartInShell(const std::string& xstrLine) {
    if (m_intBuild == Build::Windows) throw std::logic_error("StartInShell: native build only");
    SpawnOptions udtOptions;
    // The shell takes the first argument after the command string as "$0", so the path never has
    // to be quoted into xstrLine.
    udtOptions.strArgv = {"/bin/sh", "-c", xstrLine, m_strExe};
    udtOptions.strDir = m_objDir.Path();
    m_objSession = std::make_unique<PtySession>(udtOptions);
}

std::vector<std::string> ProgramRun::LogLines(const std::string& xstrName) const {
    return MaskHandles(SplitCrLf(ReadFile(m_objDir / xstrName)));
}

Step TypeKeys(std::string xstrKeys) {
    Step udtStep;
    udtStep.intKind = Step::Kind::TypeKeys;
    udtStep.strBytes = std::move(xstrKeys);
    return udtStep;
}

Step Press(std::string xstrBytes, std::string xstrPrompt) {
    Step udtStep;
    udtStep.strBytes = std::move(xstrBytes);
    udtStep.strPrompt = std::move(xstrPrompt);
    return udtStep;
}

Step ResizeTo(int xintRows, int xintCols) {
    Step udtStep;
    udtStep.intKind = Step::Kind::Resize;
    udtStep.intRows = xintRows;
    udtStep.intCols = xintCols;
    return udtStep;
}

namespace {

bool EndsWith(const std::string& xstrText, const std::string& xstrEnd) {
    // The size test must come first: with a text of 2 characters and an ending of 3, the unsigned
    // subtraction would wrap round and compare would throw. An empty ending matches any text.
    return xstrText.size() >= xstrEnd.size() &&
           xstrText.compare(xstrText.size() - xstrEnd.size(), xstrEnd.size(), xstrEnd) == 0;
}

testing::AssertionResult TypeOneByOne(PtySession& xobjSession, const std::string& xstrKeys) {
    for (char bytKey : xstrKeys) {
        // Read before the key is sent, as afterwards the echo might already be included. With
        // "Jox" before the cursor, DEL expects "Jo", and a following "e" expects "Joe".
        std::string strExpected = xobjSession.TextBeforeCursor();
        if (bytKey == 0x7f) {
            // Calling pop_back on an empty string is undefined, so DEL at the start of a row
            // expects no change.
            if (!strExpected.empty()) strExpected.pop_back();
        } else {
            strExpected += bytKey;
        }
        xobjSession.Send(std::string(1, bytKey));
        auto udtWait =
            xobjSession.WaitUntil([&] { return xobjSession.TextBeforeCursor() == strExpected; },
                                  "the echo \"" + strExpected + "\" before the cursor");
        if (!udtWait) return udtWait;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult PressAndWait(PtySession& xobjSession, const Step& xudtStep) {
    // Taken before sending, because the awaited prompt may be the one already showing. When "x"
    // makes the program repeat its yes/no question, the old prompt would satisfy the text test at
    // once; requiring a moved cursor rules that out.
    CursorState udtBefore = xobjSession.Cursor();
    xobjSession.Send(xudtStep.strBytes);
    if (xudtStep.strPrompt.empty()) return testing::AssertionSuccess();
    return xobjSession.WaitUntil(
        [&] {
            CursorState udtNow = xobjSession.Cursor();
            bool blnMoved = udtNow.intRow != udtBefore.intRow || udtNow.intCol != udtBefore.intCol;
            return blnMoved && EndsWith(xobjSession.TextBeforeCursor(), xudtStep.strPrompt);
        },
        "the prompt \"" + xudtStep.strPrompt + "\" before the cursor");
}

}  // namespace

testing::AssertionResult RunDialogue(PtySession& xobjSession, const std::string& xstrPrompt,
                                     const std::vector<Step>& xudtSteps) {
    if (!xstrPrompt.empty()) {
        auto udtWait = xobjSession.WaitUntil(
            [&] { return EndsWith(xobjSession.TextBeforeCursor(), xstrPrompt); },
            "the first prompt \"" + xstrPrompt + "\" before the cursor");
        if (!udtWait) return udtWait;
    }
    // With no steps there is no input to prepare for, so raw mode is not awaited.
    if (xudtSteps.empty()) return testing::AssertionSuccess();
    // Until the input is raw, the terminal itself would echo keys, hold them back until a line end
    // and turn Ctrl-C into a signal.
    if (auto udtRaw = xobjSession.WaitForRawMode(); !udtRaw) return udtRaw;
    for (const Step& udtStep : xudtSteps) {
        testing::AssertionResult udtDone = testing::AssertionSuccess();
        if (udtStep.intKind == Step::Kind::TypeKeys)
            udtDone = TypeOneByOne(xobjSession, udtStep.strBytes);
        // Resize has no wait of its own, so the next step follows it immediately.
        if (udtStep.intKind == Step::Kind::Press) udtDone = PressAndWait(xobjSession, udtStep);
        if (udtStep.intKind == Step::Kind::Resize)
            xobjSession.Resize(udtStep.intRows, udtStep.intCols);
        if (!udtDone) return udtDone;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult HasColours(const PtySession& xobjSession, const Span& xudtSpan) {
    Colour udtExpected = AnsiForegroundOf(xudtSpan.intAttribute);
    // Stops at the first wrong cell. A span at column 30 with length 7 covers columns 30 to 36.
    for (int i = 0; i < xudtSpan.intLength; ++i) {
        int intCol = xudtSpan.intCol + i;
        Colour udtSeen = xobjSession.Foreground(xudtSpan.intRow, intCol);
        if (udtSeen != udtExpected)
            return testing::AssertionFailure()
                   << "row " << xudtSpan.intRow << " column " << intCol << ": foreground "
                   << (udtSeen ? std::to_string(*udtSeen) : "default") << ", expected "
                   << *udtExpected << " (attribute " << xudtSpan.intAttribute << ")\n"
                   << xobjSession.Dump();
    }
    return testing::AssertionSuccess();
}

void ExpectTerminalGivenBack(const PtySession& xobjSession, Build xintBuild) {
    std::string strRaw = xobjSession.RawOutput();
    EXPECT_EQ(xobjSession.Termios(), xobjSession.TermiosBefore()) << "termios, as stty -g shows it";
    EXPECT_TRUE(EndsInGroundState(strRaw)) << "an escape sequence is left unfinished\n"
                                           << xobjSession.Dump();
    // OSC 0 and 2 set the window title; any other number fails the check.
    for (int intOsc : OscNumbers(strRaw))
        EXPECT_TRUE(intOsc == 0 || intOsc == 2) << "OSC " << intOsc << " sent";
    if (xintBuild == Build::Windows) return;
    EXPECT_TRUE(xobjSession.Cursor().blnVisible) << "the cursor is left hidden";
    EXPECT_TRUE(xobjSession.Pen().IsDefault()) << "colours are left set\n" << xobjSession.Dump();
    // Neither start method changes strTitle, so a default SpawnOptions still holds the title the
    // session began with.
    EXPECT_EQ(xobjSession.Title(), SpawnOptions().strTitle);
    EXPECT_TRUE(xobjSession.TitleStack().empty()) << "a saved title is left on the stack";
}

// The count is passed separately because the logged text can differ in length from what was
// written: "<CrLf>" shows six characters for 2 bytes.
std::string Wrote(const std::string& xstrShown, int xintCount) {
    return "          WriteConsole: bytes written: " + std::to_string(xintCount) + " -- |" +
           xstrShown + "|";
}

std::string Read(const std::string& xstrPiece) {
    // The cast keeps bytes above 127 positive where char is signed: 0xE9 gives 233, not -23. Only
    // the first character's code is logged, so "abc" ends in 97.
    return "Read the following " + std::to_string(xstrPiece.size()) + " characters: |" + xstrPiece +
           "| -- ASCII: " + std::to_string(static_cast<unsigned char>(xstrPiece[0]));
}

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> xstrParts) {
    std::vector<std::string> strLines;
    for (const auto& strPart : xstrParts)
        strLines.insert(strLines.end(), strPart.begin(), strPart.end());
    return strLines;
}

std::vector<std::string> AsRead(const std::vector<std::string>& xstrLines) {
    // Joining and splitting again turns the single entry "abc\r\nxyz" into two, "abc" and "xyz",
    // just as a log file would yield them.
    return SplitCrLf(JoinCrLf(xstrLines));
}

}  // namespace e2e
