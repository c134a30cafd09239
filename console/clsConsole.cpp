// clsConsole: the console object, built in the variant that the program's
// build selects (see clsConsole.h).
#include "clsConsole.h"

#include <algorithm>
#include <vector>

#include "modConsole.h"
#include "modText.h"

namespace md = modDeclarations;

namespace {

// 512 bytes of spaces with only half asked for: a piece never exceeds 256.
constexpr md::DWORD kReadBufferBytes = 512;
constexpr md::DWORD kReadRequest = kReadBufferBytes / 2;
// Room for the saved title: a longer one is restored cut short.
constexpr md::DWORD kTitleBufferLength = 256;
// The raw read sleeps this long between polls: about ten passes a second.
constexpr md::DWORD kPollMilliseconds = 100;
constexpr md::DWORD kModulePathLength = 1024;

constexpr md::DWORD kRawInputMode = 0;  // no processed, line or echo input
constexpr md::DWORD kOutputMode = md::ENABLE_PROCESSED_OUTPUT | md::ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr md::DWORD kFullCursor = 100;
constexpr int32_t kBrightWhite =
    md::FOREGROUND_INTENSITY | md::FOREGROUND_RED | md::FOREGROUND_GREEN | md::FOREGROUND_BLUE;
constexpr uint8_t kFixedDisk = 255;

constexpr int32_t kCodeCtrlC = 3;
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
    std::wstring tokens;
    for (;;) {
        if (xstrText.ends_with(L"\r\n")) {
            xstrText.resize(xstrText.size() - 2);
            tokens += L"<CrLf>";
        } else if (xstrText.ends_with(L'\r')) {
            xstrText.pop_back();
            tokens += L"<Cr>";
        } else {
            return xstrText + tokens;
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
    const size_t at = xstrCmd.find(xchrSymbol);
    if (at == std::wstring_view::npos) return std::nullopt;
    size_t end = xstrCmd.find(xchrOther, at + 1);
    if (end == std::wstring_view::npos) end = xstrCmd.size();
    return modText::TrimSpaces(xstrCmd.substr(at + 1, end - at - 1));
}

// OpenFile on a redirection file (stream variants only). The OFSTRUCT carries
// its own size, 136, a fixed disk, 255, and the name padded with spaces to its
// 128 characters (a longer name cut there); nothing reads it afterwards. The
// handle, or HFILE_ERROR, is returned unchecked.
[[maybe_unused]] md::HFILE OpenRedirection(const std::wstring& xstrName, uint32_t xlngStyle) {
    const std::string name = md::WideToAnsi(xstrName);
    md::OFSTRUCT record{};
    record.cBytes = sizeof(md::OFSTRUCT);
    record.fFixedDisk = kFixedDisk;
    std::fill(std::begin(record.szPathName), std::end(record.szPathName), ' ');
    std::copy_n(name.begin(), std::min(name.size(), md::OFS_MAXPATHNAME), record.szPathName);
    return md::OpenFile(name.c_str(), &record, xlngStyle);
}

// The log line of a piece: its count, the piece between bars (a CR in first
// place shown as <Cr>), and the code of its first character.
[[maybe_unused]] std::wstring PieceLine(const std::wstring& xstrPiece, md::DWORD xlngCount,
                                        int32_t xlngCode) {
    std::wstring line = L"Read the following " + Decimal(xlngCount) + L" characters: ";
    if (xlngCode == kCodeCr) {
        line += L"|<Cr>" + xstrPiece.substr(1) + L"|";
    } else {
        line += L"|" + xstrPiece + L"|";
    }
    return line + L" -- ASCII: " + Decimal(xlngCode);
}

// The keys that a piece is cut before and after in the raw form: each of them
// is handled as a piece of its own, as when typed alone.
bool IsCutKey(wchar_t xchr) {
    const int32_t code = modText::CharCode(xchr);
    return code == kCodeCtrlC || code == kCodeBackspace || code == kCodeTab;
}

// The length of the first part of a non-empty piece: one cut key, or the run
// of other characters up to the next cut key.
size_t FirstPartLength(std::wstring_view xstrPiece) {
    if (IsCutKey(xstrPiece.front())) return 1;
    const auto cut = std::find_if(xstrPiece.begin() + 1, xstrPiece.end(), IsCutKey);
    return static_cast<size_t>(cut - xstrPiece.begin());
}

// The count a part would have had if read alone: its length in bytes.
md::DWORD ByteCount(const std::wstring& xstrPart) {
    return static_cast<md::DWORD>(md::WideToAnsi(xstrPart).size());
}

}  // namespace

// --- Properties ------------------------------------------------------------

template <int V>
void clsConsoleT<V>::ExitNow(VBBool xblnExitNow) {
    m_blnExitNow.store(xblnExitNow);
}

template <int V>
void clsConsoleT<V>::Title(const std::wstring& xstrTitle) {
    m_lngResult = md::SetConsoleTitleA(md::WideToAnsi(xstrTitle).c_str());
}

template <int V>
void clsConsoleT<V>::Colors(int32_t xlngColors) {
    m_lngResult = md::SetConsoleTextAttribute(m_hStdOut, static_cast<md::WORD>(xlngColors));
}

template <int V>
void clsConsoleT<V>::IsDebug(VBBool xblnIsDebug) {
    std::lock_guard lock(m_mtxLog);
    m_blnIsDebug = xblnIsDebug;
    // A missing log, or one that cannot be deleted, is passed over.
    if (xblnIsDebug != md::kFalse) md::DeleteFileA(md::WideToAnsi(m_strLogFile).c_str());
}

// --- Output and log --------------------------------------------------------

template <int V>
void clsConsoleT<V>::WriteToDiskFile(const std::wstring& xstrData) {
    std::lock_guard lock(m_mtxLog);
    if (m_blnIsDebug == md::kFalse) return;
    const std::string path = md::WideToAnsi(m_strLogFile);
    const std::string line = md::WideToAnsi(xstrData) + "\r\n";
    const md::HANDLE file = md::CreateFileA(path.c_str(), md::FILE_APPEND_DATA, md::FILE_SHARE_READ,
                                            nullptr, md::OPEN_ALWAYS, md::FILE_ATTRIBUTE_NORMAL, 0);
    // A log that cannot be opened or written loses the line; the caller goes on.
    if (file == md::INVALID_HANDLE_VALUE) return;
    md::DWORD written = 0;
    md::WriteFile(file, line.data(), static_cast<md::DWORD>(line.size()), &written, nullptr);
    md::CloseHandle(file);
}

template <int V>
void clsConsoleT<V>::WriteToConsole(const std::wstring& xstrData) {
    if (m_blnExitNow.load() != md::kFalse) return;
    const std::string bytes = md::WideToAnsi(xstrData);
    const auto count = static_cast<md::DWORD>(bytes.size());
    md::DWORD written = 0;
    if constexpr (kRaw) {
        m_lngResult = md::WriteConsoleA(m_hStdOut, bytes.data(), count, &written, nullptr);
    } else {
        m_lngResult = md::WriteFile(m_hStdOut, bytes.data(), count, &written, nullptr);
    }
    WriteToDiskFile(std::wstring(10, L' ') + L"WriteConsole: bytes written: " + Decimal(written) +
                    L" -- |" + ShowTrailingLineEnds(xstrData) + L"|");
}

// --- Initialize ------------------------------------------------------------

template <int V>
void clsConsoleT<V>::Initialize(const std::wstring& xstrCmd) {
    SetLogPath();
    ExitNow(md::kFalse);
    if constexpr (kRaw) {
        const bool debug = md::UCase(xstrCmd).find(L"/DEBUG") != std::wstring::npos;
        IsDebug(debug ? md::kTrue : md::kFalse);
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
// separator (a root such as C:\ keeps its own one), then the log's name.
template <int V>
void clsConsoleT<V>::SetLogPath() {
    std::string path(kModulePathLength, '\0');
    const md::DWORD length = md::GetModuleFileNameA(0, path.data(), kModulePathLength);
    path.resize(std::min(length, kModulePathLength));
    const size_t separator = path.rfind(md::PathSeparator());
    path.resize(separator == std::string::npos ? 0 : separator + 1);
    std::wstring logFile = md::AnsiToWide(path) + CLSCONSOLE_LOG_NAME;
    std::lock_guard lock(m_mtxLog);
    m_strLogFile = std::move(logFile);
}

template <int V>
void clsConsoleT<V>::RegisterHandler() {
    m_lngResult = md::SetConsoleCtrlHandler(nullptr, md::kFalse);
    m_lngResult = md::SetConsoleCtrlHandler(&modConsole::HandlerRoutine, md::kTrue);
}

template <int V>
void clsConsoleT<V>::TakeRedirections(const std::wstring& xstrCmd) requires(V != CLSCONSOLE_RAW) {
    const std::optional<std::wstring> out = RedirectionName(xstrCmd, L'>', L'<');
    m_blnRedirectOut = out ? md::kTrue : md::kFalse;
    m_strOutFile = out.value_or(std::wstring());
    const std::optional<std::wstring> in = RedirectionName(xstrCmd, L'<', L'>');
    m_blnRedirectIn = in ? md::kTrue : md::kFalse;
    m_strInFile = in.value_or(std::wstring());
}

// Takes the standard handles, in the stream variants after installing the
// redirection files. A file that cannot be opened installs HFILE_ERROR (-1).
// ">" creates its file or empties it, so no old content stays behind.
template <int V>
void clsConsoleT<V>::TakeStdHandles() {
    if constexpr (kStream) {
        if (m_blnRedirectIn != md::kFalse) {
            const md::HFILE file = OpenRedirection(m_strInFile, md::OF_READ);
            m_lngResult = md::SetStdHandle(md::STD_INPUT_HANDLE, file);
        }
    }
    m_hStdIn = md::GetStdHandle(md::STD_INPUT_HANDLE);
    if constexpr (kStream) {
        if (m_blnRedirectOut != md::kFalse) {
            const md::HFILE file = OpenRedirection(m_strOutFile, md::OF_CREATE | md::OF_WRITE);
            m_lngResult = md::SetStdHandle(md::STD_OUTPUT_HANDLE, file);
        }
    }
    m_hStdOut = md::GetStdHandle(md::STD_OUTPUT_HANDLE);
}

// Saves attribute, cursor size, both modes and the title, noting each step so
// that Class_Terminate puts back only what was saved.
template <int V>
void clsConsoleT<V>::SaveConsoleState() {
    m_lngResult = md::GetConsoleScreenBufferInfo(m_hStdOut, &m_udtScreen);
    m_lngOldColors = static_cast<int16_t>(m_udtScreen.wAttributes);
    m_udtSaved.blnColors = true;
    m_lngResult = md::GetConsoleCursorInfo(m_hStdOut, &m_udtCursor);
    m_lngOldCursorSize = static_cast<int32_t>(m_udtCursor.dwSize);
    m_udtSaved.blnCursor = true;
    auto mode = static_cast<md::DWORD>(m_lngOldInMode);
    m_lngResult = md::GetConsoleMode(m_hStdIn, &mode);
    m_lngOldInMode = static_cast<int32_t>(mode);
    m_udtSaved.blnInMode = true;
    mode = static_cast<md::DWORD>(m_lngOldOutMode);
    m_lngResult = md::GetConsoleMode(m_hStdOut, &mode);
    m_lngOldOutMode = static_cast<int32_t>(mode);
    m_udtSaved.blnOutMode = true;
    SaveTitle();
}

template <int V>
void clsConsoleT<V>::SaveTitle() {
    std::string buffer(kTitleBufferLength, ' ');
    const md::DWORD count = md::GetConsoleTitleA(buffer.data(), kTitleBufferLength);
    m_lngResult = static_cast<int32_t>(count);
    std::string_view title;
    if (m_lngResult > 0) title = std::string_view(buffer).substr(0, count);
    // A title cut at the buffer's end carries the platform's terminating NUL.
    title = title.substr(0, title.find('\0'));
    m_strOldTitle = md::AnsiToWide(title);
    m_udtSaved.blnTitle = true;
}

template <int V>
void clsConsoleT<V>::SetFullCursor() {
    m_udtCursor.dwSize = kFullCursor;
    m_udtCursor.bVisible = md::kTrue;
    m_lngResult = md::SetConsoleCursorInfo(m_hStdOut, &m_udtCursor);
}

// --- Class_Terminate -------------------------------------------------------

template <int V>
clsConsoleT<V>::~clsConsoleT() {
    if constexpr (kReads) WriteClosingText();
    RestoreConsoleState();
}

template <int V>
void clsConsoleT<V>::WriteClosingText() noexcept {
    if (m_blnExitNow.load() != md::kFalse) return;
    try {
        WriteToConsole(L"\r\n\r\n");
        WriteToConsole(L"Closing console!");
        WriteToConsole(L"\r\n");
    } catch (...) {
        // Out of memory: the console is still restored.
    }
}

template <int V>
void clsConsoleT<V>::RestoreConsoleState() noexcept {
    try {
        const Saved& saved = m_udtSaved;
        if (saved.blnInMode) m_lngResult = md::SetConsoleMode(m_hStdIn, m_lngOldInMode);
        if (saved.blnOutMode) m_lngResult = md::SetConsoleMode(m_hStdOut, m_lngOldOutMode);
        if (saved.blnCursor) {
            // The cursor is visible after the run, whatever it was before.
            m_udtCursor.dwSize = static_cast<md::DWORD>(m_lngOldCursorSize);
            m_udtCursor.bVisible = md::kTrue;
            m_lngResult = md::SetConsoleCursorInfo(m_hStdOut, &m_udtCursor);
        }
        if (saved.blnColors) Colors(m_lngOldColors);
        if (saved.blnTitle) Title(m_strOldTitle);
    } catch (...) {
        // Out of memory: the handles are still closed.
    }
    md::CloseHandle(m_hStdIn);
    md::CloseHandle(m_hStdOut);
}

// --- ReadFromConsole -------------------------------------------------------

template <int V>
std::wstring clsConsoleT<V>::ReadFromConsole() requires(V != CLSCONSOLE_STREAM_NOREAD) {
    if constexpr (kRaw) {
        return ReadRaw();
    } else {
        return ReadStream();
    }
}

// Hands out what the last read left first; otherwise polls until a keyboard
// record is pending, then reads at once. The stop flag is tested at the start
// of each pass and again just before the read; a pass that returns nothing
// ends with the sleep. A count query that fails means that standard input is
// no console, where no key will ever be pending: the read ends at once.
template <int V>
std::wstring clsConsoleT<V>::ReadRaw() requires(V == CLSCONSOLE_RAW) {
    for (;;) {
        if (m_blnExitNow.load() != md::kFalse) return {};
        if (!m_strRemainder.empty()) return TakeRemainderPart();
        const std::optional<bool> pending = KeyRecordPending();
        if (!pending) {
            WriteToDiskFile(L"Error from GetNumberOfConsoleInputEvents");
            return {};
        }
        if (*pending) {
            if (m_blnExitNow.load() != md::kFalse) return {};
            std::string buffer(kReadBufferBytes, ' ');
            md::DWORD count = 0;
            const md::BOOL read =
                md::ReadConsoleA(m_hStdIn, buffer.data(), kReadRequest, &count, nullptr);
            m_lngResult = read;
            if (auto piece = ProcessRead(read, buffer, count)) return *std::move(piece);
        }
        md::Sleep(kPollMilliseconds);
    }
}

// True when a KEY_EVENT record (a press or a release) is among the pending
// records; nothing when the count query fails. Nothing is removed; a failed
// peek counts as no key record.
template <int V>
std::optional<bool> clsConsoleT<V>::KeyRecordPending() requires(V == CLSCONSOLE_RAW) {
    md::DWORD pending = 0;
    if (md::GetNumberOfConsoleInputEvents(m_hStdIn, &pending) == 0) return std::nullopt;
    if (static_cast<int32_t>(pending) <= 0) return false;
    std::vector<md::INPUT_RECORD> records(pending);
    md::DWORD copied = 0;
    if (md::PeekConsoleInputA(m_hStdIn, records.data(), pending, &copied) == 0) return false;
    records.resize(std::min(copied, pending));
    return std::any_of(records.begin(), records.end(),
                       [](const md::INPUT_RECORD& r) { return r.EventType == md::KEY_EVENT; });
}

// One ReadFile per piece; the stop flag is tested before it.
template <int V>
std::wstring clsConsoleT<V>::ReadStream() requires(V == CLSCONSOLE_STREAM) {
    for (;;) {
        if (m_blnExitNow.load() != md::kFalse) return {};
        std::string buffer(kReadBufferBytes, ' ');
        md::DWORD count = 0;
        const md::BOOL read = md::ReadFile(m_hStdIn, buffer.data(), kReadRequest, &count, nullptr);
        m_lngResult = read;
        count = std::min(count, kReadRequest);
        if (count > 0) WriteToDiskFile(L"Number characters read: " + Decimal(count));
        if (auto piece = ProcessRead(read, buffer, count)) return *std::move(piece);
    }
}

// What one read delivered, as the piece to return, or nothing when the caller
// is to read on: the raw form after zero characters, both forms after a piece
// that begins with NUL (Ctrl-@ gives no character). A failed read, and the end
// of input in the stream form, give an empty text, which ends any dialogue.
template <int V>
std::optional<std::wstring> clsConsoleT<V>::ProcessRead(
    md::BOOL xlngRead, const std::string& xbytBuffer,
    md::DWORD xlngCount) requires(V != CLSCONSOLE_STREAM_NOREAD) {
    if (xlngRead == 0) {
        WriteToDiskFile(L"Error from ReadConsole");
        return std::wstring();
    }
    if (xlngCount == 0) {
        if constexpr (kRaw) return std::nullopt;
        return std::wstring();
    }
    md::DWORD count = std::min(xlngCount, kReadRequest);
    std::wstring piece = md::AnsiToWide(std::string_view(xbytBuffer).substr(0, count));
    if (const size_t nul = piece.find(L'\0'); nul != std::wstring::npos) {
        piece.resize(nul);
        count = static_cast<md::DWORD>(piece.size());
    }
    if (piece.empty()) return std::nullopt;
    if constexpr (kRaw) {
        // A piece that is one part keeps the count of the read.
        if (FirstPartLength(piece) < piece.size()) {
            m_strRemainder = std::move(piece);
            return TakeRemainderPart();
        }
    }
    return HandlePiece(piece, count);
}

// Takes the first part off the kept remainder and handles it as a piece read
// alone.
template <int V>
std::wstring clsConsoleT<V>::TakeRemainderPart() requires(V == CLSCONSOLE_RAW) {
    const size_t length = FirstPartLength(m_strRemainder);
    std::wstring part = m_strRemainder.substr(0, length);
    m_strRemainder.erase(0, length);
    return HandlePiece(part, ByteCount(part));
}

// Logs the piece with its count and the code of its first character, then
// maps and echoes it.
template <int V>
std::wstring clsConsoleT<V>::HandlePiece(const std::wstring& xstrPiece,
                                         md::DWORD xlngCount) requires(V !=
                                                                       CLSCONSOLE_STREAM_NOREAD) {
    WriteToDiskFile(PieceLine(xstrPiece, xlngCount, modText::CharCode(xstrPiece.front())));
    return MapPiece(xstrPiece);
}

// Maps a piece by its first character and echoes the result; Ctrl-C goes to
// the control handler on this thread instead and gives an empty text.
template <int V>
std::wstring clsConsoleT<V>::MapPiece(const std::wstring& xstrPiece) requires(
    V != CLSCONSOLE_STREAM_NOREAD) {
    std::wstring result;
    switch (modText::CharCode(xstrPiece.front())) {
        case kCodeCtrlC:
            modConsole::HandlerRoutine(md::CTRL_C_EVENT);
            return {};
        case kCodeBackspace:
            result = L"\b \b";
            break;
        case kCodeTab:
            break;
        default:
            result = xstrPiece;
    }
    WriteToConsole(result);
    return result;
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
