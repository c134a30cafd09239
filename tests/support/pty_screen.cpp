// PtySession: the libvterm terminal, its callbacks and the screen queries.
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <sstream>

#include "pty_session.h"

namespace e2e {

namespace {

// Encodes one code point by its range. U+20AC falls below 0x10000, so it becomes the three bytes
// E2 82 AC: the top four bits, then two groups of six. Nothing checks for values past U+10FFFF, so
// the caller passes only what a cell holds.
void AppendUtf8(std::string& out, uint32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xc0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3f));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xe0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (ch & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (ch & 0x3f));
    }
}

// A palette index comes back as itself and a direct colour as its RGB value with bit 24 set, so
// index 1 gives 1 while RGB 0,0,1 gives 0x1000001.
Colour ColourOf(const VTermColor& colour, bool foreground) {
    // The default test comes first because libvterm marks a default colour with a flag beside an
    // ordinary index or RGB value, which the later branches would otherwise return.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return std::nullopt;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    // A direct colour: kept apart from every palette index.
    return 0x1000000 | (colour.rgb.red << 16) | (colour.rgb.green << 8) | colour.rgb.blue;
}

// Bytes as C escapes, for failure messages.
std::string Escaped(std::string_view bytes) {
    std::string out;
    // The longest escape, such as \x1b, takes four characters and a terminating null, so eight
    // bytes are enough.
    char hex[8];
    for (unsigned char ch : bytes) {
        // A backslash is doubled so that a printed \x1b can only mean the byte 0x1b, not four
        // characters the program sent.
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch >= 0x20 && ch < 0x7f) {
            out += static_cast<char>(ch);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            out += hex;
        }
    }
    return out;
}

}  // namespace

// These run inside libvterm calls. During Feed, Resize and the flush the calling thread already
// holds lock_, which is not recursive, so a callback that locked it or called a public query would
// deadlock. They use the session's fields directly.
struct VtermCallbacks {
    static int TermProp(VTermProp prop, VTermValue* value, void* user) {
        auto* session = static_cast<PtySession*>(user);
        if (prop == VTERM_PROP_TITLE) session->title_ = value->string;
        if (prop == VTERM_PROP_CURSORVISIBLE) session->cursorVisible_ = value->boolean;
        return 1;
    }

    // XTWINOPS 22 (push) and 23 (pop) with 0 (icon and window title), 2
    // (window title) or no second argument; libvterm 0.1.4 leaves them here.
    static int Csi(const char* leader, const long args[], int argCount, const char* intermed,
                   char command, void* user) {
        // Returning 0 tells libvterm the sequence was not handled; a sequence with a leader such
        // as '?' or with intermediates is a different command even when it ends in 't'.
        if (command != 't' || leader || intermed || argCount < 1) return 0;
        // ESC[22t and ESC[22;0t both give 0 here, and ESC[22;2t gives 2. A second argument of 1
        // concerns the icon title alone, which is not tracked, so it is accepted without effect.
        long which = argCount > 1 ? CSI_ARG_OR(args[1], 0) : 0;
        if (which != 0 && which != 2) return 1;
        auto* session = static_cast<PtySession*>(user);
        long op = CSI_ARG(args[0]);
        if (op == 22) session->titleStack_.push_back(session->title_);
        // A pop with nothing saved leaves the title as it is.
        if (op == 23 && !session->titleStack_.empty()) {
            session->title_ = session->titleStack_.back();
            session->titleStack_.pop_back();
        }
        return 1;
    }

    // The terminal's answers (cursor position reports and the like) go back
    // to the program, as a real terminal sends them.
    static void Output(const char* data, size_t count, void* user) {
        // What is written to the master arrives as input on the program's side, just as keys from
        // Send do.
        auto* session = static_cast<PtySession*>(user);
        (void)!write(session->master_, data, count);
    }
};

// Runs before the reader thread starts, so it needs no lock. The callbacks go in before the reset
// and the first title, because both report through them.
void PtySession::SetUpTerminal(const SpawnOptions& options) {
    vterm_ = vterm_new(options.rows, options.cols);
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    state_ = vterm_obtain_state(vterm_);
    // libvterm keeps the pointer to the callback table, not a copy, so the table has to outlive
    // this call; static storage gives one table to all sessions, with the session itself passed as
    // user data.
    static const VTermScreenCallbacks screenCallbacks = [] {
        VTermScreenCallbacks callbacks{};
        callbacks.settermprop = VtermCallbacks::TermProp;
        return callbacks;
    }();
    static const VTermParserCallbacks fallbacks = [] {
        VTermParserCallbacks callbacks{};
        callbacks.csi = VtermCallbacks::Csi;
        return callbacks;
    }();
    vterm_screen_set_callbacks(screen_, &screenCallbacks, this);
    vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks, this);
    vterm_output_set_callback(vterm_, VtermCallbacks::Output, this);
    // A hard reset announces the initial properties, which is how cursorVisible_ learns the
    // starting state.
    vterm_screen_reset(screen_, 1);
    // The starting title goes through the parser as OSC 2 and so reaches title_ by the same path
    // as a title from the program. It bypasses Feed, so RawOutput does not contain it.
    std::string setTitle = "\033]2;" + options.title + "\007";
    vterm_input_write(vterm_, setTitle.data(), setTitle.size());
}

namespace {

// The length of `bytes` without an unfinished UTF-8 sequence at its end: a
// lead byte followed by fewer continuation bytes than it announces.
size_t WithoutUnfinishedUtf8(std::string_view bytes) {
    const size_t size = bytes.size();
    // Three bytes back is far enough, since a sequence has at most four bytes and one with all
    // four is complete.
    for (size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // For 'a' E2 82 the lead byte is found at back 2 and announces 3, so the result is 1 and
        // two bytes wait. Once AC has followed, back is 3 and the full size is returned.
        return back < length ? size - back : size;
    }
    // Reached for empty input or when the last bytes looked at are all continuation bytes; no lead
    // byte is near enough to wait for, so everything is passed on.
    return size;
}

}  // namespace

// libvterm decodes a UTF-8 sequence cut between two writes as stand-ins (one
// for the lead byte, one for the rest), so the cut tail of one read waits for
// the next read, or for the end of the output (FlushHeldOutputLocked).
void PtySession::Feed(const char* data, size_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    // The raw record takes the bytes at once, including a tail that the terminal has not been
    // given yet.
    raw_.append(data, count);
    heldUtf8_.append(data, count);
    const size_t whole = WithoutUnfinishedUtf8(heldUtf8_);
    vterm_input_write(vterm_, heldUtf8_.data(), whole);
    heldUtf8_.erase(0, whole);
    // Tells WaitUntil that its condition is worth testing again; the change of generation_ is made
    // under the same lock as the change it announces.
    ++generation_;
}

// The caller holds lock_. It is called when no more output can complete the tail, so the terminal
// shows whatever it makes of the fragment; with nothing held it writes zero bytes.
void PtySession::FlushHeldOutputLocked() {
    vterm_input_write(vterm_, heldUtf8_.data(), heldUtf8_.size());
    heldUtf8_.clear();
}

// Takes lock_ itself, like the other public queries, so code that already holds the lock asks
// vterm_get_size directly.
int PtySession::Rows() const {
    std::lock_guard<std::mutex> guard(lock_);
    int rows = 0, cols = 0;
    vterm_get_size(vterm_, &rows, &cols);
    return rows;
}

int PtySession::Cols() const {
    std::lock_guard<std::mutex> guard(lock_);
    int rows = 0, cols = 0;
    vterm_get_size(vterm_, &rows, &cols);
    return cols;
}

// The row's cells up to a column as text: blanks for empty cells, wide
// characters once.
std::string PtySession::RowTextLocked(int row, int upTo) const {
    // The caller holds lock_. A row outside the screen gives an empty string, and upTo may exceed
    // the width, as RowText's INT_MAX does.
    int rows = 0, cols = 0;
    vterm_get_size(vterm_, &rows, &cols);
    std::string text;
    if (row < 0 || row >= rows) return text;
    for (int col = 0; col < std::min(upTo, cols);) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        if (cell.chars[0] == 0) text += ' ';
        // A cell can hold a base character followed by combining ones; the list ends at the first
        // zero or at the cell's capacity.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
            AppendUtf8(text, cell.chars[i]);
        // A character of width 2 also occupies the next cell, which holds a filler value and no
        // text, so that cell is stepped over.
        col += cell.width > 1 ? cell.width : 1;
    }
    return text;
}

std::string PtySession::RowText(int row) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text = RowTextLocked(row, INT_MAX);
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole text is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<std::string> PtySession::ScreenText() const {
    std::vector<std::string> rows;
    // Each row is read under its own lock, so output may arrive between two rows. Blank rows at
    // the bottom are dropped but those in between stay, which keeps an index in the result equal
    // to the row number.
    for (int row = 0, count = Rows(); row < count; ++row) rows.push_back(RowText(row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

std::string PtySession::TextBeforeCursor() const {
    std::lock_guard<std::mutex> guard(lock_);
    VTermPos pos{};
    vterm_state_get_cursorpos(state_, &pos);
    // Blanks just before the cursor are kept here, unlike in RowText, so a prompt ending in two
    // spaces shows both.
    return RowTextLocked(pos.row, pos.col);
}

// Gives the topmost match, or -1. Rows are compared with their trailing blanks removed, so a
// needle ending in a space matches only where something follows it on the row, and no needle can
// span two rows.
int PtySession::FindRow(const std::string& needle) const {
    for (int row = 0, rows = Rows(); row < rows; ++row)
        if (RowText(row).find(needle) != std::string::npos) return row;
    return -1;
}

Colour PtySession::Foreground(int row, int col) const {
    std::lock_guard<std::mutex> guard(lock_);
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return ColourOf(cell.fg, true);
}

Colour PtySession::Background(int row, int col) const {
    std::lock_guard<std::mutex> guard(lock_);
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return ColourOf(cell.bg, false);
}

CursorState PtySession::Cursor() const {
    std::lock_guard<std::mutex> guard(lock_);
    VTermPos pos{};
    vterm_state_get_cursorpos(state_, &pos);
    // The position comes from libvterm's state, but the visibility is what TermProp last recorded.
    return {pos.row, pos.col, cursorVisible_};
}

std::string PtySession::Title() const {
    std::lock_guard<std::mutex> guard(lock_);
    return title_;
}

std::vector<std::string> PtySession::TitleStack() const {
    std::lock_guard<std::mutex> guard(lock_);
    return titleStack_;
}

// The pen is what the next character written would get, as opposed to the colours of a cell
// already on the screen. One VTermValue is reused, so each attribute is copied out before the next
// query overwrites it.
PenState PtySession::Pen() const {
    std::lock_guard<std::mutex> guard(lock_);
    VTermValue value{};
    PenState pen;
    vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &value);
    pen.fg = ColourOf(value.color, true);
    vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &value);
    pen.bg = ColourOf(value.color, false);
    vterm_state_get_penattr(state_, VTERM_ATTR_BOLD, &value);
    pen.bold = value.boolean;
    vterm_state_get_penattr(state_, VTERM_ATTR_UNDERLINE, &value);
    // Underline is a number for the style, single or double for example, where bold and reverse
    // are plain booleans.
    pen.underline = value.number != 0;
    vterm_state_get_penattr(state_, VTERM_ATTR_REVERSE, &value);
    pen.reverse = value.boolean;
    return pen;
}

std::string PtySession::RawOutput() const {
    std::lock_guard<std::mutex> guard(lock_);
    return raw_;
}

// Takes no lock of its own because each query it calls does; calling it with lock_ held would
// deadlock.
std::string PtySession::Dump() const {
    std::ostringstream out;
    out << "---- screen (" << Rows() << "x" << Cols() << ") ----\n";
    std::vector<std::string> rows = ScreenText();
    for (size_t i = 0; i < rows.size(); ++i)
        out << (i < 10 ? " " : "") << i << "|" << rows[i] << "|\n";
    CursorState cursor = Cursor();
    out << "cursor " << cursor.row << "," << cursor.col << (cursor.visible ? " visible" : " hidden")
        << "; title \"" << Title() << "\"; titles saved " << TitleStack().size() << "; ";
    PrintTo(Status(), &out);
    std::string raw = RawOutput();
    // Only the tail is printed: with 1000 bytes received, from is 400 and the heading reads "last
    // 600 of 1000".
    size_t from = raw.size() > 600 ? raw.size() - 600 : 0;
    out << "\n---- last " << raw.size() - from << " of " << raw.size() << " bytes received ----\n"
        << Escaped(std::string_view(raw).substr(from)) << "\n";
    // Who still holds the terminal, and where each of its threads waits:
    // for a run that hangs, which process it is and what it waits for.
    out << "---- processes on the terminal ----\n" << ProcessesText();
    return out.str();
}

}  // namespace e2e
