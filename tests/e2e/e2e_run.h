// Running the console programs end to end: a copy of a build's executable in
// a folder of its own, started in a PtySession, driven by a list of steps, and
// the checks that every run ends with.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pty_session.h"
#include "test_files.h"

namespace e2e {

enum class Build { kNative, kWindows };

// The folder of a build's executables: $NATIVE_BIN_DIR (else the build tree's
// bin folder) or $WIN32_BIN_DIR.
std::string BinDir(Build build);

// One run of a program. The executable is copied into a fresh folder, which
// is also the working folder, so the log lies there and relative file names
// in the command line name files there. The Windows build runs as
// `wine <copy>` and needs WINEPREFIX.
class ProgramRun {
  public:
    ProgramRun(Build build, const std::string& program);
    const TempDir& Dir() const { return dir_; }
    // Makes the folder read-only before the start, so nothing can be
    // created in it. When the tests run as root the program runs as nobody.
    void MakeFolderReadOnly();
    // Starts the program without a controlling terminal (as under setsid):
    // the pty is only its standard handles.
    void WithoutControllingTerminal() { controllingTerminal_ = false; }
    // env is added to the program's environment (see SpawnOptions).
    void Start(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {});
    // Runs `sh -c line` in the folder, with "$0" naming the program's copy,
    // for redirections, pipes, job control and a shell's prompt after it.
    // The Windows build's copy is started by the line as `wine "$0"`.
    void StartInShell(const std::string& line);
    PtySession& Session() { return *session_; }
    // The file's lines split at CR LF, the handle numbers masked.
    std::vector<std::string> LogLines(const std::string& name) const;

  private:
    Build build_;
    TempDir dir_;
    std::string exe_;
    bool readOnly_ = false;
    bool controllingTerminal_ = true;
    std::unique_ptr<PtySession> session_;
};

// One step of a dialogue.
struct Step {
    enum class Kind { kTypeKeys, kPress, kResize };
    Kind kind = Kind::kPress;
    std::string bytes;
    std::string prompt;  // Press: the text the cursor then stands behind; "": no wait
    int rows = 0;
    int cols = 0;
};
// Keys typed one at a time, each once the echo of the one before shows at the
// cursor: a key adds itself, DEL (the erase key) takes one character back.
Step TypeKeys(std::string keys);
// Bytes written at once; then, unless prompt is empty, a wait until the
// cursor has moved and stands right behind prompt.
Step Press(std::string bytes, std::string prompt = "");
Step ResizeTo(int rows, int cols);

// Waits until the cursor stands behind prompt (when given) and the input
// is raw, then runs the steps.
// Writes the bytes at once, then waits until their echo stands at the
// cursor: each adds itself, DEL (the erase key) takes one character back.
testing::AssertionResult SendAndWaitForEcho(PtySession& session, const std::string& bytes);

testing::AssertionResult RunDialogue(PtySession& session, const std::string& prompt,
                                     const std::vector<Step>& steps);

// A run of cells that must show one Windows text attribute's foreground.
struct Span {
    int row;
    int col;
    int length;
    int attribute;
};
testing::AssertionResult HasColours(const PtySession& session, const Span& span);

// The terminal as the run found it: termios, no escape sequence left
// unfinished, no OSC but titles; on the native build also the cursor
// visible, the pen at the default colours and the title and title stack as
// before. (Under Wine the title ends empty and the last colour may stay set
// until the next write: Wine's own console, not the program's.)
void ExpectTerminalGivenBack(const PtySession& session, Build build);

// What a program run is expected to leave: rows from the top (the empty rows
// at the bottom left out), colours, and the log's lines (handles masked).
struct Outcome {
    std::vector<std::string> screen;
    std::vector<Span> colours;
    std::vector<std::string> log;
};

// One case of a program's table: a run from the start to its end.
struct Dialogue {
    const char* name = "";
    std::vector<std::string> args{};
    std::map<std::string, std::string> filesBefore{};  // put in the folder first
    bool folderReadOnly = false;
    std::string prompt{};  // the first prompt on the screen; "": none to wait for
    std::vector<Step> steps{};
    Outcome outcome{};
    std::map<std::string, std::string> filesAfter{};  // their whole content
    // The names in the folder afterwards, sorted, with the program's own
    // name for its copy (Prog.exe on the Windows build); empty: not checked.
    std::vector<std::string> folderAfter{};
    bool underWine = false;  // also run on the Windows build
    friend void PrintTo(const Dialogue& dialogue, std::ostream* os) { *os << dialogue.name; }
};

// The name of a program's log: Console.Log for Tobrin, else <program>.Log.
std::string LogName(const std::string& program);

// Runs the program's dialogue on the build and checks what every run ends
// with: exit code 0, the screen, the colours, the log, the files afterwards
// and the terminal given back. whileRunning, when given, runs once the
// program has started. The run is returned for the program's own checks.
std::unique_ptr<ProgramRun> RunAndCheck(
    Build build, const std::string& program, const Dialogue& dialogue,
    const std::function<void(PtySession&)>& whileRunning = nullptr);

// The log line of a write: ten spaces, "WriteConsole: bytes written: ", the
// count, " -- |", the text as logged and "|".
std::string Wrote(const std::string& shown, int count);
// The log line of a read of one piece not beginning with CR.
std::string Read(const std::string& piece);
// The lines joined.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts);
// Log lines as LogLines reads them back from a file: a CR LF inside a line
// splits it there.
std::vector<std::string> AsRead(const std::vector<std::string>& lines);

}  // namespace e2e
