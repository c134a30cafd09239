// The recording fake of modDeclarations (see fake_platform.h). The text
// conversions, PathSeparator and UCase are pure and not recorded.
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "modConsole.h"
#include "utf8_length.h"

namespace consoletext = clsconsole::detail::consoletext;

namespace fake {
namespace {

// An open file is a name and a position; the content stays in g_state.files under that name. Two
// handles on one file therefore share the content but move separately.
struct FileHandle {
    std::string name;
    size_t position = 0;
    bool fromCreateFile = false;  // the log's handles
};

// Recursive, so that code which runs under the lock, such as the probe in AddTrace, can call a
// fake function that locks again on the same thread.
std::recursive_mutex g_mutex;
State g_state;
std::thread::id g_testThread = std::this_thread::get_id();
// Holds open files only. The console's handles are fixed numbers that IsConsole knows, so a lookup
// here that fails can still mean a console handle.
std::map<md::HANDLE, FileHandle> g_handles;
// The two kinds of open count from separate starts, so opening a log does not shift the handle
// numbers that a trace shows for other files. The ranges meet after 80 calls that open through
// OpenFile.
md::HANDLE g_nextOpenFile = 20;
md::HANDLE g_nextCreateFile = 100;

bool IsConsole(md::HANDLE handle) {
    return handle == kStdIn || handle == kStdOut;
}

// A call succeeds with 1 unless the test scripted a result for it. With 0 scripted as result and 5
// as error, the call returns 0 and GetLastError then gives 5; without a scripted error the last
// one stays.
md::BOOL Result(Op op) {
    const auto found = g_state.results.find(op);
    const md::BOOL result = found == g_state.results.end() ? 1 : found->second;
    const auto error = g_state.errors.find(op);
    if (result == 0 && error != g_state.errors.end()) g_state.lastError = error->second;
    return result;
}

// The caller holds the lock. The probe is read at this moment, so where a body records before it
// acts, r= shows the value from before the call's own result came back.
void AddTrace(std::string entry) {
    if (std::this_thread::get_id() != g_testThread) entry = "[thread] " + entry;
    if (g_state.probe) entry += " r=" + std::to_string(g_state.probe());
    g_state.trace.push_back(std::move(entry));
}

// The list of calls gets the entry in any case. The trace can be left out, which keeps the log's
// file handling from crowding the entries that tests compare.
void Record(const std::string& call, bool trace = true) {
    g_state.calls.push_back(call);
    if (trace) AddTrace(call);
}

void ThrowIfScripted(Op op) {
    std::lock_guard lock(g_mutex);
    if (g_state.throwAt != op) return;
    // Cleared before the throw, so the failure happens once and a later call of the same
    // operation, for example during cleanup, goes through.
    g_state.throwAt.reset();
    throw Injected();
}

// Runs the next action scripted after a call of that name, outside the lock.
bool RunAfter(Op op) {
    std::function<void()> action;
    {
        // The lock covers only taking the action from the queue. If it were held while the action
        // ran, an action that waits for another thread's fake call would never return.
        std::lock_guard lock(g_mutex);
        auto& queue = g_state.after[op];
        // False tells Sleep and WaitForSingleObject that nothing is scripted to end the wait; Run
        // ignores the answer.
        if (queue.empty()) return false;
        action = std::move(queue.front());
        queue.pop_front();
    }
    action();
    return true;
}

// One fake call: the scripted failure, the record and the body under the
// lock, then the action scripted after it.
template <class F>
auto Run(Op op, const std::string& args, F&& xBody) {
    // Comes before the record, so a call that throws by script appears in neither list and changes
    // nothing.
    ThrowIfScripted(op);
    // The inner lambda bounds the lock: it is released as soon as the body has its result and
    // before the action runs.
    auto result = [&] {
        std::lock_guard lock(g_mutex);
        return xBody(NameOf(op) + "(" + args + ")");
    }();
    // The result is already fixed here, so what the action changes shows only in later calls.
    RunAfter(op);
    return result;
}

// The 64-bit parameter takes signed results and unsigned DWORDs without wrapping: 0xC0000000
// prints as 3221225472.
std::string Str(int64_t value) {
    return std::to_string(value);
}

std::string StdName(md::DWORD stdHandle) {
    if (stdHandle == md::STD_INPUT_HANDLE) return "STD_INPUT_HANDLE";
    if (stdHandle == md::STD_OUTPUT_HANDLE) return "STD_OUTPUT_HANDLE";
    // An identifier other than the two known ones prints as a signed number, so 0xFFFFFFFF shows
    // as -1.
    return Str(static_cast<int32_t>(stdHandle));
}

std::string StyleName(uint32_t style) {
    std::string name;
    if (style & md::OF_CREATE) name += "OF_CREATE | ";
    if (style & md::OF_READWRITE) name += "OF_READWRITE | ";
    if (style & md::OF_WRITE) name += "OF_WRITE | ";
    // No known bit set reads as OF_READ. Otherwise the last separator, three characters long, is
    // cut off: OF_CREATE with OF_WRITE gives "OF_CREATE | OF_WRITE".
    return name.empty() ? "OF_READ" : name.substr(0, name.size() - 3);
}

// {cBytes, fFixedDisk, "name" + n spaces}.
std::string RecordText(const md::OFSTRUCT& record) {
    // The path field is taken at its full fixed length, without looking for a terminator, so its
    // padding can be counted. "A.TXT" followed by spaces shows as the name and OFS_MAXPATHNAME - 5
    // spaces.
    std::string path(record.szPathName, md::OFS_MAXPATHNAME);
    const size_t end = path.find_last_not_of(' ');
    // A field of nothing but spaces has no last other character; all of it counts as padding and
    // the name is empty.
    const size_t spaces = end == std::string::npos ? path.size() : path.size() - end - 1;
    path.resize(path.size() - spaces);
    return "{" + Str(record.cBytes) + ", " + Str(record.fFixedDisk) + ", " + Quoted(path) + " + " +
           Str(static_cast<int64_t>(spaces)) + " spaces}";
}

// Writes to a file handle or to the console's output; false when the handle
// takes no writes.
bool WriteBytes(md::HANDLE handle, const std::string& bytes) {
    if (handle == kStdOut) {
        g_state.output += bytes;
        return true;
    }
    const auto file = g_handles.find(handle);
    if (file == g_handles.end()) return false;
    // This switch fails writes through CreateFileA handles alone, so a test can lose the log while
    // the program's output still arrives.
    if (file->second.fromCreateFile && g_state.logWritesFail) return false;
    std::string& content = g_state.files[file->second.name];
    // Log handles append, wherever their position was. Handles from OpenFile write at their own
    // position.
    if (file->second.fromCreateFile) file->second.position = content.size();
    // Overwrites what is there and grows the file past its end: "XY" at position 2 of "abcdef"
    // gives "abXYef", at position 5 "abcdeXY". The position must not lie beyond the end, or
    // replace throws std::out_of_range.
    content.replace(file->second.position, bytes.size(), bytes);
    file->second.position += bytes.size();
    return true;
}

// The log's writes show in the trace as one entry per line.
void TraceLogWrite(const std::string& bytes, bool written) {
    // The CR LF is taken off the entry, and a write without one is marked, so a trace shows a log
    // line that came in parts. A write that failed appears as lost.
    std::string line = bytes;
    const bool whole = line.ends_with("\r\n");
    if (whole) line.resize(line.size() - 2);
    AddTrace(std::string(written ? "log " : "log lost ") + (whole ? "" : "(no CR LF) ") +
             Quoted(line));
}

// What a peek, a count or a wait can see. With keyWithEachRead a key shows for as long as a
// scripted read is left; its '?' stands for any key and is not the character that the read
// delivers.
std::vector<md::INPUT_RECORD> VisibleRecords() {
    std::vector<md::INPUT_RECORD> records = g_state.pending;
    if (g_state.keyWithEachRead && !g_state.reads.empty()) records.push_back(KeyRecord('?'));
    return records;
}

md::DWORD CopyRead(const Read& read, void* buffer, md::DWORD length) {
    const auto count = static_cast<md::DWORD>(std::min<size_t>(read.bytes.size(), length));
    std::memcpy(buffer, read.bytes.data(), count);
    return count;
}

// A console read: what a scripted read holds beyond the room asked for stays
// in the console's buffer, for the next read.
md::DWORD CopyConsoleRead(const Read& read, void* buffer, md::DWORD length) {
    // With "abcdef" scripted and room for 4, the caller gets "abcd" and "ef" goes back to the
    // front. The callers have already popped the read, so the rest comes before later input. A
    // read scripted to fail leaves no rest.
    const md::DWORD count = CopyRead(read, buffer, length);
    if (read.result != 0 && count < read.bytes.size()) {
        g_state.reads.push_front({1, read.bytes.substr(count)});
    }
    return count;
}

}  // namespace

// Run builds its entries from these names, so they are part of the text that tests compare. The
// switch has no default; a value outside the enumerators ends at the question mark.
std::string NameOf(Op op) {
    switch (op) {
        case Op::kGetStdHandle:
            return "GetStdHandle";
        case Op::kSetStdHandle:
            return "SetStdHandle";
        case Op::kOpenFile:
            return "OpenFile";
        case Op::kCreateFileA:
            return "CreateFileA";
        case Op::kDeleteFileA:
            return "DeleteFileA";
        case Op::kCloseHandle:
            return "CloseHandle";
        case Op::kGetConsoleMode:
            return "GetConsoleMode";
        case Op::kSetConsoleMode:
            return "SetConsoleMode";
        case Op::kGetConsoleScreenBufferInfo:
            return "GetConsoleScreenBufferInfo";
        case Op::kSetConsoleTextAttribute:
            return "SetConsoleTextAttribute";
        case Op::kGetConsoleCursorInfo:
            return "GetConsoleCursorInfo";
        case Op::kSetConsoleCursorInfo:
            return "SetConsoleCursorInfo";
        case Op::kGetConsoleTitleA:
            return "GetConsoleTitleA";
        case Op::kSetConsoleTitleA:
            return "SetConsoleTitleA";
        case Op::kSetConsoleCtrlHandler:
            return "SetConsoleCtrlHandler";
        case Op::kGetNumberOfConsoleInputEvents:
            return "GetNumberOfConsoleInputEvents";
        case Op::kPeekConsoleInputA:
            return "PeekConsoleInputA";
        case Op::kReadConsoleA:
            return "ReadConsoleA";
        case Op::kReadFile:
            return "ReadFile";
        case Op::kWriteConsoleA:
            return "WriteConsoleA";
        case Op::kWriteFile:
            return "WriteFile";
        case Op::kSleep:
            return "Sleep";
        case Op::kWaitForSingleObject:
            return "WaitForSingleObject";
        case Op::kGetModuleFileNameA:
            return "GetModuleFileNameA";
        case Op::kGetCommandTail:
            return "GetCommandTail";
    }
    return "?";
}

// Handed out without the lock, so a test that touches the state while another thread calls the
// fake has to order the two itself. The reference stays good across Reset, which assigns to the
// same object.
State& S() {
    return g_state;
}

// Starts the handle numbers again, so a trace shows the same numbers whichever tests ran before,
// and makes the calling thread the one whose entries carry no [thread] mark.
void Reset() {
    std::lock_guard lock(g_mutex);
    g_state = State();
    g_handles.clear();
    g_nextOpenFile = 20;
    g_nextCreateFile = 100;
    g_testThread = std::this_thread::get_id();
}

// Lets a test put its own marks between the recorded calls, in both lists, to show what happened
// before or after them.
void Note(const std::string& entry) {
    std::lock_guard lock(g_mutex);
    g_state.calls.push_back(entry);
    AddTrace(entry);
}

// Fields not set here are zero, the virtual key code among them, so code under test can tell these
// keys apart only by character and by up or down.
md::INPUT_RECORD KeyRecord(char ch, bool down) {
    md::INPUT_RECORD record{};
    record.EventType = md::KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? 1 : 0;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.uChar.AsciiChar = ch;
    return record;
}

md::INPUT_RECORD OtherRecord(md::WORD eventType) {
    md::INPUT_RECORD record{};
    record.EventType = eventType;
    return record;
}

std::string Quoted(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string quoted = "\"";
    for (const char c : text) {
        // Plain char may be signed, and a negative value would index kHex wrongly after the shift.
        // As unsigned, the byte 0xE9 splits into 14 and 9 and prints as \xE9.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            quoted += "\\r";
        else if (c == '\n')
            quoted += "\\n";
        else if (c == '\t')
            quoted += "\\t";
        else if (c == '\b')
            quoted += "\\b";
        else if (c == '"' || c == '\\')
            quoted += std::string("\\") + c;
        else if (byte < 0x20 || byte >= 0x7f)
            quoted += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
        else
            quoted += c;
    }
    return quoted + "\"";
}

}  // namespace fake

// --- The platform operations ---------------------------------------------------

namespace modDeclarations {

using namespace fake;

HANDLE GetStdHandle(DWORD nStdHandle) {
    return Run(Op::kGetStdHandle, StdName(nStdHandle), [&](const std::string& call) {
        Record(call);
        // Gives whatever SetStdHandle stored last. An identifier other than the input's counts as
        // the output.
        return nStdHandle == STD_INPUT_HANDLE ? g_state.stdIn : g_state.stdOut;
    });
}

BOOL SetStdHandle(DWORD nStdHandle, HANDLE hHandle) {
    return Run(Op::kSetStdHandle, StdName(nStdHandle) + ", " + Str(hHandle),
               [&](const std::string& call) {
                   // Recorded before the change, so a probe sees the old state. The handle is then
                   // stored whatever result is scripted.
                   Record(call);
                   (nStdHandle == STD_INPUT_HANDLE ? g_state.stdIn : g_state.stdOut) = hHandle;
                   return Result(Op::kSetStdHandle);
               });
}

HFILE OpenFile(const char* lpFileName, OFSTRUCT* lpReOpenBuff, uint32_t uStyle) {
    // Copied before Run, because the name is needed both for the recorded arguments and for the
    // file table.
    const std::string name = lpFileName;
    return Run(Op::kOpenFile,
               Quoted(name) + ", " + RecordText(*lpReOpenBuff) + ", " + StyleName(uStyle),
               [&](const std::string& call) {
                   Record(call);
                   // OF_CREATE empties an existing file or adds a new one, which is why the check
                   // for a known name comes after it.
                   if (uStyle & OF_CREATE) g_state.files[name].clear();
                   // Scripted results are not consulted here. A test makes an open fail by leaving
                   // the file out of the table; an empty name fails even with OF_CREATE.
                   if (name.empty() || !g_state.files.contains(name)) return HFILE_ERROR;
                   const HANDLE handle = g_nextOpenFile++;
                   g_handles[handle] = FileHandle{name, 0, false};
                   g_state.openFiles.insert(handle);
                   return handle;
               });
}

HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   void* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    const std::string name = lpFileName;
    // Pointers are shown only as null or not, since an address would differ from run to run.
    const std::string args = Quoted(name) + ", " + Str(dwDesiredAccess) + ", " + Str(dwShareMode) +
                             ", " + (lpSecurityAttributes ? "attributes" : "null") + ", " +
                             Str(dwCreationDisposition) + ", " + Str(dwFlagsAndAttributes) + ", " +
                             Str(hTemplateFile);
    return Run(Op::kCreateFileA, args, [&](const std::string& call) {
        Record(call, false);
        // The way to make an open of the log fail; the file table is left as it was.
        if (g_state.unopenable.contains(name)) return INVALID_HANDLE_VALUE;
        // Adds an empty file when the name is new and keeps the content when it is not, whatever
        // the disposition asks for.
        g_state.files[name];
        const HANDLE handle = g_nextCreateFile++;
        g_handles[handle] = FileHandle{name, 0, true};
        g_state.openFiles.insert(handle);
        return handle;
    });
}

BOOL DeleteFileA(const char* lpFileName) {
    const std::string name = lpFileName;
    return Run(Op::kDeleteFileA, Quoted(name), [&](const std::string& call) {
        Record(call);
        // Deletes by name without regard to open handles. Zero means that no file had the name.
        return g_state.files.erase(name) > 0 ? 1 : 0;
    });
}

BOOL CloseHandle(HANDLE hObject) {
    return Run(Op::kCloseHandle, Str(hObject), [&](const std::string& call) {
        const auto file = g_handles.find(hObject);
        // Has to be found out before the erase below, which ends the file's entry. Closing a log
        // handle is then kept out of the trace.
        const bool log = file != g_handles.end() && file->second.fromCreateFile;
        Record(call, !log);
        if (file != g_handles.end()) {
            // Once erased, the number is unknown, so a second close of the same handle returns 0.
            // openFiles shrinks along with it, and what it still holds at the end of a test was
            // never closed.
            g_handles.erase(file);
            g_state.openFiles.erase(hObject);
            return 1;
        }
        // Closing a console handle gives the scripted result but does not disable it: later calls
        // with that number still work.
        return IsConsole(hObject) ? Result(Op::kCloseHandle) : 0;
    });
}

BOOL GetConsoleMode(HANDLE hConsoleHandle, DWORD* lpMode) {
    return Run(Op::kGetConsoleMode, Str(hConsoleHandle), [&](const std::string& call) {
        Record(call);
        // A handle that is not the console's fails without asking for the scripted result, so
        // neither the mode nor the last error changes.
        if (!IsConsole(hConsoleHandle)) return 0;
        const BOOL result = Result(Op::kGetConsoleMode);
        if (result != 0) *lpMode = g_state.modes[hConsoleHandle];
        return result;
    });
}

BOOL SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    return Run(Op::kSetConsoleMode, Str(hConsoleHandle) + ", " + Str(dwMode),
               [&](const std::string& call) {
                   Record(call);
                   if (!IsConsole(hConsoleHandle)) return 0;
                   const BOOL result = Result(Op::kSetConsoleMode);
                   // The mode changes only when the call succeeds, so a test can script a failure
                   // and see the former mode still in place.
                   if (result != 0) g_state.modes[hConsoleHandle] = dwMode;
                   return result;
               });
}

BOOL GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, CONSOLE_SCREEN_BUFFER_INFO* lpInfo) {
    return Run(Op::kGetConsoleScreenBufferInfo, Str(hConsoleOutput), [&](const std::string& call) {
        Record(call);
        if (hConsoleOutput != kStdOut) return 0;
        const BOOL result = Result(Op::kGetConsoleScreenBufferInfo);
        // The buffer is a fixed 80 by 25; only the attribute follows the state. The window's edges
        // are inclusive, hence 79 and 24.
        if (result != 0) {
            *lpInfo = CONSOLE_SCREEN_BUFFER_INFO{
                {80, 25}, {0, 0}, g_state.attribute, {0, 0, 79, 24}, {80, 25}};
        }
        return result;
    });
}

BOOL SetConsoleTextAttribute(HANDLE hConsoleOutput, WORD wAttributes) {
    return Run(Op::kSetConsoleTextAttribute, Str(hConsoleOutput) + ", " + Str(wAttributes),
               [&](const std::string& call) {
                   Record(call);
                   if (hConsoleOutput != kStdOut) return 0;
                   // The attribute and its marker are set before the result is looked up, so a
                   // scripted 0 changes what the program is told and not what the output shows.
                   g_state.attribute = wAttributes;
                   g_state.output += "{" + Str(wAttributes) + "}";
                   return Result(Op::kSetConsoleTextAttribute);
               });
}

BOOL GetConsoleCursorInfo(HANDLE hConsoleOutput, CONSOLE_CURSOR_INFO* lpInfo) {
    return Run(Op::kGetConsoleCursorInfo, Str(hConsoleOutput), [&](const std::string& call) {
        Record(call);
        if (hConsoleOutput != kStdOut) return 0;
        const BOOL result = Result(Op::kGetConsoleCursorInfo);
        if (result != 0) *lpInfo = g_state.cursor;
        return result;
    });
}

BOOL SetConsoleCursorInfo(HANDLE hConsoleOutput, const CONSOLE_CURSOR_INFO* lpInfo) {
    return Run(Op::kSetConsoleCursorInfo,
               Str(hConsoleOutput) + ", " + Str(lpInfo->dwSize) + ", " + Str(lpInfo->bVisible),
               [&](const std::string& call) {
                   Record(call);
                   // Sizes are a percentage of the character cell, 1 to 100. Anything outside
                   // fails here and leaves the stored cursor alone.
                   if (hConsoleOutput != kStdOut || lpInfo->dwSize < 1 || lpInfo->dwSize > 100) {
                       return 0;
                   }
                   g_state.cursor = *lpInfo;
                   return Result(Op::kSetConsoleCursorInfo);
               });
}

DWORD GetConsoleTitleA(char* lpConsoleTitle, DWORD nSize) {
    return Run(Op::kGetConsoleTitleA, Str(nSize), [&](const std::string& call) -> DWORD {
        Record(call);
        // A scripted count is returned as it stands and the buffer stays untouched, so the caller
        // sees its own earlier contents.
        if (g_state.results.contains(Op::kGetConsoleTitleA)) {
            return static_cast<DWORD>(g_state.results[Op::kGetConsoleTitleA]);
        }
        // Without this check nSize - 1 would wrap round to a huge number and the copy would run
        // past the buffer.
        if (nSize == 0) return 0;
        // One place is kept for the terminator: the title "Console" with room for 5 gives "Cons"
        // and the count 4.
        const size_t count = std::min<size_t>(g_state.title.size(), nSize - 1);
        std::memcpy(lpConsoleTitle, g_state.title.data(), count);
        lpConsoleTitle[count] = '\0';
        return static_cast<DWORD>(count);
    });
}

BOOL SetConsoleTitleA(const char* lpConsoleTitle) {
    const std::string title = lpConsoleTitle;
    return Run(Op::kSetConsoleTitleA, Quoted(title), [&](const std::string& call) {
        Record(call);
        g_state.title = title;
        return Result(Op::kSetConsoleTitleA);
    });
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    // The routine is recorded by name, because its address is no use in an expected trace. It is
    // only compared and not kept, so registering it does not make the fake call it.
    const std::string routine = HandlerRoutine == nullptr                       ? "null"
                                : HandlerRoutine == &modConsole::HandlerRoutine ? "HandlerRoutine"
                                                                                : "other";
    return Run(Op::kSetConsoleCtrlHandler, routine + ", " + Str(Add), [&](const std::string& call) {
        Record(call);
        return Result(Op::kSetConsoleCtrlHandler);
    });
}

// Not traced: the routine's own calls are.
BOOL CallCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, DWORD dwCtrlType) {
    // Takes no lock, so the routine's own calls to the fake lock one at a time, and another thread
    // can get in between them.
    return HandlerRoutine(dwCtrlType);
}

BOOL GetNumberOfConsoleInputEvents(HANDLE hConsoleInput, DWORD* lpcNumberOfEvents) {
    return Run(Op::kGetNumberOfConsoleInputEvents, Str(hConsoleInput),
               [&](const std::string& call) {
                   Record(call);
                   if (hConsoleInput != kStdIn) return 0;
                   const BOOL result = Result(Op::kGetNumberOfConsoleInputEvents);
                   if (result != 0)
                       *lpcNumberOfEvents = static_cast<DWORD>(VisibleRecords().size());
                   // The count comes from the same list that PeekConsoleInputA copies, so the two
                   // agree as long as nothing changes the state in between.
                   return result;
               });
}

BOOL PeekConsoleInputA(HANDLE hConsoleInput, INPUT_RECORD* lpBuffer, DWORD nLength,
                       DWORD* lpNumberOfEventsRead) {
    return Run(Op::kPeekConsoleInputA, Str(hConsoleInput) + ", " + Str(nLength),
               [&](const std::string& call) {
                   Record(call);
                   if (hConsoleInput != kStdIn) return 0;
                   const BOOL result = Result(Op::kPeekConsoleInputA);
                   if (result == 0) return result;
                   // A peek removes nothing: the same records show again until ReadConsoleA clears
                   // them. At most nLength are copied, and the count says how many.
                   const std::vector<INPUT_RECORD> records = VisibleRecords();
                   const size_t count = std::min<size_t>(records.size(), nLength);
                   std::copy_n(records.begin(), count, lpBuffer);
                   *lpNumberOfEventsRead = static_cast<DWORD>(count);
                   return result;
               });
}

BOOL ReadConsoleA(HANDLE hConsoleInput, void* lpBuffer, DWORD nNumberOfCharsToRead,
                  DWORD* lpNumberOfCharsRead, void* pInputControl) {
    const std::string args =
        Str(hConsoleInput) + ", " + Str(nNumberOfCharsToRead) + (pInputControl ? ", control" : "");
    return Run(Op::kReadConsoleA, args, [&](const std::string& call) {
        Record(call);
        if (hConsoleInput != kStdIn) return 0;
        // A real console would block here, which would hang the test. The failure is reported and
        // the exception gets the code under test out of its loop.
        if (g_state.reads.empty()) {
            ADD_FAILURE() << "ReadConsoleA with no read scripted";
            throw Exhausted();
        }
        const Read read = g_state.reads.front();
        g_state.reads.pop_front();
        // Any read takes all the pending records with it, so a peek afterwards finds only what the
        // test adds or what keyWithEachRead shows.
        g_state.pending.clear();
        *lpNumberOfCharsRead = CopyConsoleRead(read, lpBuffer, nNumberOfCharsToRead);
        return read.result;
    });
}

BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped) {
    const std::string args =
        Str(hFile) + ", " + Str(nNumberOfBytesToRead) + (lpOverlapped ? ", overlapped" : "");
    return Run(Op::kReadFile, args, [&](const std::string& call) {
        Record(call);
        // File handles are looked up first, so redirected input comes from the file's content and
        // uses up none of the scripted reads.
        const auto file = g_handles.find(hFile);
        if (file != g_handles.end()) {
            const std::string& content = g_state.files[file->second.name];
            // The min keeps substr from throwing when the position lies beyond the end. A file
            // "abc" read with room for 2 gives "ab", then "c", then a success with zero bytes.
            const std::string rest =
                content.substr(std::min(file->second.position, content.size()));
            *lpNumberOfBytesRead = CopyRead(Read{1, rest}, lpBuffer, nNumberOfBytesToRead);
            file->second.position += *lpNumberOfBytesRead;
            return 1;
        }
        if (hFile != kStdIn) return 0;
        if (g_state.reads.empty()) return 1;  // the end of input: zero bytes
        const Read read = g_state.reads.front();
        g_state.reads.pop_front();
        *lpNumberOfBytesRead = CopyConsoleRead(read, lpBuffer, nNumberOfBytesToRead);
        return read.result;
    });
}

BOOL WriteConsoleA(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                   DWORD* lpNumberOfCharsWritten, void* lpReserved) {
    // Built from the pointer and the count, so the text needs no terminator and may hold zero
    // bytes.
    const std::string bytes(static_cast<const char*>(lpBuffer), nNumberOfCharsToWrite);
    const std::string args =
        Str(hConsoleOutput) + ", " + Quoted(bytes) + (lpReserved ? ", reserved" : "");
    return Run(Op::kWriteConsoleA, args, [&](const std::string& call) {
        Record(call);
        // Only the console's output asks for the scripted result. On failure neither the output
        // nor the caller's count changes.
        const BOOL result = hConsoleOutput == kStdOut ? Result(Op::kWriteConsoleA) : 0;
        if (result != 0) {
            WriteBytes(hConsoleOutput, bytes);
            *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
        }
        return result;
    });
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, void* lpOverlapped) {
    const std::string bytes(static_cast<const char*>(lpBuffer), nNumberOfBytesToWrite);
    const std::string args =
        Str(hFile) + ", " + Quoted(bytes) + (lpOverlapped ? ", overlapped" : "");
    return Run(Op::kWriteFile, args, [&](const std::string& call) {
        const auto file = g_handles.find(hFile);
        const bool log = file != g_handles.end() && file->second.fromCreateFile;
        Record(call, !log);
        // A result scripted for WriteFile applies to the program's output and not to the log,
        // whose failures come from logWritesFail instead.
        BOOL result = log ? 1 : Result(Op::kWriteFile);
        // Even a call scripted to succeed returns 0 when the handle takes no writes, such as one
        // that is already closed.
        if (result != 0) result = WriteBytes(hFile, bytes) ? result : 0;
        // Traced after the write, unlike other calls, because the entry has to say whether the
        // line arrived.
        if (log) TraceLogWrite(bytes, result != 0);
        if (result != 0) *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
        return result;
    });
}

void Sleep(DWORD dwMilliseconds) {
    ThrowIfScripted(Op::kSleep);
    {
        // This scope ends before the action runs, so the action and other threads can use the fake
        // during the sleep.
        std::lock_guard lock(g_mutex);
        Record("Sleep(" + Str(dwMilliseconds) + ")");
    }
    // No time passes. The scripted action plays what happens during the sleep, such as a key that
    // arrives; with none left, a polling loop would go round without end.
    if (!RunAfter(Op::kSleep)) {
        ADD_FAILURE() << "Sleep with nothing scripted: the read would wait for ever";
        throw Exhausted();
    }
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    ThrowIfScripted(Op::kWaitForSingleObject);
    {
        std::lock_guard lock(g_mutex);
        Record("WaitForSingleObject(" + Str(hHandle) + ", " + Str(dwMilliseconds) + ")");
        // Only the console's input can wait. Its output counts as signalled at once, and any other
        // handle fails.
        if (hHandle != kStdIn) return IsConsole(hHandle) ? WAIT_OBJECT_0 : WAIT_FAILED;
        // Input that is already visible ends the wait without using up a scripted action.
        if (!VisibleRecords().empty()) return WAIT_OBJECT_0;
    }
    if (!RunAfter(Op::kWaitForSingleObject)) {
        ADD_FAILURE() << "WaitForSingleObject with nothing scripted: the read would wait for ever";
        throw Exhausted();
    }
    // Looks again under a new lock, since the action may have added input. If it did not, the wait
    // counts as timed out, whatever dwMilliseconds says.
    std::lock_guard lock(g_mutex);
    return VisibleRecords().empty() ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

DWORD GetLastError() {
    std::lock_guard lock(g_mutex);
    // Kept out of the trace, but still in the list of calls. Reading the error does not clear it,
    // and a successful call leaves it standing too.
    Record("GetLastError()", false);
    return g_state.lastError;
}

DWORD GetModuleFileNameA(HANDLE hModule, char* lpFilename, DWORD nSize) {
    return Run(Op::kGetModuleFileNameA, Str(hModule), [&](const std::string& call) -> DWORD {
        Record(call);
        if (nSize == 0) return 0;
        // Cuts the path as GetConsoleTitleA cuts the title: at most nSize - 1 characters and a
        // terminator, with the count returned excluding the terminator.
        const size_t count = std::min<size_t>(g_state.modulePath.size(), nSize - 1);
        std::memcpy(lpFilename, g_state.modulePath.data(), count);
        lpFilename[count] = '\0';
        return static_cast<DWORD>(count);
    });
}

std::string GetCommandTail() {
    return Run(Op::kGetCommandTail, "", [&](const std::string& call) {
        Record(call);
        return g_state.commandTail;
    });
}

char PathSeparator() {
    std::lock_guard lock(g_mutex);
    return g_state.separator;
}

size_t AnsiCharLength(std::string_view ansi) {
    if (ansi.empty()) return 0;
    // Outside UTF-8 mode the fake has a single-byte code page, so each byte is a character.
    if (!g_state.utf8) return 1;
    return consoletext::Utf8CharLength(ansi);
}

std::wstring AnsiToWide(std::string_view ansi) {
    std::wstring wide;
    while (!ansi.empty()) {
        const auto first = static_cast<unsigned char>(ansi[0]);
        size_t length = g_state.utf8 ? AnsiCharLength(ansi) : 1;
        if (!g_state.utf8 || length == 1) {
            // In UTF-8 mode a byte from 0x80 up that stands alone does not decode. It becomes
            // 0xDC00 plus the byte, 0xFF giving 0xDCFF, so that WideToAnsi can restore it.
            wide += static_cast<wchar_t>(g_state.utf8 && first >= 0x80 ? 0xDC00 + first : first);
            length = 1;
        } else if (length == 0) {
            // A length of 0 leaves nothing to step over, so the remaining bytes are all carried
            // over one by one and the loop ends; going on would repeat the same position for ever.
            for (const char c : ansi)
                wide += static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(c));
            break;
        } else {
            // The mask strips the length bits from the first byte, and each further byte adds six
            // bits. For C3 A4 the mask is 0x1F, which leaves 3, and 3 * 64 + 0x24 gives 0xE4.
            uint32_t code = first & (0xFF >> (length + 1));
            for (size_t i = 1; i < length; ++i) code = (code << 6) | (ansi[i] & 0x3F);
            wide += static_cast<wchar_t>(code);
        }
        ansi.remove_prefix(length);
    }
    return wide;
}

std::string WideToAnsi(std::wstring_view wide) {
    std::string ansi;
    for (const wchar_t c : wide) {
        const auto code = static_cast<uint32_t>(std::char_traits<wchar_t>::to_int_type(c));
        if (!g_state.utf8) {
            // Characters above 0xFF have no byte in this mode and turn into a question mark, so
            // such text does not survive the way there and back.
            ansi += code <= 0xff ? static_cast<char>(code) : '?';
        } else if (code >= 0xDC80 && code <= 0xDCFF) {
            // Undoes the mapping in AnsiToWide: 0xDCFF becomes the byte 0xFF again. It must be
            // tested before the general ranges, which would write the value as three bytes.
            ansi += static_cast<char>(code - 0xDC00);
        } else if (code < 0x80) {
            ansi += static_cast<char>(code);
        } else if (code < 0x800) {
            // Two bytes carry 5 and 6 bits: 0xE4 gives C3 A4.
            ansi += static_cast<char>(0xC0 | (code >> 6));
            ansi += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC gives E2 82 AC.
            ansi += static_cast<char>(0xE0 | (code >> 12));
            ansi += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            ansi += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            ansi += static_cast<char>(0xF0 | (code >> 18));
            ansi += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            ansi += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            ansi += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return ansi;
}

std::wstring UCase(std::wstring_view text) {
    std::wstring upper(text);
    for (wchar_t& c : upper) {
        // Only a to z change, whatever the locale, so expected names are the same on every
        // machine; a letter such as ä stays as it is.
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return upper;
}

}  // namespace modDeclarations
