// PtySession: the libvterm terminal, its callbacks and the screen queries.
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <sstream>

#include "PtySession.h"

namespace e2e {

namespace {

// Runs the program's output through a libvterm terminal and answers questions about the resulting
// screen, pen, cursor and titles. Feed stores the raw bytes and passes them to libvterm, which
// calls back into VtermCallbacks while it parses; the queries then read libvterm's state or the
// members those callbacks set. m_objLock guards all of this and is not recursive: the callbacks
// run with Feed already holding it and must not lock, and queries built from other queries leave
// the locking to those. SetUpTerminal has to come first, since it creates the terminal the others
// use.
void AppendUtf8(std::string& xstrOut, uint32_t xlngChar) {
    if (xlngChar < 0x80) {
        xstrOut += static_cast<char>(xlngChar);
    } else if (xlngChar < 0x800) {
        xstrOut += static_cast<char>(0xc0 | (xlngChar >> 6));
        xstrOut += static_cast<char>(0x80 | (xlngChar & 0x3f));
    } else if (xlngChar < 0x10000) {
        xstrOut += static_cast<char>(0xe0 | (xlngChar >> 12));
        xstrOut += static_cast<char>(0x80 | ((xlngChar >> 6) & 0x3f));
        xstrOut += static_cast<char>(0x80 | (xlngChar & 0x3f));
    } else {
        xstrOut += static_cast<char>(0xf0 | (xlngChar >> 18));
        xstrOut += static_cast<char>(0x80 | ((xlngChar >> 12) & 0x3f));
        xstrOut += static_cast<char>(0x80 | ((xlngChar >> 6) & 0x3f));
        xstrOut += static_cast<char>(0x80 | (xlngChar & 0x3f));
    }
}

// Default colours give nullopt and palette colours their index. The default test comes first
// because a default colour also carries a concrete value, which would otherwise be returned as if
// the program had chosen it.
Colour ColourOf(const VTermColor& xudtColour, bool xblnForeground) {
    if (xblnForeground ? VTERM_COLOR_IS_DEFAULT_FG(&xudtColour)
                       : VTERM_COLOR_IS_DEFAULT_BG(&xudtColour))
        return std::nullopt;
    if (VTERM_COLOR_IS_INDEXED(&xudtColour)) return xudtColour.indexed.idx;
    // A direct colour: kept apart from every palette index.
    return 0x1000000 | (xudtColour.rgb.red << 16) | (xudtColour.rgb.green << 8) |
           xudtColour.rgb.blue;
}

// Bytes as C escapes, for failure messages.
std::string Escaped(std::string_view xstrBytes) {
    std::string strOut;
    char strHex[8];
    for (unsigned char bytChar : xstrBytes) {
        // Doubling the backslash keeps a typed \x1b distinguishable from a real ESC byte, which is
        // printed in that form.
        if (bytChar == '\\') {
            strOut += "\\\\";
        } else if (bytChar >= 0x20 && bytChar < 0x7f) {
            strOut += static_cast<char>(bytChar);
        } else {
            std::snprintf(strHex, sizeof strHex, "\\x%02x", bytChar);
            strOut += strHex;
        }
    }
    return strOut;
}

}  // namespace

// Static functions, because libvterm takes plain C function pointers; xobjUser is the session
// registered in SetUpTerminal. A result of 1 tells libvterm the event was handled, 0 that it was
// not.
struct VtermCallbacks {
    static int TermProp(VTermProp xudtProp, VTermValue* xudtValue, void* xobjUser) {
        auto* objSession = static_cast<PtySession*>(xobjUser);
        if (xudtProp == VTERM_PROP_TITLE) objSession->m_strTitle = xudtValue->string;
        if (xudtProp == VTERM_PROP_CURSORVISIBLE)
            objSession->m_blnCursorVisible = xudtValue->boolean;
        return 1;
    }

    // XTWINOPS 22 (push) and 23 (pop) with 0 (icon and window title), 2
    // (window title) or no second argument; libvterm 0.1.4 leaves them here.
    static int Csi(const char* xstrLeader, const long xlngArgs[], int xintArgCount,
                   const char* xstrIntermed, char xbytCommand, void* xobjUser) {
        if (xbytCommand != 't' || xstrLeader || xstrIntermed || xintArgCount < 1) return 0;
        // A missing second argument counts as 0, so ESC [ 22 t acts like ESC [ 22 ; 0 t.
        long lngWhich = xintArgCount > 1 ? CSI_ARG_OR(xlngArgs[1], 0) : 0;
        // Other values, such as 1 for the icon title alone, are accepted but leave the window
        // title and its stack untouched.
        if (lngWhich != 0 && lngWhich != 2) return 1;
        auto* objSession = static_cast<PtySession*>(xobjUser);
        long lngOp = CSI_ARG(xlngArgs[0]);
        if (lngOp == 22) objSession->m_strTitleStack.push_back(objSession->m_strTitle);
        // A push keeps the current title in place: with title A, push, set B, pop brings back A. A
        // pop with nothing saved changes nothing.
        if (lngOp == 23 && !objSession->m_strTitleStack.empty()) {
            objSession->m_strTitle = objSession->m_strTitleStack.back();
            objSession->m_strTitleStack.pop_back();
        }
        return 1;
    }

    // The terminal's answers (cursor position reports and the like) go back
    // to the program, as a real terminal sends them.
    static void Output(const char* xbytData, size_t xlngCount, void* xobjUser) {
        auto* objSession = static_cast<PtySession*>(xobjUser);
        (void)!write(objSession->m_intMaster, xbytData, xlngCount);
    }
};

void PtySession::SetUpTerminal(const SpawnOptions& xudtOptions) {
    m_objVterm = vterm_new(xudtOptions.intRows, xudtOptions.intCols);
    vterm_set_utf8(m_objVterm, 1);
    m_objScreen = vterm_obtain_screen(m_objVterm);
    m_objState = vterm_obtain_state(m_objVterm);
    // Static, because libvterm keeps the pointer to the table instead of copying it. Callbacks not
    // set here stay null.
    static const VTermScreenCallbacks udtScreenCallbacks = [] {
        VTermScreenCallbacks udtCallbacks{};
        udtCallbacks.settermprop = VtermCallbacks::TermProp;
        return udtCallbacks;
    }();
    static const VTermParserCallbacks udtFallbacks = [] {
        VTermParserCallbacks udtCallbacks{};
        udtCallbacks.csi = VtermCallbacks::Csi;
        return udtCallbacks;
    }();
    vterm_screen_set_callbacks(m_objScreen, &udtScreenCallbacks, this);
    vterm_screen_set_unrecognised_fallbacks(m_objScreen, &udtFallbacks, this);
    vterm_output_set_callback(m_objVterm, VtermCallbacks::Output, this);
    // Must follow the registration of the callbacks: the reset reports the cursor as visible
    // through TermProp, which sets m_blnCursorVisible.
    vterm_screen_reset(m_objScreen, 1);
    // The starting title goes through the parser so that TermProp stores it like one set by the
    // program. It bypasses Feed, which keeps it out of m_strRaw and the generation count.
    std::string strSetTitle = "\033]2;" + xudtOptions.strTitle + "\007";
    vterm_input_write(m_objVterm, strSetTitle.data(), strSetTitle.size());
}

// Raw bytes, screen and generation change under one lock, so a query never sees half a chunk. A
// sequence may be split between two calls, as libvterm keeps its parser state.
void PtySession::Feed(const char* xbytData, size_t xlngCount) {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    m_strRaw.append(xbytData, xlngCount);
    vterm_input_write(m_objVterm, xbytData, xlngCount);
    ++m_lngGeneration;
}

int PtySession::Rows() const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    int intRows = 0, intCols = 0;
    vterm_get_size(m_objVterm, &intRows, &intCols);
    return intRows;
}

int PtySession::Cols() const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    int intRows = 0, intCols = 0;
    vterm_get_size(m_objVterm, &intRows, &intCols);
    return intCols;
}

// The row's cells up to a column as text: blanks for empty cells, wide
// characters once.
std::string PtySession::RowTextLocked(int xintRow, int xintUpTo) const {
    int intRows = 0, intCols = 0;
    vterm_get_size(m_objVterm, &intRows, &intCols);
    std::string strText;
    if (xintRow < 0 || xintRow >= intRows) return strText;
    // Clamping to the width lets RowText pass INT_MAX for the whole row; the column xintUpTo
    // itself is not included.
    for (int intCol = 0; intCol < std::min(xintUpTo, intCols);) {
        VTermScreenCell udtCell{};
        vterm_screen_get_cell(m_objScreen, VTermPos{xintRow, intCol}, &udtCell);
        if (udtCell.chars[0] == 0) strText += ' ';
        // A cell can hold a base character followed by combining ones; a zero ends the list early.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && udtCell.chars[i]; ++i)
            AppendUtf8(strText, udtCell.chars[i]);
        // A wide character at column 4 moves on to column 6, so its second cell is not read as
        // text.
        intCol += udtCell.width > 1 ? udtCell.width : 1;
    }
    return strText;
}

std::string PtySession::RowText(int xintRow) const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    std::string strText = RowTextLocked(xintRow, INT_MAX);
    // On an all-blank row the search gives npos, and npos + 1 wraps to 0, which erases everything.
    strText.erase(strText.find_last_not_of(' ') + 1);
    return strText;
}

// Only blank rows at the bottom are dropped; those in between stay, so an index in the result is
// still the screen row.
std::vector<std::string> PtySession::ScreenText() const {
    std::vector<std::string> strRows;
    for (int intRow = 0, intRows = Rows(); intRow < intRows; ++intRow)
        strRows.push_back(RowText(intRow));
    while (!strRows.empty() && strRows.back().empty()) strRows.pop_back();
    return strRows;
}

// Trailing blanks are kept, unlike in RowText, so a prompt ending in a space is returned with it.
std::string PtySession::TextBeforeCursor() const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    VTermPos udtPos{};
    vterm_state_get_cursorpos(m_objState, &udtPos);
    return RowTextLocked(udtPos.row, udtPos.col);
}

// Gives the topmost match or -1. Each row is searched alone, so text wrapped onto a second row is
// not found.
int PtySession::FindRow(const std::string& xstrNeedle) const {
    for (int intRow = 0, intRows = Rows(); intRow < intRows; ++intRow)
        if (RowText(intRow).find(xstrNeedle) != std::string::npos) return intRow;
    return -1;
}

// Gives the colour stored in the cell; reverse video is not applied, so the two colours are not
// swapped.
Colour PtySession::Foreground(int xintRow, int xintCol) const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    VTermScreenCell udtCell{};
    vterm_screen_get_cell(m_objScreen, VTermPos{xintRow, xintCol}, &udtCell);
    return ColourOf(udtCell.fg, true);
}

Colour PtySession::Background(int xintRow, int xintCol) const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    VTermScreenCell udtCell{};
    vterm_screen_get_cell(m_objScreen, VTermPos{xintRow, xintCol}, &udtCell);
    return ColourOf(udtCell.bg, false);
}

CursorState PtySession::Cursor() const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    VTermPos udtPos{};
    vterm_state_get_cursorpos(m_objState, &udtPos);
    // libvterm supplies the position, but visibility is the last value TermProp received.
    return {udtPos.row, udtPos.col, m_blnCursorVisible};
}

std::string PtySession::Title() const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    return m_strTitle;
}

// Oldest first: the last entry is the one the next pop restores.
std::vector<std::string> PtySession::TitleStack() const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    return m_strTitleStack;
}

// Describes how the next character would be written, not any cell already on the screen. udtValue
// is reused, so each attribute must be copied out before the next is fetched.
PenState PtySession::Pen() const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    VTermValue udtValue{};
    PenState udtPen;
    vterm_state_get_penattr(m_objState, VTERM_ATTR_FOREGROUND, &udtValue);
    udtPen.udtFg = ColourOf(udtValue.color, true);
    vterm_state_get_penattr(m_objState, VTERM_ATTR_BACKGROUND, &udtValue);
    udtPen.udtBg = ColourOf(udtValue.color, false);
    vterm_state_get_penattr(m_objState, VTERM_ATTR_BOLD, &udtValue);
    udtPen.blnBold = udtValue.boolean;
    vterm_state_get_penattr(m_objState, VTERM_ATTR_UNDERLINE, &udtValue);
    // Underline is a number because it has several styles; any of them counts as underlined.
    udtPen.blnUnderline = udtValue.number != 0;
    vterm_state_get_penattr(m_objState, VTERM_ATTR_REVERSE, &udtValue);
    udtPen.blnReverse = udtValue.boolean;
    return udtPen;
}

std::string PtySession::RawOutput() const {
    std::lock_guard<std::mutex> objGuard(m_objLock);
    return m_strRaw;
}

// Call it without holding m_objLock, as each query takes the lock itself. Output fed in between
// can therefore make the parts show slightly different moments.
std::string PtySession::Dump() const {
    std::ostringstream objOut;
    objOut << "---- screen (" << Rows() << "x" << Cols() << ") ----\n";
    std::vector<std::string> strRows = ScreenText();
    for (size_t i = 0; i < strRows.size(); ++i)
        objOut << (i < 10 ? " " : "") << i << "|" << strRows[i] << "|\n";
    CursorState udtCursor = Cursor();
    objOut << "cursor " << udtCursor.intRow << "," << udtCursor.intCol
           << (udtCursor.blnVisible ? " visible" : " hidden") << "; title \"" << Title()
           << "\"; titles saved " << TitleStack().size() << "; ";
    PrintTo(Status(), &objOut);
    std::string strRaw = RawOutput();
    // With 1000 bytes received the tail starts at 400; with 600 or fewer, everything is shown.
    size_t lngFrom = strRaw.size() > 600 ? strRaw.size() - 600 : 0;
    objOut << "\n---- last " << strRaw.size() - lngFrom << " of " << strRaw.size()
           << " bytes received ----\n"
           << Escaped(std::string_view(strRaw).substr(lngFrom)) << "\n";
    return objOut.str();
}

}  // namespace e2e
