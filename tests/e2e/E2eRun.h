// Running the console programs end to end: a copy of a build's executable in
// a folder of its own, started in a PtySession, driven by a list of steps, and
// the checks that every run ends with.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PtySession.h"
#include "TestFiles.h"

namespace e2e {

enum class Build { Native, Windows };

// The folder of a build's executables: $NATIVE_BIN_DIR (else the build tree's
// bin folder) or $WIN32_BIN_DIR.
std::string BinDir(Build xintBuild);

// One run of a program. The executable is copied into a fresh folder, which
// is also the working folder, so the log lies there and relative file names
// in the command line name files there. The Windows build runs as
// `wine <copy>` and needs WINEPREFIX.
class ProgramRun {
  public:
    ProgramRun(Build xintBuild, const std::string& xstrProgram);
    const TempDir& Dir() const { return m_objDir; }
    // Makes the folder read-only before the start, so nothing can be
    // created in it. When the tests run as root the program runs as nobody.
    void MakeFolderReadOnly();
    // xstrEnv is added to the program's environment (see SpawnOptions).
    void Start(const std::vector<std::string>& xstrArgs,
               const std::map<std::string, std::string>& xstrEnv = {});
    // Native build only: runs `sh -c xstrLine` in the folder, with "$0" naming
    // the program, for redirections, pipes and a shell's prompt after it.
    void StartInShell(const std::string& xstrLine);
    PtySession& Session() { return *m_objSession; }
    // The file's lines split at CR LF, the handle numbers masked.
    std::vector<std::string> LogLines(const std::string& xstrName) const;

  private:
    Build m_intBuild;
    TempDir m_objDir;
    std::string m_strExe;
    bool m_blnReadOnly = false;
    std::unique_ptr<PtySession> m_objSession;
};

// One step of a dialogue.
struct Step {
    enum class Kind { TypeKeys, Press, Resize };
    Kind intKind = Kind::Press;
    std::string strBytes;
    std::string strPrompt;  // Press: the text the cursor then stands behind; "": no wait
    int intRows = 0;
    int intCols = 0;
};
// Keys typed one at a time, each once the echo of the one before shows at the
// cursor: a key adds itself, DEL (the erase key) takes one character back.
Step TypeKeys(std::string xstrKeys);
// Bytes written at once; then, unless xstrPrompt is empty, a wait until the
// cursor has moved and stands right behind xstrPrompt.
Step Press(std::string xstrBytes, std::string xstrPrompt = "");
Step ResizeTo(int xintRows, int xintCols);

// Waits until the cursor stands behind xstrPrompt (when given) and the input
// is raw, then runs the steps.
testing::AssertionResult RunDialogue(PtySession& xobjSession, const std::string& xstrPrompt,
                                     const std::vector<Step>& xudtSteps);

// A run of cells that must show one Windows text attribute's foreground.
struct Span {
    int intRow;
    int intCol;
    int intLength;
    int intAttribute;
};
testing::AssertionResult HasColours(const PtySession& xobjSession, const Span& xudtSpan);

// The terminal as the run found it: termios, no escape sequence left
// unfinished, no OSC but titles; on the native build also the cursor
// visible, the pen at the default colours and the title and title stack as
// before. (Under Wine the title ends empty and the last colour may stay set
// until the next write: Wine's own console, not the program's.)
void ExpectTerminalGivenBack(const PtySession& xobjSession, Build xintBuild);

// The log line of a write: ten spaces, "WriteConsole: bytes written: ", the
// count, " -- |", the text as logged and "|".
std::string Wrote(const std::string& xstrShown, int xintCount);
// The log line of a read of one piece not beginning with CR.
std::string Read(const std::string& xstrPiece);
// The lines joined.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> xstrParts);
// Log lines as LogLines reads them back from a file: a CR LF inside a line
// splits it there.
std::vector<std::string> AsRead(const std::vector<std::string>& xstrLines);

}  // namespace e2e
