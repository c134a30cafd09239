// Hostile input, native build, in a pseudo-terminal. Dravik reads its name
// from a "<" file of invalid UTF-8, NUL bytes, a megabyte without a line end,
// binary data or terminal escape sequences; Tobrin gets a 10 KB paste at its
// name prompt. Each run must show what it echoes as visible text (no escape
// sequence or C1 control reaches the terminal but the backend's own), leave
// the title, cursor and screen to the program, log the bytes as the read
// rules cut them, end with exit status 0 (a sanitizer report fails it) and
// give the terminal back.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string_view>

#include "Dialogues.h"
#include "EscapeScan.h"
#include "SanitizerLogs.h"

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
const std::string kStopLine = "....Set m_blnExitNow = True....";

std::string Escaped(std::string_view xstrBytes) {
    std::string strOut;
    for (unsigned char bytChar : xstrBytes) {
        if (bytChar >= 0x20 && bytChar < 0x7f && bytChar != '\\') {
            strOut += static_cast<char>(bytChar);
        } else {
            char strHex[8];
            std::snprintf(strHex, sizeof strHex, "\\x%02x", bytChar);
            strOut += strHex;
        }
    }
    return strOut;
}

// --- UTF-8 as a terminal decodes it ----------------------------------------

// The length of the well-formed UTF-8 character at the start (no overlong
// form, no surrogate, nothing above U+10FFFF), 0 when there is none.
size_t Utf8Length(std::string_view xstrText) {
    auto fnByte = [&](size_t i) { return static_cast<unsigned char>(xstrText[i]); };
    unsigned char bytLead = fnByte(0);
    if (bytLead < 0x80) return 1;
    size_t lngLength = bytLead >= 0xc2 && bytLead <= 0xdf   ? 2
                       : bytLead >= 0xe0 && bytLead <= 0xef ? 3
                       : bytLead >= 0xf0 && bytLead <= 0xf4 ? 4
                                                            : 0;
    if (lngLength == 0 || xstrText.size() < lngLength) return 0;
    for (size_t i = 1; i < lngLength; ++i)
        if ((fnByte(i) & 0xc0) != 0x80) return 0;
    unsigned char bytSecond = fnByte(1);
    if ((bytLead == 0xe0 && bytSecond < 0xa0) || (bytLead == 0xed && bytSecond > 0x9f) ||
        (bytLead == 0xf0 && bytSecond < 0x90) || (bytLead == 0xf4 && bytSecond > 0x8f))
        return 0;
    return lngLength;
}

// Characters as the locale's conversion counts them: in UTF-8 a byte that
// begins no character counts as one; in the C locale every byte is one.
size_t Characters(std::string_view xstrText, bool xblnUtf8) {
    size_t lngCount = 0;
    for (size_t i = 0; i < xstrText.size(); ++lngCount)
        i += xblnUtf8 ? std::max<size_t>(Utf8Length(xstrText.substr(i)), 1) : 1;
    return lngCount;
}

// --- What the terminal was sent ---------------------------------------------

// The backend's own sequences: colours, cursor, autowrap, the title stack and
// the program's own title.
const std::regex kOwnSequence(
    "\x1b\\[0(;[0-9]+)*m|\x1b\\[\\?25[hl]|\x1b\\[[0-9] q|\x1b\\[\\?7h|\x1b\\[2[23];0t|"
    "\x1b\\]2;(Dravik|Tobrin) Console\x07");

// Apart from the backend's own sequences the output is text: no other escape
// sequence, no C0 control but BEL, BS, TAB, LF and CR, no DEL, and no C1
// control, neither as a character (U+0080 to U+009F) nor as a byte 0x80 to
// 0x9F outside a UTF-8 character (an 8-bit terminal's CSI, OSC...). In a
// UTF-8 locale the text is valid UTF-8 as well.
testing::AssertionResult WrittenAsText(const std::string& xstrRaw, bool xblnUtf8) {
    std::string strText;
    size_t lngFrom = 0;
    for (const std::string& strSequence : EscapeSequences(xstrRaw)) {
        size_t lngAt = xstrRaw.find(strSequence, lngFrom);
        if (lngAt == std::string::npos || !std::regex_match(strSequence, kOwnSequence))
            return testing::AssertionFailure()
                   << "the terminal was sent the sequence " << Escaped(strSequence);
        strText.append(xstrRaw, lngFrom, lngAt - lngFrom);
        lngFrom = lngAt + strSequence.size();
    }
    strText.append(xstrRaw, lngFrom);
    for (size_t i = 0; i < strText.size();) {
        auto bytChar = static_cast<unsigned char>(strText[i]);
        size_t lngLength = Utf8Length(std::string_view(strText).substr(i));
        std::string strWhat;
        if ((bytChar < 0x20 && std::string_view("\a\b\t\n\r").find(static_cast<char>(bytChar)) ==
                                   std::string_view::npos) ||
            bytChar == 0x7f)
            strWhat = "a control character";
        else if (lngLength == 2 && bytChar == 0xc2 &&
                 static_cast<unsigned char>(strText[i + 1]) < 0xa0)
            strWhat = "a C1 control";
        else if (lngLength == 0 && bytChar <= 0x9f)
            strWhat = "a C1 byte";
        else if (lngLength == 0 && xblnUtf8)
            strWhat = "a byte that is not UTF-8";
        if (!strWhat.empty()) {
            size_t lngStart = i < 40 ? 0 : i - 40;
            return testing::AssertionFailure()
                   << "the terminal was sent " << strWhat << " among the text: ..."
                   << Escaped(std::string_view(strText).substr(lngStart, 80)) << "...";
        }
        i += std::max<size_t>(lngLength, 1);
    }
    return testing::AssertionSuccess();
}

// --- What the screen shows ----------------------------------------------------

// Rows of a text of one-cell characters written from the first column, wrapped
// at the right margin, each without its trailing blanks.
std::vector<std::string> Wrapped(const std::string& xstrText) {
    std::vector<std::string> strRows(1);
    int intCells = 0;
    for (size_t i = 0; i < xstrText.size();) {
        if (intCells == kCols) {
            strRows.emplace_back();
            intCells = 0;
        }
        size_t lngLength = std::max<size_t>(Utf8Length(std::string_view(xstrText).substr(i)), 1);
        strRows.back().append(xstrText, i, lngLength);
        i += lngLength;
        ++intCells;
    }
    for (std::string& strRow : strRows) strRow = Shown(strRow);
    return strRows;
}

// The rows from the top that are still on the screen once the cursor stands
// in the row below the last of them.
std::vector<std::string> OnScreen(std::vector<std::string> xstrRows) {
    if (xstrRows.size() > kRows - 1) xstrRows.erase(xstrRows.begin(), xstrRows.end() - (kRows - 1));
    return xstrRows;
}

const std::vector<std::string> kDravikToName = {"", Shown(kBanner), "", "", ""};

// Dravik's screen after a name that ends with a line end: the echo behind
// the prompt, the sentence and the closing text. The texts are as shown.
std::vector<std::string> DravikNameScreen(const std::string& xstrEcho,
                                          const std::string& xstrName) {
    return Lines({kDravikToName,
                  Wrapped(kNamePrompt + xstrEcho),
                  {""},
                  Wrapped(xstrName + kSentence),
                  {"", kClosing}});
}

// Dravik's screen after input that ended before any CR.
std::vector<std::string> DravikUnfinishedScreen(const std::string& xstrEcho) {
    return Lines({kDravikToName, Wrapped(kNamePrompt + xstrEcho), {"", kClosing}});
}

// --- What the log holds ---------------------------------------------------------

// The text with its trailing CR LF and CR shown as the log shows them.
std::string LineEndsShown(std::string xstrText) {
    std::string strTokens;
    while (true) {
        if (xstrText.ends_with("\r\n")) {
            xstrText.resize(xstrText.size() - 2);
            strTokens += "<CrLf>";
        } else if (xstrText.ends_with('\r')) {
            xstrText.pop_back();
            strTokens += "<Cr>";
        } else {
            return xstrText + strTokens;
        }
    }
}

std::string PieceLine(const std::string& xstrPiece, size_t xlngCount) {
    std::string strShown = xstrPiece[0] == '\r' ? "<Cr>" + xstrPiece.substr(1) : xstrPiece;
    return "Read the following " + std::to_string(xlngCount) + " characters: |" + strShown +
           "| -- ASCII: " + std::to_string(static_cast<unsigned char>(xstrPiece[0]));
}

// Dravik's log for an input file, by the read rules: reads of at most 256
// bytes; each piece cut at its first NUL (its count then the characters left)
// and read past when nothing is left; mapped by its first byte (Ctrl-C ends
// the run; Backspace gives BS, space, BS; Tab gives nothing, which ends the
// name); the name ends at the piece that holds a CR.
std::vector<std::string> DravikLog(const std::string& xstrInput, bool xblnUtf8) {
    std::vector<std::string> strLog = DravikLogToName();
    std::string strAll;
    size_t lngAt = 0;
    while (true) {
        std::string strPiece;
        size_t lngCount = 0;
        while (strPiece.empty() && lngAt < xstrInput.size()) {
            std::string strRead = xstrInput.substr(lngAt, kReadBytes);
            lngAt += strRead.size();
            strLog.push_back("Number characters read: " + std::to_string(strRead.size()));
            strPiece = strRead.substr(0, strRead.find('\0'));
            lngCount =
                strPiece.size() == strRead.size() ? strRead.size() : Characters(strPiece, xblnUtf8);
        }
        if (strPiece.empty()) break;
        strLog.push_back(PieceLine(strPiece, lngCount));
        int intCode = static_cast<unsigned char>(strPiece[0]);
        if (intCode == 3) return Lines({strLog, {kStopLine, "Exit type: Hit Ctrl-C keys."}});
        std::string strResult = intCode == 8 ? "\b \b" : intCode == 9 ? "" : strPiece;
        strLog.push_back(Wrote(LineEndsShown(strResult), static_cast<int>(strResult.size())));
        strLog.push_back("Original strRtn = *" + strResult + "*");
        if (strResult.empty()) return Lines({strLog, ClosingLog()});
        if (strResult.find('\r') != std::string::npos) {
            std::erase(strResult, '\r');
            std::erase(strResult, '\n');
            strAll += strResult;
            std::string strSentence = strAll + kSentence;
            return Lines(
                {strLog,
                 {Wrote("<CrLf>", 2), "strRtn = *" + strResult + "*", "strAll = *" + strAll + "*",
                  Wrote(strSentence, static_cast<int>(strSentence.size()))},
                 ClosingLog()});
        }
        strAll += strResult;
    }
    strLog.push_back("Original strRtn = **");
    return Lines({strLog, ClosingLog()});
}

// Compares logs line by line and names the first difference, so that a
// megabyte of log does not flood the message.
testing::AssertionResult SameLines(const std::vector<std::string>& xstrSeen,
                                   const std::vector<std::string>& xstrExpected) {
    for (size_t i = 0; i < std::min(xstrSeen.size(), xstrExpected.size()); ++i)
        if (xstrSeen[i] != xstrExpected[i])
            return testing::AssertionFailure()
                   << "line " << i + 1 << " is\n  " << Escaped(xstrSeen[i].substr(0, 400))
                   << "\nexpected\n  " << Escaped(xstrExpected[i].substr(0, 400));
    if (xstrSeen.size() != xstrExpected.size())
        return testing::AssertionFailure()
               << xstrSeen.size() << " lines, expected " << xstrExpected.size();
    return testing::AssertionSuccess();
}

// --- Running a program ------------------------------------------------------------

// Starts the program in the locale, its sanitizer reports going to its folder.
void StartIn(ProgramRun& xobjRun, const std::string& xstrLocale,
             const std::vector<std::string>& xstrArgs) {
    std::map<std::string, std::string> strEnv = SanitizerEnvironment(xobjRun.Dir());
    strEnv["LC_ALL"] = xstrLocale;
    xobjRun.Start(xstrArgs, strEnv);
}

// The run ended by itself with status 0 (a sanitizer that finds a fault ends
// it with 1), and without a sanitizer report, in its folder or, as
// UndefinedBehaviorSanitizer writes them beside AddressSanitizer, on the
// terminal.
testing::AssertionResult EndedCleanly(ProgramRun& xobjRun) {
    const PtySession& objSession = xobjRun.Session();
    ExitStatus udtStatus = objSession.WaitForExit(kLongWait);
    std::string strReports = SanitizerReports(xobjRun.Dir());
    bool blnOnScreen = objSession.RawOutput().find(": runtime error: ") != std::string::npos;
    if (udtStatus == ExitStatus::Exited(0) && strReports.empty() && !blnOnScreen)
        return testing::AssertionSuccess();
    std::ostringstream objStatus;
    PrintTo(udtStatus, &objStatus);
    return testing::AssertionFailure() << "the program " << objStatus.str() << "\n"
                                       << strReports << objSession.Dump();
}

// The screen, without the whole dump of a big run when it differs.
testing::AssertionResult ShowsRows(const PtySession& xobjSession,
                                   const std::vector<std::string>& xstrRows) {
    std::vector<std::string> strSeen = xobjSession.ScreenText();
    if (strSeen == xstrRows) return testing::AssertionSuccess();
    testing::AssertionResult udtResult = testing::AssertionFailure();
    udtResult << "the screen differs; expected:\n";
    for (const std::string& strRow : xstrRows) udtResult << "  |" << strRow << "|\n";
    return udtResult << xobjSession.Dump();
}

// The cursor stands at the start of the row below the closing text.
testing::AssertionResult CursorBelowClosing(const PtySession& xobjSession) {
    std::vector<std::string> strRows = xobjSession.ScreenText();
    CursorState udtCursor = xobjSession.Cursor();
    if (!strRows.empty() && strRows.back() == kClosing &&
        udtCursor.intRow == static_cast<int>(strRows.size()) && udtCursor.intCol == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the closing text is not the last row with the cursor "
                                          "below it\n"
                                       << xobjSession.Dump();
}

// --- Dravik reading a hostile file ---------------------------------------------

struct FileCase {
    const char* strName;
    std::string strLocale;
    std::string strInput;
    // The rows expected from the top; empty: only the closing text at the end
    // is known (the echo of binary data moves the cursor with its BS, TAB,
    // CR and LF, as a console does).
    std::vector<std::string> strScreen;
    friend void PrintTo(const FileCase& xudtCase, std::ostream* xos) { *xos << xudtCase.strName; }
};

class DravikFromHostileFile : public testing::TestWithParam<FileCase> {};

TEST_P(DravikFromHostileFile, EchoesTextOnlyLogsTheBytesAndGivesTheTerminalBack) {
    const FileCase& udtCase = GetParam();
    bool blnUtf8 = udtCase.strLocale != "C";
    ProgramRun objRun(Build::Native, "Dravik");
    WriteFile(objRun.Dir() / "in.txt", udtCase.strInput);
    StartIn(objRun, udtCase.strLocale, {"<", "in.txt"});
    PtySession& objSession = objRun.Session();
    ASSERT_TRUE(EndedCleanly(objRun));

    EXPECT_TRUE(WrittenAsText(objSession.RawOutput(), blnUtf8));
    std::vector<std::string> strLog = DravikLog(udtCase.strInput, blnUtf8);
    EXPECT_TRUE(SameLines(objRun.LogLines("Dravik.Log"), AsRead(strLog)));
    if (!udtCase.strScreen.empty()) {
        EXPECT_TRUE(ShowsRows(objSession, OnScreen(udtCase.strScreen)));
    }
    if (!udtCase.strScreen.empty() && udtCase.strScreen.size() < kRows) {
        EXPECT_TRUE(HasColours(objSession, {5, 0, static_cast<int>(kNamePrompt.size()), 14}));
    }
    if (strLog.back() == ClosingLog().back()) {
        EXPECT_TRUE(CursorBelowClosing(objSession));
    }
    ExpectTerminalGivenBack(objSession, Build::Native);
}

// A megabyte of printable text without a CR or LF: 4096 reads, each echoed.
std::string Megabyte() {
    const std::string strLine = "the quick brown fox jumps over the lazy dog 0123456789 ";
    std::string strText;
    while (strText.size() < 1024 * 1024) strText += strLine;
    strText.resize(1024 * 1024);
    return strText;
}

// Random bytes of every value but CR, so that the name runs on until a
// piece's first byte ends it: with this seed the 120th read begins with
// Ctrl-C, and the run ends through the control handler.
std::string BinaryData() {
    std::mt19937 objRandom(20261222);
    std::string strData(64 * 1024, '\0');
    for (char& bytChar : strData) {
        bytChar = static_cast<char>(objRandom() & 0xff);
        if (bytChar == '\r') bytChar = '\x0e';
    }
    return strData + "\r\n";
}

std::vector<FileCase> FileCases() {
    const std::string strUtf8 = "C.UTF-8";
    // Bytes that begin no character, overlong forms, a surrogate, code points
    // above U+10FFFF (which glibc's decoder takes), a character cut short.
    const std::string strInvalid =
        "Ann \xff\xfe Lee \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xf8\x88\x80\x80\x80 x\xe2\x82";
    const std::string strInvalidShown =
        "Ann " + kBadShown + kBadShown + " Lee " + kBadShown + kBadShown + " " + kBadShown +
        kBadShown + kBadShown + " " + kBadShown + kBadShown + kBadShown + kBadShown + " " +
        kBadShown + kBadShown + kBadShown + kBadShown + kBadShown + " x" + kBadShown + kBadShown;
    // The window title (OSC 0 with BEL, OSC 2 with ST), the clipboard
    // (OSC 52), the cursor (CUP, home), the screen (ED 2 and 3, RIS).
    const std::string strOsc = "\x1b]0;Owned\x07\x1b]2;Owned\x1b\\\x1b]52;c;T3duZWQ=\x07";
    const std::string strOscShown = kEscShown + "]0;Owned" + kEscShown + "]2;Owned" + kEscShown +
                                    "\\" + kEscShown + "]52;c;T3duZWQ=";
    const std::string strCursor =
        "\x1b[H\x1b[2J\x1b[12;40HBo\x1b[3J\x1b"
        "c";
    const std::string strCursorShown = kEscShown + "[H" + kEscShown + "[2J" + kEscShown +
                                       "[12;40HBo" + kEscShown + "[3J" + kEscShown + "c";
    // A DCS status request (a terminal would answer it into the input), C1
    // CSI and OSC as UTF-8 characters and as 8-bit bytes, DEL.
    const std::string strC1 =
        "\x1bP$qm\x1b\\\xc2\x9b"
        "31m\x9b"
        "2J\xc2\x9d"
        "0;x\x07\x9d"
        "2;y\x07\x7f"
        "Bo";
    const std::string strC1Shown = kEscShown + "P$qm" + kEscShown + "\\" + kBadShown + "31m" +
                                   kBadShown + "2J" + kBadShown + "0;x" + kBadShown + "2;y" +
                                   kDelShown + "Bo";
    // A C1 CSI cut in two by the end of the first read: each half alone is no
    // character and is echoed as U+FFFD. The sentence, written at once, holds
    // the whole C1 control and shows one stand-in.
    const std::string strSplitC1 = std::string(255, 'a') + "\xc2" +
                                   "\x9b"
                                   "2J";
    // NUL inside a piece cuts it there; a piece that begins with NUL is read
    // past.
    std::string strNul = std::string("Ann\0 lost\r\n", 11);
    strNul.resize(kReadBytes, '\0');
    strNul += std::string("\0lost too\r\n", 11);
    strNul.resize(2 * kReadBytes, 'z');
    strNul += std::string("Lee\r\n\0lost", 10);
    // The same bytes in the C locale: caret notation, M- for the C1 bytes,
    // the bytes 0xA0 to 0xFF as they are (the terminal shows U+FFFD for those
    // that form no UTF-8).
    const std::string strCInput = strOsc + strC1 + " \xc3\xa9";
    const std::string strCShown = "^[]0;Owned^[]2;Owned^[\\^[]52;c;T3duZWQ=^[P$qm^[\\" + kBadShown +
                                  "M-^[31mM-^[2J" + kBadShown + "M-^]0;xM-^]2;y^?Bo \u00e9";
    return {
        {"InvalidUtf8", strUtf8, strInvalid + "\r\n",
         DravikNameScreen(strInvalidShown, strInvalidShown)},
        {"NulBytes", strUtf8, strNul, DravikNameScreen("AnnLee", "AnnLee")},
        {"MegabyteWithoutLineEnd", strUtf8, Megabyte(), DravikUnfinishedScreen(Megabyte())},
        {"BinaryData", strUtf8, BinaryData(), {}},
        {"BinaryDataInCLocale", "C", BinaryData(), {}},
        {"TitleAndClipboardSequences", strUtf8, strOsc + "Bo\r\n",
         DravikNameScreen(strOscShown + "Bo", strOscShown + "Bo")},
        {"CursorAndScreenSequences", strUtf8, strCursor + "\r\n",
         DravikNameScreen(strCursorShown, strCursorShown)},
        {"DcsAndC1Controls", strUtf8, strC1 + "\r\n", DravikNameScreen(strC1Shown, strC1Shown)},
        {"C1ControlSplitBetweenReads", strUtf8, strSplitC1 + "\r\n",
         DravikNameScreen(std::string(255, 'a') + kBadShown + kBadShown + "2J",
                          std::string(255, 'a') + kBadShown + "2J")},
        {"SequencesInCLocale", "C", strCInput + "\r\n", DravikNameScreen(strCShown, strCShown)},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, DravikFromHostileFile, testing::ValuesIn(FileCases()),
                         [](const testing::TestParamInfo<FileCase>& xudtInfo) {
                             return xudtInfo.param.strName;
                         });

// --- Tobrin given a paste ----------------------------------------------------------

// A part of the paste: the bytes sent, the characters the program reads from
// them (complete CSI sequences are keys without a character, or dropped), and
// how the terminal shows them when they are echoed.
struct PastePart {
    std::string strSent;
    std::string strRead;
    std::string strShown;
};

std::vector<PastePart> PasteParts() {
    auto fnSame = [](std::string xstrSent, std::string xstrShown) {
        return PastePart{xstrSent, xstrSent, std::move(xstrShown)};
    };
    return {
        fnSame("Ann Lee ", "Ann Lee "),
        fnSame("\x1b]0;Owned\x07", kEscShown + "]0;Owned"),
        fnSame("\x1b]2;Owned\x1b\\", kEscShown + "]2;Owned" + kEscShown + "\\"),
        fnSame("\x1b]52;c;T3duZWQ=\x07", kEscShown + "]52;c;T3duZWQ="),
        {"\x1b[2J\x1b[H\x1b[12;40H\x1b[31m", "", ""},
        fnSame("\x1bP$qm\x1b\\", kEscShown + "P$qm" + kEscShown + "\\"),
        fnSame("\xc2\x9b"
               "31m\x9b"
               "2J",
               kBadShown + "31m" + kBadShown + "2J"),
        fnSame("\u00e9\u20ac\u03a9\u0436\U00010348 ", "\u00e9\u20ac\u03a9\u0436\U00010348 "),
    };
}

TEST(TobrinPaste, TenKilobytesAtTheNamePromptAreEchoedAsTextAndLogged) {
    std::string strPaste, strName, strShown;
    while (strPaste.size() < 10 * 1024) {
        for (const PastePart& udtPart : PasteParts()) {
            strPaste += udtPart.strSent;
            strName += udtPart.strRead;
            strShown += udtPart.strShown;
        }
    }
    // Not a space last: the piece with the CR may then hold only that.
    strPaste += "End";
    strName += "End";
    strShown += "End";

    ProgramRun objRun(Build::Native, "Tobrin");
    StartIn(objRun, "C.UTF-8", {"/DEBUG"});
    PtySession& objSession = objRun.Session();
    ASSERT_TRUE(RunDialogue(objSession, kYesNoPrompt, {Press("y", kNamePrompt)}));
    objSession.Send(strPaste + "\r");
    ASSERT_TRUE(EndedCleanly(objRun));

    EXPECT_TRUE(WrittenAsText(objSession.RawOutput(), true));
    std::vector<std::string> strRows =
        Lines({{"", Shown(kBanner), "", kYesNoPrompt + "y", "You selected 'YES'", "", ""},
               Wrapped(kNamePrompt + strShown),
               Wrapped(strShown + kSentence),
               {"", kClosing}});
    EXPECT_TRUE(ShowsRows(objSession, OnScreen(strRows)));
    EXPECT_TRUE(CursorBelowClosing(objSession));

    // The pieces fall where the reads do; together they are the paste as
    // read, each echoed whole.
    std::vector<std::string> strLog = objRun.LogLines("Console.Log");
    std::vector<std::string> strStart = Lines({TobrinLogToYesNo(), TobrinLogYesToName()});
    ASSERT_GT(strLog.size(), strStart.size());
    ASSERT_TRUE(SameLines(
        std::vector<std::string>(strLog.begin(), strLog.begin() + strStart.size()), strStart));
    std::string strPieces;
    size_t i = strStart.size();
    const std::regex udtPieceLine(
        "Read the following ([0-9]+) characters: \\|([^|]*)\\| -- ASCII: ([0-9]+)");
    while (strPieces.find('\r') == std::string::npos && i + 1 < strLog.size()) {
        std::smatch udtMatch;
        ASSERT_TRUE(std::regex_match(strLog[i], udtMatch, udtPieceLine)) << Escaped(strLog[i]);
        std::string strPiece = udtMatch[2];
        if (strPiece.starts_with("<Cr>")) strPiece = "\r" + strPiece.substr(4);
        EXPECT_EQ(std::stoul(udtMatch[1]), strPiece.size()) << Escaped(strLog[i]);
        EXPECT_LE(strPiece.size(), kReadBytes);
        EXPECT_EQ(std::stoi(udtMatch[3]), static_cast<unsigned char>(strPiece[0]));
        EXPECT_EQ(strLog[i + 1], Wrote(LineEndsShown(strPiece), static_cast<int>(strPiece.size())));
        strPieces += strPiece;
        i += 2;
    }
    EXPECT_TRUE(strPieces == strName + "\r") << "the pieces joined:\n"
                                             << Escaped(strPieces) << "\nexpected:\n"
                                             << Escaped(strName + "\r");
    std::string strSentence = strName + kSentence;
    EXPECT_TRUE(SameLines(
        std::vector<std::string>(strLog.begin() + static_cast<long>(i), strLog.end()),
        Lines({{Wrote("<CrLf>", 2), Wrote(strSentence, static_cast<int>(strSentence.size()))},
               ClosingLog()})));
    ExpectTerminalGivenBack(objSession, Build::Native);
}

}  // namespace
}  // namespace e2e
