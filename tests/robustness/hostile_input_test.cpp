// Hostile input, native build, in a pseudo-terminal. Dravik reads its name
// from a "<" file of invalid UTF-8, NUL bytes, a megabyte without a line end,
// binary data or terminal escape sequences; Tobrin gets a 10 KB paste at its
// name prompt. Each run must show what it echoes as visible text (no escape
// sequence or C1 control reaches the terminal but the backend's own), leave
// the title, cursor and screen to the program, log the bytes as the read
// rules cut them, end with exit status 0 (a sanitizer report fails it) and
// give the terminal back.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string_view>

#include "dialogues.h"
#include "escape_scan.h"
#include "log_texts.h"
#include "sanitizer_logs.h"

namespace e2e {
namespace {

// A megabyte through the pty takes a while under the sanitizers.
constexpr Duration kLongWait{180000};
constexpr size_t kReadBytes = 256;  // one read of the stream and the raw variant
constexpr int kRows = 25;
constexpr int kCols = 80;

// What the terminal shows for a control character, an undecodable byte and a
// C1 control in a UTF-8 locale.
const std::string kEscShown = "\u241b";
const std::string kDelShown = "\u2421";
const std::string kBadShown = "\ufffd";

std::string Escaped(std::string_view bytes) {
    std::string out;
    for (unsigned char ch : bytes) {
        if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            out += hex;
        }
    }
    return out;
}

// --- UTF-8 as a terminal decodes it ----------------------------------------

// The length of the well-formed UTF-8 character at the start (no overlong
// form, no surrogate, nothing above U+10FFFF), 0 when there is none.
size_t Utf8Length(std::string_view text) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                    : lead >= 0xe0 && lead <= 0xef ? 3
                    : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                   : 0;
    if (length == 0 || text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80) return 0;
    unsigned char second = byte(1);
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
        (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
        return 0;
    return length;
}

// Characters as the locale's conversion counts them: in UTF-8 a byte that
// begins no character counts as one; in the C locale every byte is one.
size_t Characters(std::string_view text, bool utf8) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count)
        i += utf8 ? std::max<size_t>(Utf8Length(text.substr(i)), 1) : 1;
    return count;
}

// The length of the start of a read's bytes that holds whole characters, as
// the C.UTF-8 locale's decoder sees them: what follows is a character cut off
// by the read's end, which the program holds for the next read.
size_t WholeLength(std::string_view bytes, bool utf8) {
    if (!utf8) return bytes.size();
    static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const locale_t before = uselocale(kUtf8);
    size_t at = 0;
    while (at < bytes.size()) {
        std::mbstate_t state{};
        wchar_t wide = 0;
        size_t length = std::mbrtowc(&wide, bytes.data() + at, bytes.size() - at, &state);
        if (length == static_cast<size_t>(-2)) break;
        if (length == static_cast<size_t>(-1) || length == 0 ||
            static_cast<uint32_t>(wide) > 0x10FFFF)
            length = 1;
        at += static_cast<unsigned char>(bytes[at]) < 0x80 ? 1 : length;
    }
    uselocale(before);
    return at;
}

// --- What the terminal was sent ---------------------------------------------

// The backend's own sequences on xterm-256color (its terminfo entry's sgr0,
// setaf / setab, cnorm / civis, Ss, smam): colours, cursor, autowrap, the
// title stack and the program's own title.
const std::regex kOwnSequence(
    "\x1b\\(B|\x1b\\[([0-9]+(;[0-9]+)*)?m|\x1b\\[\\?(12|25)[hl]|\x1b\\[[0-9] q|\x1b\\[\\?7h|"
    "\x1b\\[2[23];0t|\x1b\\]2;(Dravik|Tobrin) Console\x07");

// Apart from the backend's own sequences the output is text: no other escape
// sequence, no C0 control but BEL, BS, TAB, LF and CR, no DEL, and no C1
// control, neither as a character (U+0080 to U+009F) nor as a byte 0x80 to
// 0x9F outside a UTF-8 character (an 8-bit terminal's CSI, OSC...). In a
// UTF-8 locale the text is valid UTF-8 as well.
testing::AssertionResult WrittenAsText(const std::string& raw, bool utf8) {
    std::string text;
    size_t from = 0;
    for (const std::string& sequence : EscapeSequences(raw)) {
        size_t at = raw.find(sequence, from);
        if (at == std::string::npos || !std::regex_match(sequence, kOwnSequence))
            return testing::AssertionFailure()
                   << "the terminal was sent the sequence " << Escaped(sequence);
        text.append(raw, from, at - from);
        from = at + sequence.size();
    }
    text.append(raw, from);
    for (size_t i = 0; i < text.size();) {
        auto ch = static_cast<unsigned char>(text[i]);
        size_t length = Utf8Length(std::string_view(text).substr(i));
        std::string what;
        if ((ch < 0x20 && std::string_view("\a\b\t\n\r").find(static_cast<char>(ch)) ==
                              std::string_view::npos) ||
            ch == 0x7f)
            what = "a control character";
        else if (length == 2 && ch == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0)
            what = "a C1 control";
        else if (length == 0 && ch <= 0x9f)
            what = "a C1 byte";
        else if (length == 0 && utf8)
            what = "a byte that is not UTF-8";
        if (!what.empty()) {
            size_t start = i < 40 ? 0 : i - 40;
            return testing::AssertionFailure()
                   << "the terminal was sent " << what << " among the text: ..."
                   << Escaped(std::string_view(text).substr(start, 80)) << "...";
        }
        i += std::max<size_t>(length, 1);
    }
    return testing::AssertionSuccess();
}

// --- What the screen shows ----------------------------------------------------

// Rows of a text of one-cell characters written from the first column, wrapped
// at the right margin, each without its trailing blanks.
std::vector<std::string> Wrapped(const std::string& text) {
    std::vector<std::string> rows(1);
    int cells = 0;
    for (size_t i = 0; i < text.size();) {
        if (cells == kCols) {
            rows.emplace_back();
            cells = 0;
        }
        size_t length = std::max<size_t>(Utf8Length(std::string_view(text).substr(i)), 1);
        rows.back().append(text, i, length);
        i += length;
        ++cells;
    }
    for (std::string& row : rows) row = Shown(row);
    return rows;
}

// The rows from the top that are still on the screen once the cursor stands
// in the row below the last of them.
std::vector<std::string> OnScreen(std::vector<std::string> rows) {
    if (rows.size() > kRows - 1) rows.erase(rows.begin(), rows.end() - (kRows - 1));
    return rows;
}

const std::vector<std::string> kDravikToName = {"", Shown(kBanner), "", "", ""};

// Dravik's screen after a name that ends with a line end: the echo behind
// the prompt, the sentence and the closing text. The texts are as shown.
std::vector<std::string> DravikNameScreen(const std::string& echo, const std::string& name) {
    return Lines({kDravikToName,
                  Wrapped(kNamePrompt + echo),
                  {""},
                  Wrapped(name + kSentence),
                  {"", kClosing}});
}

// Dravik's screen after input that ended before any CR.
std::vector<std::string> DravikUnfinishedScreen(const std::string& echo) {
    return Lines({kDravikToName, Wrapped(kNamePrompt + echo), {"", kClosing}});
}

// --- What the log holds ---------------------------------------------------------

// The text with its trailing CR LF and CR shown as the log shows them.
std::string LineEndsShown(std::string text) {
    std::string tokens;
    while (true) {
        if (text.ends_with("\r\n")) {
            text.resize(text.size() - 2);
            tokens += "<CrLf>";
        } else if (text.ends_with('\r')) {
            text.pop_back();
            tokens += "<Cr>";
        } else {
            return text + tokens;
        }
    }
}

std::string PieceLine(const std::string& piece, size_t count) {
    std::string shown = piece[0] == '\r' ? "<Cr>" + piece.substr(1) : piece;
    return logtexts::Piece(static_cast<int64_t>(count), shown,
                           static_cast<unsigned char>(piece[0]));
}

// Dravik's log for an input file, by the read rules: reads of at most 256
// bytes; each piece cut at its first NUL (its count then the characters left)
// and read past when nothing is left; mapped by its first byte (Ctrl-C ends
// the run; Backspace gives BS, space, BS; Tab gives nothing, which ends the
// name); the name ends at the piece that holds a CR.
std::vector<std::string> DravikLog(const std::string& input, bool utf8) {
    std::vector<std::string> log = DravikLogToName();
    std::string all;
    std::string held;  // a character cut off by the last read's end
    size_t at = 0;
    while (true) {
        std::string piece;
        size_t count = 0;
        while (piece.empty() && (at < input.size() || !held.empty())) {
            // The bytes held take their room from the read.
            std::string read = input.substr(at, kReadBytes - held.size());
            at += read.size();
            std::string bytes = held + read;
            held.clear();
            if (!read.empty()) {
                log.push_back(logtexts::kCountStart + std::to_string(read.size()));
                held = bytes.substr(WholeLength(bytes, utf8));
                bytes.resize(bytes.size() - held.size());
            }
            const size_t nul = bytes.find('\0');
            if (nul != std::string::npos) held.clear();
            piece = bytes.substr(0, nul);
            count = nul == std::string::npos ? piece.size() : Characters(piece, utf8);
        }
        if (piece.empty()) break;
        log.push_back(PieceLine(piece, count));
        int code = static_cast<unsigned char>(piece[0]);
        if (code == 3) return Lines({log, {kStopLine, kExitCtrlC}});
        std::string result = code == 8 ? "\b \b" : code == 9 ? "" : piece;
        log.push_back(Wrote(LineEndsShown(result), static_cast<int>(result.size())));
        log.push_back(logtexts::Original(result));
        if (result.empty()) return Lines({log, ClosingLog()});
        if (result.find('\r') != std::string::npos) {
            std::erase(result, '\r');
            std::erase(result, '\n');
            all += result;
            std::string sentence = all + kSentence;
            return Lines({log,
                          {Wrote("<CrLf>", 2), logtexts::Last(result), logtexts::All(all),
                           Wrote(sentence, static_cast<int>(sentence.size()))},
                          ClosingLog()});
        }
        all += result;
    }
    log.push_back(logtexts::Original(""));
    return Lines({log, ClosingLog()});
}

// Compares logs line by line and names the first difference, so that a
// megabyte of log does not flood the message.
testing::AssertionResult SameLines(const std::vector<std::string>& seen,
                                   const std::vector<std::string>& expected) {
    for (size_t i = 0; i < std::min(seen.size(), expected.size()); ++i)
        if (seen[i] != expected[i])
            return testing::AssertionFailure()
                   << "line " << i + 1 << " is\n  " << Escaped(seen[i].substr(0, 400))
                   << "\nexpected\n  " << Escaped(expected[i].substr(0, 400));
    if (seen.size() != expected.size())
        return testing::AssertionFailure() << seen.size() << " lines, expected " << expected.size();
    return testing::AssertionSuccess();
}

// --- Running a program ------------------------------------------------------------

// Starts the program in the locale, its sanitizer reports going to its folder.
void StartIn(ProgramRun& run, const std::string& locale, const std::vector<std::string>& args) {
    std::map<std::string, std::string> env = SanitizerEnvironment(run.Dir());
    env["LC_ALL"] = locale;
    run.Start(args, env);
}

// The run ended by itself with status 0 (a sanitizer that finds a fault ends
// it with 1), and without a sanitizer report, in its folder or, as
// UndefinedBehaviorSanitizer writes them beside AddressSanitizer, on the
// terminal.
testing::AssertionResult EndedCleanly(ProgramRun& run) {
    const PtySession& session = run.Session();
    ExitStatus status = session.WaitForExit(kLongWait);
    std::string reports = SanitizerReports(run.Dir());
    bool onScreen = session.RawOutput().find(": runtime error: ") != std::string::npos;
    if (status == ExitStatus::Exited(0) && reports.empty() && !onScreen)
        return testing::AssertionSuccess();
    std::ostringstream shown;
    PrintTo(status, &shown);
    return testing::AssertionFailure() << "the program " << shown.str() << "\n"
                                       << reports << session.Dump();
}

// The screen, without the whole dump of a big run when it differs.
testing::AssertionResult ShowsRows(const PtySession& session,
                                   const std::vector<std::string>& rows) {
    std::vector<std::string> seen = session.ScreenText();
    if (seen == rows) return testing::AssertionSuccess();
    testing::AssertionResult result = testing::AssertionFailure();
    result << "the screen differs; expected:\n";
    for (const std::string& row : rows) result << "  |" << row << "|\n";
    return result << session.Dump();
}

// The cursor stands at the start of the row below the closing text.
testing::AssertionResult CursorBelowClosing(const PtySession& session) {
    std::vector<std::string> rows = session.ScreenText();
    CursorState cursor = session.Cursor();
    if (!rows.empty() && rows.back() == kClosing && cursor.row == static_cast<int>(rows.size()) &&
        cursor.col == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the closing text is not the last row with the cursor "
                                          "below it\n"
                                       << session.Dump();
}

// --- Dravik reading a hostile file ---------------------------------------------

struct FileCase {
    const char* name;
    std::string locale;
    std::string input;
    // The rows expected from the top; empty: only the closing text at the end
    // is known (the echo of binary data moves the cursor with its BS, TAB,
    // CR and LF, as a console does).
    std::vector<std::string> screen;
    friend void PrintTo(const FileCase& testCase, std::ostream* os) { *os << testCase.name; }
};

class DravikFromHostileFile : public testing::TestWithParam<FileCase> {};

TEST_P(DravikFromHostileFile, EchoesTextOnlyLogsTheBytesAndGivesTheTerminalBack) {
    const FileCase& testCase = GetParam();
    bool utf8 = testCase.locale != "C";
    ProgramRun run(Build::kNative, "Dravik");
    WriteFile(run.Dir() / "in.txt", testCase.input);
    StartIn(run, testCase.locale, {"<", "in.txt"});
    PtySession& session = run.Session();
    ASSERT_TRUE(EndedCleanly(run));

    EXPECT_TRUE(WrittenAsText(session.RawOutput(), utf8));
    std::vector<std::string> log = DravikLog(testCase.input, utf8);
    EXPECT_TRUE(SameLines(run.LogLines("Dravik.Log"), AsRead(log)));
    if (!testCase.screen.empty()) {
        EXPECT_TRUE(ShowsRows(session, OnScreen(testCase.screen)));
    }
    if (!testCase.screen.empty() && testCase.screen.size() < kRows) {
        EXPECT_TRUE(HasColours(session, {5, 0, static_cast<int>(kNamePrompt.size()), 14}));
    }
    if (log.back() == ClosingLog().back()) {
        EXPECT_TRUE(CursorBelowClosing(session));
    }
    ExpectTerminalGivenBack(session, Build::kNative);
}

// A megabyte of printable text without a CR or LF: 4096 reads, each echoed.
std::string Megabyte() {
    const std::string line = "the quick brown fox jumps over the lazy dog 0123456789 ";
    std::string text;
    while (text.size() < 1024 * 1024) text += line;
    text.resize(1024 * 1024);
    return text;
}

// Random bytes of every value but CR, so that the name runs on until a
// piece's first byte ends it: with this seed the 120th read begins with
// Ctrl-C, and the run ends through the control handler.
std::string BinaryData() {
    std::mt19937 random(20261222);
    std::string data(64 * 1024, '\0');
    for (char& ch : data) {
        ch = static_cast<char>(random() & 0xff);
        if (ch == '\r') ch = '\x0e';
    }
    return data + "\r\n";
}

std::vector<FileCase> FileCases() {
    const std::string utf8 = "C.UTF-8";
    // Bytes that begin no character, overlong forms (of U+002F, and of U+07FF
    // just below the first three-byte code, U+0800, which is no overlong), a
    // surrogate, code points above U+10FFFF (which glibc's decoder takes), a
    // character cut short.
    const std::string invalid =
        "Ann \xff\xfe Lee \xc0\xaf \xe0\x9f\xbf \xe0\xa0\x80 \xed\xa0\x80 \xf4\x90\x80\x80 "
        "\xf8\x88\x80\x80\x80 x\xe2\x82";
    const std::string invalidShown =
        "Ann " + kBadShown + kBadShown + " Lee " + kBadShown + kBadShown + " " + kBadShown +
        kBadShown + kBadShown + " \xe0\xa0\x80 " + kBadShown + kBadShown + kBadShown + " " +
        kBadShown + kBadShown + kBadShown + kBadShown + " " + kBadShown + kBadShown + kBadShown +
        kBadShown + kBadShown + " x" + kBadShown + kBadShown;
    // The window title (OSC 0 with BEL, OSC 2 with ST), the clipboard
    // (OSC 52), the cursor (CUP, home), the screen (ED 2 and 3, RIS).
    const std::string osc = "\x1b]0;Owned\x07\x1b]2;Owned\x1b\\\x1b]52;c;T3duZWQ=\x07";
    const std::string oscShown = kEscShown + "]0;Owned" + kEscShown + "]2;Owned" + kEscShown +
                                 "\\" + kEscShown + "]52;c;T3duZWQ=";
    const std::string cursor =
        "\x1b[H\x1b[2J\x1b[12;40HBo\x1b[3J\x1b"
        "c";
    const std::string cursorShown = kEscShown + "[H" + kEscShown + "[2J" + kEscShown + "[12;40HBo" +
                                    kEscShown + "[3J" + kEscShown + "c";
    // A DCS status request (a terminal would answer it into the input), C1
    // CSI and OSC as UTF-8 characters and as 8-bit bytes, DEL.
    const std::string c1 =
        "\x1bP$qm\x1b\\\xc2\x9b"
        "31m\x9b"
        "2J\xc2\x9d"
        "0;x\x07\x9d"
        "2;y\x07\x7f"
        "Bo";
    const std::string c1Shown = kEscShown + "P$qm" + kEscShown + "\\" + kBadShown + "31m" +
                                kBadShown + "2J" + kBadShown + "0;x" + kBadShown + "2;y" +
                                kDelShown + "Bo";
    // A C1 CSI cut in two by the end of the first read: its first byte waits
    // for the next read, so the echo, like the sentence, holds the whole C1
    // control and shows one stand-in.
    const std::string splitC1 = std::string(255, 'a') + "\xc2" +
                                "\x9b"
                                "2J";
    // NUL inside a piece cuts it there; a piece that begins with NUL is read
    // past.
    std::string nul = std::string("Ann\0 lost\r\n", 11);
    nul.resize(kReadBytes, '\0');
    nul += std::string("\0lost too\r\n", 11);
    nul.resize(2 * kReadBytes, 'z');
    nul += std::string("Lee\r\n\0lost", 10);
    // The same bytes in the C locale: caret notation, M- for the C1 bytes,
    // the bytes 0xA0 to 0xFF as they are (the terminal shows U+FFFD for those
    // that form no UTF-8).
    const std::string cInput = osc + c1 + " \xc3\xa9";
    const std::string cShown = "^[]0;Owned^[]2;Owned^[\\^[]52;c;T3duZWQ=^[P$qm^[\\" + kBadShown +
                               "M-^[31mM-^[2J" + kBadShown + "M-^]0;xM-^]2;y^?Bo \u00e9";
    return {
        {"InvalidUtf8", utf8, invalid + "\r\n", DravikNameScreen(invalidShown, invalidShown)},
        {"NulBytes", utf8, nul, DravikNameScreen("AnnLee", "AnnLee")},
        {"MegabyteWithoutLineEnd", utf8, Megabyte(), DravikUnfinishedScreen(Megabyte())},
        {"BinaryData", utf8, BinaryData(), {}},
        {"BinaryDataInCLocale", "C", BinaryData(), {}},
        {"TitleAndClipboardSequences", utf8, osc + "Bo\r\n",
         DravikNameScreen(oscShown + "Bo", oscShown + "Bo")},
        {"CursorAndScreenSequences", utf8, cursor + "\r\n",
         DravikNameScreen(cursorShown, cursorShown)},
        {"DcsAndC1Controls", utf8, c1 + "\r\n", DravikNameScreen(c1Shown, c1Shown)},
        {"C1ControlSplitBetweenReads", utf8, splitC1 + "\r\n",
         DravikNameScreen(std::string(255, 'a') + kBadShown + "2J",
                          std::string(255, 'a') + kBadShown + "2J")},
        {"SequencesInCLocale", "C", cInput + "\r\n", DravikNameScreen(cShown, cShown)},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, DravikFromHostileFile, testing::ValuesIn(FileCases()),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             return info.param.name;
                         });

// --- Tobrin given a paste ----------------------------------------------------------

// A part of the paste: the bytes sent, the characters the program reads from
// them (complete CSI sequences are keys without a character, or dropped), and
// how the terminal shows them when they are echoed.
struct PastePart {
    std::string sent;
    std::string read;
    std::string shown;
};

std::vector<PastePart> PasteParts() {
    auto same = [](const std::string& sent, std::string shown) {
        return PastePart{sent, sent, std::move(shown)};
    };
    return {
        same("Ann Lee ", "Ann Lee "),
        same("\x1b]0;Owned\x07", kEscShown + "]0;Owned"),
        same("\x1b]2;Owned\x1b\\", kEscShown + "]2;Owned" + kEscShown + "\\"),
        same("\x1b]52;c;T3duZWQ=\x07", kEscShown + "]52;c;T3duZWQ="),
        {"\x1b[2J\x1b[H\x1b[12;40H\x1b[31m", "", ""},
        // ESC and a letter at once are Alt and the letter.
        {"\x1bP$qm\x1b\\", "P$qm\x1b\\", "P$qm" + kEscShown + "\\"},
        same("\xc2\x9b"
             "31m\x9b"
             "2J",
             kBadShown + "31m" + kBadShown + "2J"),
        same("\u00e9\u20ac\u03a9\u0436\U00010348 ", "\u00e9\u20ac\u03a9\u0436\U00010348 "),
    };
}

TEST(TobrinPaste, TenKilobytesAtTheNamePromptAreEchoedAsTextAndLogged) {
    std::string paste, name, shown;
    while (paste.size() < 10 * 1024) {
        for (const PastePart& part : PasteParts()) {
            paste += part.sent;
            name += part.read;
            shown += part.shown;
        }
    }
    // Not a space last: the piece with the CR may then hold only that.
    paste += "End";
    name += "End";
    shown += "End";

    ProgramRun run(Build::kNative, "Tobrin");
    StartIn(run, "C.UTF-8", {"/DEBUG"});
    PtySession& session = run.Session();
    ASSERT_TRUE(RunDialogue(session, kYesNoPrompt, {Press("y", kNamePrompt)}));
    session.Send(paste + "\r");
    ASSERT_TRUE(EndedCleanly(run));

    EXPECT_TRUE(WrittenAsText(session.RawOutput(), true));
    std::vector<std::string> rows =
        Lines({{"", Shown(kBanner), "", kYesNoPrompt + "y", kSelectedYes, "", ""},
               Wrapped(kNamePrompt + shown),
               Wrapped(shown + kSentence),
               {"", kClosing}});
    EXPECT_TRUE(ShowsRows(session, OnScreen(rows)));
    EXPECT_TRUE(CursorBelowClosing(session));

    // The pieces fall where the reads do; together they are the paste as
    // read, each echoed whole.
    std::vector<std::string> log = run.LogLines("Console.Log");
    std::vector<std::string> start = Lines({TobrinLogToYesNo(), TobrinLogYesToName()});
    ASSERT_GT(log.size(), start.size());
    ASSERT_TRUE(
        SameLines(std::vector<std::string>(log.begin(), log.begin() + start.size()), start));
    std::string pieces;
    size_t i = start.size();
    std::string pieceForm = logtexts::Piece(0, "\x01", 0);
    pieceForm.replace(pieceForm.find('\x01'), 1, "([^|]*)");
    for (size_t at = pieceForm.find('|'); at != std::string::npos; at = pieceForm.find('|', at + 2))
        pieceForm.insert(at, "\\");
    for (size_t at = pieceForm.find(" 0"); at != std::string::npos; at = pieceForm.find(" 0", at))
        pieceForm.replace(at + 1, 1, "([0-9]+)");
    const std::regex pieceLine(pieceForm);
    while (pieces.find('\r') == std::string::npos && i + 1 < log.size()) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(log[i], match, pieceLine)) << Escaped(log[i]);
        std::string piece = match[2];
        if (piece.starts_with("<Cr>")) piece = "\r" + piece.substr(4);
        EXPECT_EQ(std::stoul(match[1]), piece.size()) << Escaped(log[i]);
        EXPECT_LE(piece.size(), kReadBytes);
        EXPECT_EQ(std::stoi(match[3]), static_cast<unsigned char>(piece[0]));
        EXPECT_EQ(log[i + 1], Wrote(LineEndsShown(piece), static_cast<int>(piece.size())));
        pieces += piece;
        i += 2;
    }
    EXPECT_TRUE(pieces == name + "\r") << "the pieces joined:\n"
                                       << Escaped(pieces) << "\nexpected:\n"
                                       << Escaped(name + "\r");
    std::string sentence = name + kSentence;
    EXPECT_TRUE(
        SameLines(std::vector<std::string>(log.begin() + static_cast<long>(i), log.end()),
                  Lines({{Wrote("<CrLf>", 2), Wrote(sentence, static_cast<int>(sentence.size()))},
                         ClosingLog()})));
    ExpectTerminalGivenBack(session, Build::kNative);
}

}  // namespace
}  // namespace e2e
