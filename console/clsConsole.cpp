// clsConsole: the console object, built in the variant that the program's
// build selects (see clsConsole.h).
#include "clsConsole.h"

#include <algorithm>
#include <vector>

#include "modConsole.h"
#include "modText.h"

namespace md = modDeclarations;

namespace {

// 512 bytes of spaces with at most half asked for: a piece never exceeds 256.
constexpr md::DWORD kReadBufferBytes = 512;
constexpr md::DWORD kReadRequest = kReadBufferBytes / 2;
// A console is asked for one byte at a time, the bytes of the one character
// being read and no more: keys typed after it stay in the console's buffer.
constexpr md::DWORD kConsoleRequest = 1;
// Room for the saved title: a longer one is restored cut short.
constexpr md::DWORD kTitleBufferLength = 256;
// The raw read waits for input at most this long between looks at the stop
// flag (and sleeps this long while only records that are no keys are pending):
// about ten passes a second while idle.
constexpr md::DWORD kPollMilliseconds = 100;
constexpr md::DWORD kModulePathLength = 1024;

constexpr md::DWORD kRawInputMode = 0;  // no processed, line or echo input
constexpr md::DWORD kOutputMode = md::ENABLE_PROCESSED_OUTPUT | md::ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr md::DWORD kFullCursor = 100;
using modText::kBrightWhite;
constexpr uint8_t kFixedDisk = 255;

using modText::kCodeCtrlC;
constexpr int32_t kCodeBackspace = 8;
constexpr int32_t kCodeTab = 9;
constexpr int32_t kCodeCr = 13;

std::wstring Decimal(int64_t xlngValue) {
    return std::to_wstring(xlngValue);
}

// The text with its trailing line ends made visible: while it ends in CR LF or
// CR, that end is removed and <CrLf> or <Cr> is added to the tokens, which
// thus stand in the order of removal, from the end backwards.
std::wstring ShowTrailingLineEnds(std::wstring xstrText) {
    std::wstring strTokens;
    for (;;) {
        if (xstrText.ends_with(L"\r\n")) {
            xstrText.resize(xstrText.size() - 2);
            strTokens += L"<CrLf>";
        } else if (xstrText.ends_with(L'\r')) {
            xstrText.pop_back();
            strTokens += L"<Cr>";
        } else {
            return xstrText + strTokens;
        }
    }
}

// The file name after the first `xchrSymbol`, without its leading and
// trailing spaces. It runs up to the nearest following other redirection
// symbol, or to the end of the text when none follows. Nothing when the text
// holds no such symbol.
[[maybe_unused]] std::optional<std::wstring> RedirectionName(std::wstring_view xstrCmd,
                                                             wchar_t xchrSymbol,
                                                             wchar_t xchrOther) {
    const size_t lngAt = xstrCmd.find(xchrSymbol);
    if (lngAt == std::wstring_view::npos) return std::nullopt;
    size_t lngEnd = xstrCmd.find(xchrOther, lngAt + 1);
    if (lngEnd == std::wstring_view::npos) lngEnd = xstrCmd.size();
    return modText::TrimSpaces(xstrCmd.substr(lngAt + 1, lngEnd - lngAt - 1));
}

// OpenFile on a redirection file (stream variants only). The OFSTRUCT carries
// its own size, 136, a fixed disk, 255, and the name padded with spaces to its
// 128 characters (a longer name cut there); nothing reads it afterwards. The
// handle, or HFILE_ERROR, is returned unchecked.
[[maybe_unused]] md::HFILE OpenRedirection(const std::wstring& xstrName, uint32_t xlngStyle) {
    const std::string strName = md::WideToAnsi(xstrName);
    md::OFSTRUCT udtRecord{};
    udtRecord.cBytes = sizeof(md::OFSTRUCT);
    udtRecord.fFixedDisk = kFixedDisk;
    std::fill(std::begin(udtRecord.szPathName), std::end(udtRecord.szPathName), ' ');
    std::copy_n(strName.begin(), std::min(strName.size(), md::OFS_MAXPATHNAME),
                udtRecord.szPathName);
    return md::OpenFile(strName.c_str(), &udtRecord, xlngStyle);
}

// The log line of a piece: its count, the piece between bars (a CR in first
// place shown as <Cr>), and the code of its first character.
[[maybe_unused]] std::wstring PieceLine(const std::wstring& xstrPiece, md::DWORD xlngCount,
                                        int32_t xlngCode) {
    std::wstring strLine = L"Read the following " + Decimal(xlngCount) + L" characters: ";
    if (xlngCode == kCodeCr) {
        strLine += L"|<Cr>" + xstrPiece.substr(1) + L"|";
    } else {
        strLine += L"|" + xstrPiece + L"|";
    }
    return strLine + L" -- ASCII: " + Decimal(xlngCode);
}

// The length of the longest start of the bytes that holds whole characters
// only: what follows is the first bytes of a character cut off by the end of
// a read.
[[maybe_unused]] size_t WholeCharactersLength(std::string_view xbytBytes) {
    size_t lngAt = 0;
    while (lngAt < xbytBytes.size()) {
        const size_t lngLength = md::AnsiCharLength(xbytBytes.substr(lngAt));
        if (lngLength == 0) break;
        lngAt += lngLength;
    }
    return lngAt;
}

}  // namespace

// --- Properties ------------------------------------------------------------

template <int xlngVariant>
void clsConsoleT<xlngVariant>::ExitNow(VBBool xblnExitNow) {
    m_blnExitNow.store(xblnExitNow);
}

template <int xlngVariant>
void clsConsoleT<xlngVariant>::Title(const std::wstring& xstrTitle) {
    m_lngResult = md::SetConsoleTitleA(md::WideToAnsi(xstrTitle).c_str());
}

template <int xlngVariant>
void clsConsoleT<xlngVariant>::Colors(int32_t xlngColors) {
    m_lngResult = md::SetConsoleTextAttribute(m_hStdOut, static_cast<md::WORD>(xlngColors));
}

template <int xlngVariant>
void clsConsoleT<xlngVariant>::IsDebug(VBBool xblnIsDebug) {
    std::lock_guard objLock(m_mtxLog);
    m_blnIsDebug = xblnIsDebug;
    // A missing log, or one that cannot be deleted, is passed over.
    if (xblnIsDebug != md::kFalse && !m_strLogFile.empty())
        md::DeleteFileA(md::WideToAnsi(m_strLogFile).c_str());
}

// --- Output and log --------------------------------------------------------

template <int xlngVariant>
void clsConsoleT<xlngVariant>::WriteToDiskFile(const std::wstring& xstrData) {
    std::lock_guard objLock(m_mtxLog);
    // No log without its file name (a program without one, or before
    // Initialize).
    if (m_blnIsDebug == md::kFalse || m_strLogFile.empty()) return;
    const std::string strPath = md::WideToAnsi(m_strLogFile);
    const std::string strLine = md::WideToAnsi(xstrData) + "\r\n";
    const md::HANDLE hFile =
        md::CreateFileA(strPath.c_str(), md::FILE_APPEND_DATA, md::FILE_SHARE_READ, nullptr,
                        md::OPEN_ALWAYS, md::FILE_ATTRIBUTE_NORMAL, 0);
    // A log that cannot be opened or written loses the line; the caller goes on.
    if (hFile == md::INVALID_HANDLE_VALUE) return;
    md::DWORD lngWritten = 0;
    md::WriteFile(hFile, strLine.data(), static_cast<md::DWORD>(strLine.size()), &lngWritten,
                  nullptr);
    md::CloseHandle(hFile);
}

template <int xlngVariant>
void clsConsoleT<xlngVariant>::WriteToConsole(const std::wstring& xstrData) {
    if (m_blnExitNow.load() != md::kFalse) return;
    const std::string bytData = md::WideToAnsi(xstrData);
    const auto lngCount = static_cast<md::DWORD>(bytData.size());
    md::DWORD lngWritten = 0;
    if constexpr (kRaw) {
        m_lngResult = md::WriteConsoleA(m_hStdOut, bytData.data(), lngCount, &lngWritten, nullptr);
    } else {
        m_lngResult = md::WriteFile(m_hStdOut, bytData.data(), lngCount, &lngWritten, nullptr);
    }
    // g++ 12 with _FORTIFY_SOURCE warns here that wmemcpy copies more than
    // its destination holds: inlining the first + and the move of its
    // result, it keeps the move's branch for a string in its small buffer
    // (at most 3 wide characters), which copies length() + 1 characters,
    // though this string is 39 long and never lies there. The smallest case
    // shows it alone: std::wstring(10, L' ') + L"x". clang does not warn.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattribute-warning"
#endif
    WriteToDiskFile(std::wstring(10, L' ') + L"WriteConsole: bytes written: " +
                    Decimal(lngWritten) + L" -- |" + ShowTrailingLineEnds(xstrData) + L"|");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

// --- Initialize ------------------------------------------------------------

template <int xlngVariant>
void clsConsoleT<xlngVariant>::Initialize(const std::wstring& xstrCmd) {
    SetLogPath();
    ExitNow(md::kFalse);
    if constexpr (kRaw) {
        const bool blnDebug = md::UCase(xstrCmd).find(L"/DEBUG") != std::wstring::npos;
        IsDebug(blnDebug ? md::kTrue : md::kFalse);
        RegisterHandler();
    } else {
        IsDebug(md::kTrue);
        TakeRedirections(xstrCmd);
        RegisterHandler();
    }
    TakeStdHandles();
    WriteToDiskFile(L"Standard Input: " + Decimal(m_hStdIn) + L", Standard Output: " +
                    Decimal(m_hStdOut));
    SaveConsoleState();
    m_lngResult = md::SetConsoleMode(m_hStdIn, kRawInputMode);
    // Not to be merged: Tobrin sets modes, cursor, then colours; Dravik and
    // Ulmaro the colours before the output mode and cursor (each program's trace).
    if constexpr (kRaw) {
        m_lngResult = md::SetConsoleMode(m_hStdOut, kOutputMode);
        SetFullCursor();
        Colors(kBrightWhite);
    } else {
        Colors(kBrightWhite);
        m_lngResult = md::SetConsoleMode(m_hStdOut, kOutputMode);
        SetFullCursor();
    }
}

// The log lies beside the executable: the executable's folder with its
// separator (a root such as C:\ keeps its own one), then the log's name. An
// empty name leaves the program without a log: no path at all.
template <int xlngVariant>
void clsConsoleT<xlngVariant>::SetLogPath() {
    if (std::wstring_view(CLSCONSOLE_LOG_NAME).empty()) return;
    std::string strPath(kModulePathLength, '\0');
    const md::DWORD lngLength = md::GetModuleFileNameA(0, strPath.data(), kModulePathLength);
    strPath.resize(std::min(lngLength, kModulePathLength));
    const size_t lngSeparator = strPath.rfind(md::PathSeparator());
    strPath.resize(lngSeparator == std::string::npos ? 0 : lngSeparator + 1);
    std::wstring strLogFile = md::AnsiToWide(strPath) + CLSCONSOLE_LOG_NAME;
    std::lock_guard objLock(m_mtxLog);
    m_strLogFile = std::move(strLogFile);
}

template <int xlngVariant>
void clsConsoleT<xlngVariant>::RegisterHandler() {
    m_lngResult = md::SetConsoleCtrlHandler(nullptr, md::kFalse);
    m_lngResult = md::SetConsoleCtrlHandler(&modConsole::HandlerRoutine, md::kTrue);
}

template <int xlngVariant>
void clsConsoleT<xlngVariant>::TakeRedirections(const std::wstring& xstrCmd) requires(
    xlngVariant != CLSCONSOLE_RAW) {
    const std::optional<std::wstring> strOut = RedirectionName(xstrCmd, L'>', L'<');
    m_blnRedirectOut = strOut ? md::kTrue : md::kFalse;
    m_strOutFile = strOut.value_or(std::wstring());
    const std::optional<std::wstring> strIn = RedirectionName(xstrCmd, L'<', L'>');
    m_blnRedirectIn = strIn ? md::kTrue : md::kFalse;
    m_strInFile = strIn.value_or(std::wstring());
}

// Takes the standard handles, in the stream variants after installing the
// redirection files. A file that cannot be opened installs HFILE_ERROR (-1).
// ">" creates its file or empties it, so no old content stays behind.
template <int xlngVariant>
void clsConsoleT<xlngVariant>::TakeStdHandles() {
    if constexpr (kStream) {
        if (m_blnRedirectIn != md::kFalse) {
            const md::HFILE hFile = OpenRedirection(m_strInFile, md::OF_READ);
            m_lngResult = md::SetStdHandle(md::STD_INPUT_HANDLE, hFile);
        }
    }
    m_hStdIn = md::GetStdHandle(md::STD_INPUT_HANDLE);
    if constexpr (kStream) {
        if (m_blnRedirectOut != md::kFalse) {
            const md::HFILE hFile = OpenRedirection(m_strOutFile, md::OF_CREATE | md::OF_WRITE);
            m_lngResult = md::SetStdHandle(md::STD_OUTPUT_HANDLE, hFile);
        }
    }
    m_hStdOut = md::GetStdHandle(md::STD_OUTPUT_HANDLE);
}

// Saves attribute, cursor size, both modes and the title, noting each step as
// reached once its query is made, so that Class_Terminate puts back only what
// Initialize got to. A query that fails leaves its member as it was, and that
// value is put back as it stands.
template <int xlngVariant>
void clsConsoleT<xlngVariant>::SaveConsoleState() {
    m_lngResult = md::GetConsoleScreenBufferInfo(m_hStdOut, &m_udtScreen);
    m_lngOldColors = static_cast<int16_t>(m_udtScreen.wAttributes);
    m_udtSaved.blnColors = true;
    m_lngResult = md::GetConsoleCursorInfo(m_hStdOut, &m_udtCursor);
    m_lngOldCursorSize = static_cast<int32_t>(m_udtCursor.dwSize);
    m_udtSaved.blnCursor = true;
    auto lngMode = static_cast<md::DWORD>(m_lngOldInMode);
    m_lngResult = md::GetConsoleMode(m_hStdIn, &lngMode);
    if constexpr (kStream) m_blnConsoleIn = m_lngResult != 0;
    m_lngOldInMode = static_cast<int32_t>(lngMode);
    m_udtSaved.blnInMode = true;
    lngMode = static_cast<md::DWORD>(m_lngOldOutMode);
    m_lngResult = md::GetConsoleMode(m_hStdOut, &lngMode);
    m_lngOldOutMode = static_cast<int32_t>(lngMode);
    m_udtSaved.blnOutMode = true;
    SaveTitle();
}

template <int xlngVariant>
void clsConsoleT<xlngVariant>::SaveTitle() {
    std::string bytBuffer(kTitleBufferLength, ' ');
    const md::DWORD lngCount = md::GetConsoleTitleA(bytBuffer.data(), kTitleBufferLength);
    m_lngResult = static_cast<int32_t>(lngCount);
    std::string_view strTitle;
    if (m_lngResult > 0) strTitle = std::string_view(bytBuffer).substr(0, lngCount);
    // A title cut at the buffer's end carries the platform's terminating NUL.
    strTitle = strTitle.substr(0, strTitle.find('\0'));
    m_strOldTitle = md::AnsiToWide(strTitle);
    m_udtSaved.blnTitle = true;
}

template <int xlngVariant>
void clsConsoleT<xlngVariant>::SetFullCursor() {
    m_udtCursor.dwSize = kFullCursor;
    m_udtCursor.bVisible = md::kTrue;
    m_lngResult = md::SetConsoleCursorInfo(m_hStdOut, &m_udtCursor);
}

// --- Class_Terminate -------------------------------------------------------

template <int xlngVariant>
clsConsoleT<xlngVariant>::~clsConsoleT() {
    if constexpr (kReads) WriteClosingText();
    RestoreConsoleState();
}

template <int xlngVariant>
void clsConsoleT<xlngVariant>::WriteClosingText() noexcept {
    if (m_blnExitNow.load() != md::kFalse) return;
    try {
        WriteToConsole(L"\r\n\r\n");
        WriteToConsole(L"Closing console!");
        WriteToConsole(L"\r\n");
    } catch (...) {
        // Out of memory: the console is still restored.
    }
}

template <int xlngVariant>
void clsConsoleT<xlngVariant>::RestoreConsoleState() noexcept {
    try {
        const Saved& udtSaved = m_udtSaved;
        if (udtSaved.blnInMode) m_lngResult = md::SetConsoleMode(m_hStdIn, m_lngOldInMode);
        if (udtSaved.blnOutMode) m_lngResult = md::SetConsoleMode(m_hStdOut, m_lngOldOutMode);
        if (udtSaved.blnCursor) {
            // The cursor is visible after the run, whatever it was before.
            m_udtCursor.dwSize = static_cast<md::DWORD>(m_lngOldCursorSize);
            m_udtCursor.bVisible = md::kTrue;
            m_lngResult = md::SetConsoleCursorInfo(m_hStdOut, &m_udtCursor);
        }
        if (udtSaved.blnColors) Colors(m_lngOldColors);
        if (udtSaved.blnTitle) Title(m_strOldTitle);
    } catch (...) {
        // Out of memory: the handles are still closed.
    }
    md::CloseHandle(m_hStdIn);
    md::CloseHandle(m_hStdOut);
}

// --- ReadFromConsole -------------------------------------------------------

template <int xlngVariant>
std::wstring clsConsoleT<xlngVariant>::ReadFromConsole() requires(xlngVariant !=
                                                                  CLSCONSOLE_STREAM_NOREAD) {
    if constexpr (kRaw) {
        return ReadRaw();
    } else {
        return ReadStream();
    }
}

// Reads one character, a byte at a time, so that no key after it leaves the
// console: waits for input and reads at once when a keyboard record (a press
// or a release) is pending; after the first bytes of a longer character the
// rest is read at once. A whole character held back (after bytes that began
// none) is handed out before anything else. The wait ends as soon as input
// arrives, and after 100 ms at most, so the stop flag, tested at the start of
// each pass and again just before the read, is seen within 100 ms (a wait
// that timed out is followed by the next wait without a count query); while only
// records of other kinds are pending (a size change, focus), which keep the
// input handle signalled, each pass sleeps 100 ms instead. A count query that
// fails means that standard input is no console, where no key will ever be
// pending: the read ends at once.
template <int xlngVariant>
std::wstring clsConsoleT<xlngVariant>::ReadRaw() requires(xlngVariant == CLSCONSOLE_RAW) {
    // A wait that timed out saw the buffer stay empty: the next pass waits
    // again without asking for the count.
    bool blnEmpty = false;
    for (;;) {
        if (m_blnExitNow.load() != md::kFalse) return EndRead(modCarryOn::ReadResult::kStopped);
        if (md::AnsiCharLength(m_bytRemainder) > 0) {
            if (auto strPart = TakeCharacter()) return *std::move(strPart);
            continue;
        }
        // The first bytes of a character: its rest is in the console's buffer
        // already, where a count may not show it (a DBCS pair's trail byte).
        const bool blnStarted = !m_bytRemainder.empty();
        if (blnEmpty && !blnStarted) {
            blnEmpty = md::WaitForSingleObject(m_hStdIn, kPollMilliseconds) == md::WAIT_TIMEOUT;
            continue;
        }
        const std::optional<Pending> enmPending =
            blnStarted ? std::optional<Pending>(Pending::kKey) : PendingInput();
        if (!enmPending) {
            WriteToDiskFile(L"Error from GetNumberOfConsoleInputEvents");
            // No console: no key will ever come.
            return EndRead(modCarryOn::ReadResult::kEndOfInput);
        }
        if (*enmPending == Pending::kKey) {
            if (m_blnExitNow.load() != md::kFalse) return EndRead(modCarryOn::ReadResult::kStopped);
            std::string bytBuffer(kReadBufferBytes, ' ');
            md::DWORD lngCount = 0;
            const md::BOOL lngRead =
                md::ReadConsoleA(m_hStdIn, bytBuffer.data(), kConsoleRequest, &lngCount, nullptr);
            m_lngResult = lngRead;
            if (lngRead == 0) {
                WriteToDiskFile(L"Error from ReadConsole");
                return EndRead(modCarryOn::ReadResult::kFailed);
            }
            // Zero characters (a key that gives none, a control event): the
            // next pass decides.
            m_bytRemainder.append(bytBuffer, 0, std::min(lngCount, kConsoleRequest));
        } else if (*enmPending == Pending::kOtherKinds) {
            md::Sleep(kPollMilliseconds);
        } else {
            blnEmpty = md::WaitForSingleObject(m_hStdIn, kPollMilliseconds) == md::WAIT_TIMEOUT;
        }
    }
}

// What the input buffer holds: a KEY_EVENT record (a press or a release),
// only records of other kinds, or nothing; nothing known when the count query
// fails. Nothing is removed; a failed peek counts as other kinds.
template <int xlngVariant>
auto clsConsoleT<xlngVariant>::PendingInput() -> std::optional<Pending>
requires(xlngVariant == CLSCONSOLE_RAW) {
    md::DWORD lngPending = 0;
    if (md::GetNumberOfConsoleInputEvents(m_hStdIn, &lngPending) == 0) return std::nullopt;
    if (static_cast<int32_t>(lngPending) <= 0) return Pending::kNone;
    std::vector<md::INPUT_RECORD> udtRecords(lngPending);
    md::DWORD lngCopied = 0;
    if (md::PeekConsoleInputA(m_hStdIn, udtRecords.data(), lngPending, &lngCopied) == 0)
        return Pending::kOtherKinds;
    udtRecords.resize(std::min(lngCopied, lngPending));
    const bool blnKey = std::any_of(
        udtRecords.begin(), udtRecords.end(),
        [](const md::INPUT_RECORD& udtRecord) { return udtRecord.EventType == md::KEY_EVENT; });
    return blnKey ? Pending::kKey : Pending::kOtherKinds;
}

// One ReadFile per piece from a file or pipe, of at most 256 bytes with the
// bytes held from the last one; the stop flag is tested before it. From a
// console one character per call, read a byte at a time, with its own count
// line.
template <int xlngVariant>
std::wstring clsConsoleT<xlngVariant>::ReadStream() requires(xlngVariant == CLSCONSOLE_STREAM) {
    for (;;) {
        if (m_blnExitNow.load() != md::kFalse) return EndRead(modCarryOn::ReadResult::kStopped);
        if (m_blnConsoleIn && md::AnsiCharLength(m_bytRemainder) > 0) {
            if (auto strPart = TakeCharacter()) return *std::move(strPart);
            continue;
        }
        // From a file or pipe, bytes held from the last read take their
        // room from this one.
        const md::DWORD lngRequest =
            m_blnConsoleIn ? kConsoleRequest
                           : kReadRequest - static_cast<md::DWORD>(m_bytRemainder.size());
        std::string bytBuffer(kReadBufferBytes, ' ');
        md::DWORD lngCount = 0;
        const md::BOOL lngRead =
            md::ReadFile(m_hStdIn, bytBuffer.data(), lngRequest, &lngCount, nullptr);
        m_lngResult = lngRead;
        lngCount = std::min(lngCount, lngRequest);
        if (lngCount > 0 && (!m_blnConsoleIn || lngRead == 0))
            WriteToDiskFile(L"Number characters read: " + Decimal(lngCount));
        if (lngRead == 0) {
            WriteToDiskFile(L"Error from ReadConsole");
            return EndRead(modCarryOn::ReadResult::kFailed);
        }
        if (m_blnConsoleIn) {
            // Zero bytes: the end of input, or a control event.
            if (lngCount == 0) {
                return EndRead(m_blnExitNow.load() != md::kFalse
                                   ? modCarryOn::ReadResult::kStopped
                                   : modCarryOn::ReadResult::kEndOfInput);
            }
            m_bytRemainder.append(bytBuffer, 0, lngCount);
            continue;
        }
        // A file or pipe: the piece is what the read delivered after the
        // bytes held from the last one, up to a character that it cuts off;
        // at the end of input what is held comes out as it stands.
        std::string bytPiece = std::move(m_bytRemainder) + bytBuffer.substr(0, lngCount);
        m_bytRemainder.clear();
        if (lngCount == 0 && bytPiece.empty()) return EndRead(modCarryOn::ReadResult::kEndOfInput);
        if (lngCount > 0) {
            m_bytRemainder = bytPiece.substr(WholeCharactersLength(bytPiece));
            bytPiece.resize(bytPiece.size() - m_bytRemainder.size());
        }
        // A NUL ends the piece and drops what follows, held bytes included.
        if (bytPiece.find('\0') != std::string::npos) m_bytRemainder.clear();
        if (auto strPiece = HandlePiece(bytPiece)) return *std::move(strPiece);
    }
}

// Takes the first character off what the last read left and handles it as a
// piece read alone: the stream form logs its count first, as after a read.
template <int xlngVariant>
std::optional<std::wstring> clsConsoleT<xlngVariant>::TakeCharacter() requires(
    xlngVariant != CLSCONSOLE_STREAM_NOREAD) {
    const size_t lngLength = md::AnsiCharLength(m_bytRemainder);
    std::string bytPart = m_bytRemainder.substr(0, lngLength);
    m_bytRemainder.erase(0, lngLength);
    if constexpr (kStream) WriteToDiskFile(L"Number characters read: " + Decimal(lngLength));
    return HandlePiece(bytPart);
}

// A piece as its bytes: cut at the first NUL, logged with its count (in bytes;
// after a cut at NUL, in characters) and the code of its first character, then mapped and echoed.
// Nothing when it begins with NUL (Ctrl-@ gives no character): the caller reads on.
template <int xlngVariant>
std::optional<std::wstring> clsConsoleT<xlngVariant>::HandlePiece(std::string xbytPiece) requires(
    xlngVariant != CLSCONSOLE_STREAM_NOREAD) {
    const size_t lngNul = xbytPiece.find('\0');
    if (lngNul != std::string::npos) xbytPiece.resize(lngNul);
    if (xbytPiece.empty()) return std::nullopt;
    const std::wstring strPiece = md::AnsiToWide(xbytPiece);
    // Cut at a NUL, the count is the length of the text that is left.
    const auto lngCount =
        static_cast<md::DWORD>(lngNul == std::string::npos ? xbytPiece.size() : strPiece.size());
    WriteToDiskFile(PieceLine(strPiece, lngCount, modText::CharCode(strPiece.front())));
    return MapPiece(strPiece);
}

// Maps a piece by its first character and echoes the result; Ctrl-C goes to
// the control handler on this thread instead, in the control events' turn,
// and gives an empty text.
template <int xlngVariant>
std::wstring clsConsoleT<xlngVariant>::MapPiece(const std::wstring& xstrPiece) requires(
    xlngVariant != CLSCONSOLE_STREAM_NOREAD) {
    std::wstring strResult;
    m_enmLastRead = modCarryOn::ReadResult::kText;
    switch (modText::CharCode(xstrPiece.front())) {
        case kCodeCtrlC:
            md::CallCtrlHandler(&modConsole::HandlerRoutine, md::CTRL_C_EVENT);
            return EndRead(modCarryOn::ReadResult::kCtrlC);
        case kCodeBackspace:
            strResult = L"\b \b";
            break;
        case kCodeTab:
            m_enmLastRead = modCarryOn::ReadResult::kTab;
            break;
        default:
            strResult = xstrPiece;
    }
    WriteToConsole(strResult);
    return strResult;
}

// The variant's public operations one by one rather than the whole class:
// clang 14 would also instantiate the members whose constraints the variant
// does not meet. What they call is instantiated with them.
using clsConsoleVariant = clsConsoleT<CLSCONSOLE_VARIANT>;
template clsConsoleVariant::~clsConsoleT();
template void clsConsoleVariant::ExitNow(md::VBBool);
template void clsConsoleVariant::Title(const std::wstring&);
template void clsConsoleVariant::Colors(int32_t);
template void clsConsoleVariant::IsDebug(md::VBBool);
template void clsConsoleVariant::WriteToDiskFile(const std::wstring&);
template void clsConsoleVariant::WriteToConsole(const std::wstring&);
template void clsConsoleVariant::Initialize(const std::wstring&);
#if CLSCONSOLE_VARIANT != CLSCONSOLE_STREAM_NOREAD
template std::wstring clsConsoleVariant::ReadFromConsole();
#endif
