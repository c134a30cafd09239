// A recording fake of modDeclarations for unit tests of the console class and
// the programs' Main.
//
// It records every call in order with its arguments, answers with scripted
// results, keeps files in memory (so a test reads the log) and plays back
// scripted input records and reads. One process-wide instance; Reset() before
// each test.
//
// Console handles: standard input 3, standard output 7. Files opened with
// OpenFile get handles from 20 on, files opened with CreateFileA from 100 on.
// Text converts one byte to one character (Latin-1), so codes are plain;
// with State::utf8 set it is UTF-8 instead, as on a POSIX system (a byte that
// begins no character stands for itself as 0xDC00 + byte).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "modDeclarations.h"

namespace fake {

namespace md = modDeclarations;

inline constexpr md::HANDLE kStdIn = 3;
inline constexpr md::HANDLE kStdOut = 7;

// Thrown by the call State::throwAt names: an operation failing inside.
struct Injected : std::runtime_error {
    Injected() : std::runtime_error("injected failure") {}
};
// Thrown when a raw read would wait with nothing scripted to deliver.
struct Exhausted : std::runtime_error {
    Exhausted() : std::runtime_error("nothing scripted to deliver") {}
};

// One read of console input: the result and the bytes delivered.
struct Read {
    md::BOOL result = 1;
    std::string bytes;
};

// The fake's operations, by which a test scripts one: a misspelt name does
// not compile.
enum class Op {
    kGetStdHandle,
    kSetStdHandle,
    kOpenFile,
    kCreateFileA,
    kDeleteFileA,
    kCloseHandle,
    kGetConsoleMode,
    kSetConsoleMode,
    kGetConsoleScreenBufferInfo,
    kSetConsoleTextAttribute,
    kGetConsoleCursorInfo,
    kSetConsoleCursorInfo,
    kGetConsoleTitleA,
    kSetConsoleTitleA,
    kSetConsoleCtrlHandler,
    kGetNumberOfConsoleInputEvents,
    kPeekConsoleInputA,
    kReadConsoleA,
    kReadFile,
    kWriteConsoleA,
    kWriteFile,
    kSleep,
    kWaitForSingleObject,
    kGetModuleFileNameA,
    kGetCommandTail,
};
// The operation's name as the calls and the trace show it.
std::string NameOf(Op op);

struct State {
    // --- What was called ---
    // Every call, with its arguments, e.g. SetConsoleMode(3, 0).
    std::vector<std::string> calls;
    // The calls as the console sees them: a log line (its CreateFileA,
    // WriteFile and CloseHandle) becomes one entry, log "text". Entries made
    // on a thread other than the test's own start with "[thread] ". When
    // `probe` is set, each entry ends with " r=" and the probe's value as the
    // call was made.
    std::vector<std::string> trace;
    // What reached the console's output, with "{n}" for each attribute set.
    std::string output;

    // --- Process and files ---
    std::string modulePath = "/opt/app/Program";
    char separator = '/';
    std::string commandTail;
    std::map<std::string, std::string> files;
    std::set<std::string> unopenable;  // CreateFileA fails on these
    bool logWritesFail = false;        // WriteFile on a CreateFileA file fails
    std::set<md::HANDLE> openFiles;    // files not yet closed

    // --- Console ---
    md::HANDLE stdIn = kStdIn;
    md::HANDLE stdOut = kStdOut;
    std::map<md::HANDLE, md::DWORD> modes{{kStdIn, 0x1f7}, {kStdOut, 3}};
    md::WORD attribute = 7;
    md::CONSOLE_CURSOR_INFO cursor{25, 0};
    std::string title = "Terminal";

    // --- Input ---
    std::vector<md::INPUT_RECORD> pending;  // what the count query and peek see
    // ReadConsoleA, ReadFile on a console; bytes beyond the room a read asks
    // for stay for the next read, as in a console's buffer.
    std::deque<Read> reads;
    // The count query and peek also see one key record while a read is
    // scripted, so a dialogue needs only its reads.
    bool keyWithEachRead = false;
    bool utf8 = false;  // the text conversions' encoding (see above)

    // --- Scripted answers ---
    // Result of a BOOL call (default 1).
    std::map<Op, md::BOOL> results;
    // The error a call that fails by its scripted result keeps for
    // GetLastError, which answers lastError.
    std::map<Op, md::DWORD> errors;
    md::DWORD lastError = 0;
    // The next call of this operation throws Injected instead of running.
    std::optional<Op> throwAt;
    // Actions run after a call of that name, one per call. A Sleep with no
    // action left fails the test: the read would wait for ever. So does a
    // WaitForSingleObject that finds no record visible and no action left;
    // one that finds a record returns at once without running an action,
    // else it runs the action and reports whether a record is visible now.
    std::map<Op, std::deque<std::function<void()>>> after;
    // When set, read at each call and added to its trace entry.
    std::function<int32_t()> probe;
};

State& S();
void Reset();
// Adds an entry to the trace (the tests' own HandlerRoutine uses it).
void Note(const std::string& entry);

md::INPUT_RECORD KeyRecord(char ch, bool down = true);
md::INPUT_RECORD OtherRecord(md::WORD eventType);

// Calls and trace entries show text in quotes with \r, \n, \t, \b and \xNN.
std::string Quoted(const std::string& text);

}  // namespace fake
