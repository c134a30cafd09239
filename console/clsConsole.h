// clsConsole: the one object through which a console program owns its
// console for the length of a run.
//
// One source, three variants, chosen when the program is compiled:
//   CLSCONSOLE_RAW            Tobrin: raw keyboard reads, WriteConsoleA, log
//                             only with "/DEBUG", closing text;
//   CLSCONSOLE_STREAM         Dravik: "<" and ">" redirection, WriteFile,
//                             ReadFile reads, log always, closing text;
//   CLSCONSOLE_STREAM_NOREAD  Ulmaro: as Dravik without ReadFromConsole and
//                             without closing text.
// The build defines CLSCONSOLE_VARIANT as one of them and CLSCONSOLE_LOG_NAME
// as the wide file name of the diagnostic log; clsConsole is the class of that
// variant. clsConsole.cpp instantiates it.
//
// Text is wide inside and crosses every boundary (console, log, file names,
// title) in the platform's ANSI code page. Platform results are stored in
// m_lngResult and not tested, apart from the reads and the input polling.
// The diagnostic log never breaks an operation: a line that cannot be written
// is lost and the operation goes on.
//
// Threads: every operation runs on the main thread, except ExitNow and
// WriteToDiskFile, which the control handler calls on a thread of its own, and
// the destructor, which runs where the last reference is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "modDeclarations.h"

#define CLSCONSOLE_RAW 1
#define CLSCONSOLE_STREAM 2
#define CLSCONSOLE_STREAM_NOREAD 3

#if !defined(CLSCONSOLE_VARIANT) || !defined(CLSCONSOLE_LOG_NAME)
#error "the build defines CLSCONSOLE_VARIANT and CLSCONSOLE_LOG_NAME"
#endif

namespace modCarryOn {

// Why ReadFromConsole gave what it gave (clsConsole::LastRead):
//   kText        a piece of text (Backspace's BS, space, BS among them);
//   kTab         a piece beginning with Tab, which gives an empty text;
//   kCtrlC       Ctrl-C, handed to the control handler: an empty text;
//   kStopped     ExitNow was set (a control event): an empty text;
//   kEndOfInput  no more input will come: the end of a file or pipe, a
//                console that hung up, standard input that is no console for
//                the raw form; an empty text;
//   kFailed      the read itself failed: an empty text.
enum class ReadResult { kText, kTab, kCtrlC, kStopped, kEndOfInput, kFailed };

}  // namespace modCarryOn

// Stands in for a member that the variant does not carry; takes no storage.
struct clsConsoleAbsent {};
template <bool xblnPresent, class T>
using clsConsoleMember = std::conditional_t<xblnPresent, T, clsConsoleAbsent>;

template <int xlngVariant>
class clsConsoleT {
    static_assert(xlngVariant >= CLSCONSOLE_RAW && xlngVariant <= CLSCONSOLE_STREAM_NOREAD);
    static constexpr bool kRaw = xlngVariant == CLSCONSOLE_RAW;
    static constexpr bool kStream = !kRaw;
    // Tobrin and Dravik read and say goodbye; Ulmaro does neither.
    static constexpr bool kReads = xlngVariant != CLSCONSOLE_STREAM_NOREAD;

    using VBBool = modDeclarations::VBBool;

  public:
    // Created: every member zero, false or empty; the console untouched.
    clsConsoleT() = default;
    // Class_Terminate: the closing text (Tobrin, Dravik; not once ExitNow is
    // set), then the console state that Initialize saved is put back (modes,
    // cursor size with the cursor visible, attribute, title) and both standard
    // handles are closed. Only the values whose query Initialize reached are
    // put back, each as its query left it: a failed query goes unnoticed.
    ~clsConsoleT();
    clsConsoleT(const clsConsoleT&) = delete;
    clsConsoleT& operator=(const clsConsoleT&) = delete;

    // Any nonzero value stops WriteToConsole and ReadFromConsole. Thread-safe.
    void ExitNow(VBBool xblnExitNow);
    // SetConsoleTitleA with the text.
    void Title(const std::wstring& xstrTitle);
    // SetConsoleTextAttribute on standard output with the low 16 bits.
    void Colors(int32_t xlngColors);
    // Switches the log on (nonzero) or off; switching it on deletes the log.
    // A program whose log's file name is empty has none: nothing is written
    // or deleted.
    void IsDebug(VBBool xblnIsDebug);

    // Appends the text and CR LF to the log while it is on; thread-safe, one
    // whole line per call.
    void WriteToDiskFile(const std::wstring& xstrData);
    // Writes the text to standard output in one call and logs the count
    // written with the text's trailing CR LF / CR shown as <CrLf> / <Cr>.
    // Does nothing while ExitNow is set.
    void WriteToConsole(const std::wstring& xstrData);
    // Returns one piece of input, logged, mapped by its first character
    // (Ctrl-C calls HandlerRoutine and gives an empty text; Backspace gives
    // BS, space, BS; Tab gives an empty text) and echoed through
    // WriteToConsole except for Ctrl-C. From a console (the raw form, and the
    // stream form when standard input is one) a piece is one character, read
    // a byte at a time, so keys typed quickly count as keys typed one by one
    // and the keys after the last one read stay in the console for the next
    // program. From a file or pipe a piece is what one read delivered, cut at
    // its first NUL, never more than 256 bytes with the bytes held from the
    // read before. A multi-byte character is never split:
    // bytes that a read cut off wait for the next read. Empty when ExitNow is
    // set, when the read fails and, for the stream form, at the end of input.
    // The raw form waits for input at most 100 ms at a time and tests ExitNow
    // between waits; a failed count query (standard input is no console)
    // gives an empty text at once.
    std::wstring ReadFromConsole() requires(xlngVariant != CLSCONSOLE_STREAM_NOREAD);
    // Why the last ReadFromConsole gave what it gave; kText before the first.
    modCarryOn::ReadResult LastRead() const requires(xlngVariant != CLSCONSOLE_STREAM_NOREAD) {
        return m_enmLastRead;
    }
    // Takes over the console; xstrCmd is the upper-cased command-line tail.
    void Initialize(const std::wstring& xstrCmd);

  private:
    friend struct clsConsoleTestAccess;

    void SetLogPath();
    void RegisterHandler();
    void TakeStdHandles();
    void TakeRedirections(const std::wstring& xstrCmd) requires(xlngVariant != CLSCONSOLE_RAW);
    void SaveConsoleState();
    void SaveTitle();
    void SetFullCursor();
    void RestoreConsoleState() noexcept;
    void WriteClosingText() noexcept;

    // What the raw read finds in the input buffer.
    enum class Pending { kNone, kOtherKinds, kKey };

    // Ends a read with an empty text for the reason given.
    std::wstring EndRead(modCarryOn::ReadResult xenmResult) requires(xlngVariant !=
                                                                     CLSCONSOLE_STREAM_NOREAD) {
        m_enmLastRead = xenmResult;
        return {};
    }
    std::wstring ReadRaw() requires(xlngVariant == CLSCONSOLE_RAW);
    std::optional<Pending> PendingInput() requires(xlngVariant == CLSCONSOLE_RAW);
    std::wstring ReadStream() requires(xlngVariant == CLSCONSOLE_STREAM);
    std::optional<std::wstring> TakeCharacter() requires(xlngVariant != CLSCONSOLE_STREAM_NOREAD);
    std::optional<std::wstring> HandlePiece(std::string xbytPiece) requires(
        xlngVariant != CLSCONSOLE_STREAM_NOREAD);
    std::wstring MapPiece(const std::wstring& xstrPiece) requires(xlngVariant !=
                                                                  CLSCONSOLE_STREAM_NOREAD);

    // Which saving steps of Initialize were reached (their query made, whatever
    // it returned), so that Class_Terminate puts back only what they filled.
    struct Saved {
        bool blnColors = false;
        bool blnCursor = false;
        bool blnInMode = false;
        bool blnOutMode = false;
        bool blnTitle = false;
    };

    modDeclarations::HANDLE m_hStdIn = 0;
    modDeclarations::HANDLE m_hStdOut = 0;
    int32_t m_lngOldInMode = 0;
    int32_t m_lngOldOutMode = 0;
    int32_t m_lngOldCursorSize = 0;
    int32_t m_lngOldColors = 0;
    std::wstring m_strOldTitle;
    // Set on the handler's thread, read on the main thread.
    std::atomic<VBBool> m_blnExitNow{modDeclarations::kFalse};
    VBBool m_blnIsDebug = modDeclarations::kFalse;  // guarded by m_mtxLog
    [[no_unique_address]] clsConsoleMember<kStream, VBBool> m_blnRedirectOut{};
    [[no_unique_address]] clsConsoleMember<kStream, VBBool> m_blnRedirectIn{};
    [[no_unique_address]] clsConsoleMember<kStream, std::wstring> m_strOutFile{};
    [[no_unique_address]] clsConsoleMember<kStream, std::wstring> m_strInFile{};
    // Bytes read and not handed out yet: the first bytes of a character, held
    // until the next read completes it (from a console, a character that
    // such bytes turned out to begin none of, too).
    [[no_unique_address]] clsConsoleMember<kReads, std::string> m_bytRemainder{};
    // Standard input is a console (its mode could be read): the stream form
    // then hands out one character per call.
    [[no_unique_address]] clsConsoleMember<kStream, bool> m_blnConsoleIn{};
    // What the last read gave (LastRead).
    [[no_unique_address]] clsConsoleMember<kReads, modCarryOn::ReadResult> m_enmLastRead{};
    int32_t m_lngResult = 0;
    modDeclarations::CONSOLE_CURSOR_INFO m_udtCursor{};
    modDeclarations::CONSOLE_SCREEN_BUFFER_INFO m_udtScreen{};
    std::wstring m_strLogFile;  // guarded by m_mtxLog

    Saved m_udtSaved;
    // Serialises the log between the main thread and the handler's thread.
    std::mutex m_mtxLog;
};

using clsConsole = clsConsoleT<CLSCONSOLE_VARIANT>;
