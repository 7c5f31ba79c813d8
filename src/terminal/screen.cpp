/*
 * Keeps the grid of a terminal and applies text, cursor moves, erasing, scrolling and mode changes
 * to it. Text goes through draw(), or in runs through draw_ascii() and draw_text(), which fall
 * back to draw() where a character needs more than a plain write. The rows form a ring that starts
 * at _top, so a row is reached through slot() or line_at(), never by its plain index. Flags such
 * as _autowrap and _origin mirror _modes, so a direct change of _modes needs update_mode_cache()
 * after it.
 */
#include "terminal/screen.h"

#include "terminal/char_width.h"
#include "terminal/char_width_table.h"
#include "terminal/graphic_rendition.h"
#include "terminal/line_edits.h"
#include "terminal/modes.h"

#include <algorithm>

namespace marivelt::terminal {

namespace {

// row() returns a reference, so the answer for a row outside the grid must outlive the call.
const Line kEmptyLine;

// Counted in UTF-16 units, as QString::left() counts; a longer title is cut, not refused.
constexpr int kMaxTitle = 4096;

}  // namespace

// At least one column and one row, or the clamps to _columns - 1 and _rows - 1 would have no valid
// range. The tabs and histories read the clamped members, which must therefore be declared before
// them.
Screen::Screen(int columns, int rows, int history_limit)
    : _columns(std::max(1, columns)),
      _rows(std::max(1, rows)),
      _history_limit(std::max(0, history_limit)),
      _tabs(_columns),
      _history_top(_history_limit),
      _history_bottom(_history_limit) {
    _buffer.resize(std::size_t(_rows));
    _dirty.assign(std::size_t(_rows), 1);
    _modes = {modes::DECAWM, modes::DECTCEM};
    update_mode_cache();
}

// The reference is to the slot that shows row `r` now; after a scroll the same slot may show
// another row.
const Line& Screen::row(int r) const {
    if (r < 0 || r >= _rows) return kEmptyLine;
    return _buffer[slot(r)];
}

void Screen::set_row(int r, Line line) {
    if (r < 0 || r >= _rows) return;
    _buffer[slot(r)] = std::move(line);
    mark_changed(r);
}

// Brings a position off the grid to its nearest edge, ignoring the margins. It drops a pending
// wrap, so a caller that wants one kept sets it afterwards, as restore_cursor() does.
void Screen::set_cursor_position(int x, int y) {
    _cursor.x = x;
    _cursor.y = y;
    _wrap_pending = false;
    clamp_cursor();
}

// Replaces the set without the actions of change_mode(): the alternate screen is not entered or
// left here, and DECOM does not home the cursor.
void Screen::set_modes(const QSet<int>& new_modes) {
    _modes = new_modes;
    update_mode_cache();
    mark_all_changed();
}

// The hidden flag lives in _cursor, so replacing _cursor needs this call just as a change of
// _modes does.
void Screen::update_mode_cache() {
    _autowrap = _modes.contains(modes::DECAWM);
    _insert = _modes.contains(modes::IRM);
    _newline = _modes.contains(modes::LNM);
    _origin = _modes.contains(modes::DECOM);
    _cursor.hidden = !_modes.contains(modes::DECTCEM);
}

void Screen::set_mode(int mode) {
    change_mode(mode, true);
}

void Screen::reset_mode(int mode) {
    change_mode(mode, false);
}

// A case that breaks ends in store(); one that returns has dealt with _modes itself or records no
// mode, as SAVE_CURSOR, which is an action and not a state.
void Screen::change_mode(int mode, bool on) {
    const auto store = [&] {
        if (on) {
            _modes.insert(mode);
        } else {
            _modes.remove(mode);
        }
        update_mode_cache();
    };
    switch (mode) {
        case modes::ALT_SCREEN:
        case modes::ALT_SCREEN_CLEAR:
        case modes::ALT_SCREEN_SAVE_CURSOR:
            if (on) {
                // A second request while the alternate screen is shown enters nothing, so the main
                // rows already put aside stay; the mode is still recorded.
                if (!_alternate.active()) enter_alternate(mode);
                break;
            }
            if (_alternate.active()) {
                // Either end of the switch may ask for the cursor back, but enter_alternate()
                // keeps one only when entered with ALT_SCREEN_SAVE_CURSOR.
                leave_alternate(_alternate.kind() == modes::ALT_SCREEN_SAVE_CURSOR ||
                                mode == modes::ALT_SCREEN_SAVE_CURSOR);
            }
            // More than one of the three may have been recorded while the alternate screen was up,
            // and resetting one ends it for all.
            _modes.remove(modes::ALT_SCREEN);
            _modes.remove(modes::ALT_SCREEN_CLEAR);
            _modes.remove(modes::ALT_SCREEN_SAVE_CURSOR);
            update_mode_cache();
            return;
        case modes::SAVE_CURSOR:
            if (on) {
                save_cursor();
            } else {
                restore_cursor();
            }
            return;
        case modes::DECCOLM:
            // Without leave to switch widths, xterm ignores the request: tput init and tset send it to
            // any terminal, and clearing would wipe the screen under them. With leave, the grid still
            // follows the window, not the remote side, but the screen clears and homes as after a switch.
            if (!_modes.contains(modes::ALLOW_DECCOLM)) return;
            erase_in_display(2);
            _region.reset();
            set_cursor_position(0, 0);
            break;
        case modes::DECOM:
            store();
            // The cursor homes either way: with the top margin at y 4, setting the mode puts it at
            // y 4 and resetting it at y 0.
            set_cursor_position(0, on ? region_top() : 0);
            return;
        case modes::DECSCNM:
            // Reverse video changes the look of the whole screen without changing a cell, so each
            // row must be painted anew.
            mark_all_changed();
            break;
        default:
            break;
    }
    store();
}

void Screen::enter_alternate(int kind) {
    std::optional<SavedCursor> main_cursor;
    if (kind == modes::ALT_SCREEN_SAVE_CURSOR) {
        save_cursor();
        main_cursor = _saved;
    }
    // leave_alternate() starts again at _top 0, so the main rows must be put aside in plain order
    // or they would come back rotated.
    normalise_rows();
    _alternate.enter(kind, _buffer, std::move(main_cursor));
    mark_all_changed();
}

void Screen::leave_alternate(bool restore) {
    const std::optional<SavedCursor> main_cursor = _alternate.leave(_buffer, _rows);
    _top = 0;
    if (restore && main_cursor) {
        // Going through _saved lets restore_cursor() bring back the pen, character sets and origin
        // mode as well as the place. It also replaces whatever was saved while the alternate
        // screen was up.
        _saved = main_cursor;
        restore_cursor();
    }
    mark_all_changed();
}

// An alternate screen entered without keeping a cursor shares the live one with the main screen,
// so the live state is the answer there too.
SavedCursor Screen::main_cursor() const {
    if (_alternate.active() && _alternate.main_cursor()) return *_alternate.main_cursor();
    SavedCursor live;
    live.x = _cursor.x;
    live.y = _cursor.y;
    live.attrs = _cursor.attrs;
    live.charset = _charset;
    live.origin = _origin;
    live.wrap_pending = _wrap_pending;
    return live;
}

// Puts rows supplied by the caller behind the alternate screen instead of taking them from
// _buffer. The kind is read from _modes, so the modes must be in place first; if several are set,
// the one that keeps the cursor wins.
void Screen::install_alternate(std::vector<Line> main_rows, const SavedCursor& main_cursor) {
    // Surplus rows are dropped from the end and missing ones come as empty lines.
    main_rows.resize(std::size_t(_rows));
    const int kind = _modes.contains(modes::ALT_SCREEN_SAVE_CURSOR) ? modes::ALT_SCREEN_SAVE_CURSOR
                     : _modes.contains(modes::ALT_SCREEN_CLEAR)     ? modes::ALT_SCREEN_CLEAR
                                                                    : modes::ALT_SCREEN;
    std::optional<SavedCursor> kept;
    if (kind == modes::ALT_SCREEN_SAVE_CURSOR) {
        kept = main_cursor;
        // A cursor kept at x 99 with a wrap pending lands at x 79 of an 80-column grid, without
        // the wrap.
        kept->x = std::clamp(main_cursor.x, 0, _columns - 1);
        kept->y = std::clamp(main_cursor.y, 0, _rows - 1);
        // A wrap pending past a column that is gone would start a line the shell does not expect.
        kept->wrap_pending = main_cursor.wrap_pending && kept->x == main_cursor.x;
    }
    _alternate.install(kind, std::move(main_rows), std::move(kept));
}

void Screen::set_icon_name(const QString& name) {
    _icon_name = name.left(kMaxTitle);
}
void Screen::set_title(const QString& title) {
    _title = title.left(kMaxTitle);
}

// Reading the marks does not clear them; until clear_changed_rows() is called the same rows are
// reported again.
QSet<int> Screen::changed_rows() const {
    QSet<int> out;
    for (int r = 0; r < _rows; ++r) {
        if (_dirty[std::size_t(r)]) out.insert(r);
    }
    return out;
}

void Screen::clear_changed_rows() {
    std::fill(_dirty.begin(), _dirty.end(), 0);
}
void Screen::mark_all_changed() {
    std::fill(_dirty.begin(), _dirty.end(), 1);
}

// Keeps the size of the grid and the history limits. The alternate screen is dropped without
// leave_alternate(), so the main rows it held do not come back.
void Screen::reset() {
    _buffer.assign(std::size_t(_rows), Line());
    _top = 0;
    _alternate.reset();
    _cursor = Cursor();
    _wrap_pending = false;
    _saved.reset();
    // The same starting modes as in the constructor; the two must stay alike.
    _modes = {modes::DECAWM, modes::DECTCEM};
    update_mode_cache();
    _charset = CharsetState();
    _icon_name.clear();
    _title.clear();
    _region.reset();
    _history_top.clear();
    _history_bottom.clear();
    _last_char = 0;
    _tabs.reset(_columns);
    mark_all_changed();
}

// Takes only the background from the pen: underline and other attributes do not carry over to
// erased cells. With a default background the cell is a default blank, which blank_line() does not
// store.
Cell Screen::erase_cell() const {
    Cell cell;
    cell.bg = _cursor.attrs.bg;
    return cell;
}

void Screen::clamp_cursor() {
    _cursor.x = std::clamp(_cursor.x, 0, _columns - 1);
    _cursor.y = std::clamp(_cursor.y, 0, _rows - 1);
}

// --- drawing ---

void Screen::wrap_to_next_line() {
    // Marked before index(), which may scroll this row into the history, and the flag must go with
    // it.
    line_at(_cursor.y).set_wrapped(true);
    _wrap_pending = false;
    _cursor.x = 0;
    index();
}

// Writing the last column leaves the cursor on it with a wrap pending, and only the next printable
// character wraps. With 80 columns the 80th character leaves x at 79, and the 81st goes to x 0 of
// the next row.
void Screen::draw(char32_t cp) {
    if (cp < 0x7f) {
        cp = _charset.translate(cp);
    }
    int width = char_width(cp);
    if (width == 0) {
        // A combining mark joins the character before the cursor.
        int column = _wrap_pending ? _cursor.x : _cursor.x - 1;
        Line& line = line_at(_cursor.y);
        // A cell with ch 0 is a right half, so the mark joins the left half, which holds the
        // character. At the start of a row, or where no cell is stored, the mark is dropped.
        if (column >= 0 && line.at(column).ch == 0 && column > 0) --column;
        if (column < 0 || !line.has(column)) return;
        line.add_mark(column, cp);
        mark_changed(_cursor.y);
        return;
    }
    // A one-column grid has no room for two halves on any row, so wrapping would not help; the
    // character takes one column instead.
    if (width == 2 && _columns < 2) width = 1;
    if (_wrap_pending && _autowrap) wrap_to_next_line();
    // The right half would fall off the row. Without autowrap the character is dropped; with it
    // the last column is erased and the character starts the next row.
    if (width == 2 && _cursor.x == _columns - 1) {
        if (!_autowrap) return;
        Line& line = line_at(_cursor.y);
        line_edits::prepare_overwrite(line, _cursor.x, _cursor.x + 1);
        line.set(_cursor.x, erase_cell());
        wrap_to_next_line();
    }
    // Fetched after the wraps above, which may have moved the cursor to another row or turned the
    // ring.
    Line& line = line_at(_cursor.y);
    if (_insert) {
        line_edits::insert_cells(line, _cursor.x, width, Cell(), _columns);
    }
    line_edits::prepare_overwrite(line, _cursor.x, _cursor.x + width);
    Cell cell = _cursor.attrs;
    cell.ch = cp;
    // Keeps only the pen's bits, so that Wide comes from the width of this character alone.
    cell.flags = std::uint16_t(cell.flags & Cell::PEN_FLAGS);
    if (width == 2) {
        cell.flags |= Cell::Wide;
        line.set(_cursor.x, cell);
        Cell right = cell;
        // A wide character is known by Wide on its left cell and ch 0 on its right one; line_edits
        // relies on both to keep the pair whole.
        right.ch = 0;
        right.flags = std::uint16_t(cell.flags & Cell::PEN_FLAGS);
        line.set(_cursor.x + 1, right);
    } else {
        line.set(_cursor.x, cell);
    }
    mark_changed(_cursor.y);
    _last_char = cp;
    _cursor.x += width;
    if (_cursor.x >= _columns) {
        _cursor.x = _columns - 1;
        _wrap_pending = _autowrap;
    }
}

namespace {

// Columns of a printable code point, the common planes through the table.
inline int screen_char_width(const CharWidthTable& widths, char32_t cp) {
    // Combining marks begin at 0x300, so Latin text needs no lookup. A control code would count as
    // one column here and must not be passed.
    if (cp < 0x300) return 1;
    return cp < CharWidthTable::END ? widths.width(cp) : char_width(cp);
}

}  // namespace

// Takes each byte as one column without measuring it, so the text must be printable ASCII. Insert
// mode and sets other than 'B' need work for each character and go through draw().
void Screen::draw_ascii(const char* text, int length) {
    if (_insert || _charset.current() != 'B') {
        for (int i = 0; i < length; ++i) draw(char32_t(static_cast<unsigned char>(text[i])));
        return;
    }
    const Color fg = _cursor.attrs.fg;
    const Color bg = _cursor.attrs.bg;
    const auto flags = std::uint16_t(_cursor.attrs.flags & Cell::PEN_FLAGS);
    // Each pass fills one row at most: 100 characters from x 0 of 80 columns write 80, wrap, then
    // write 20 and leave x at 20.
    while (length > 0) {
        if (_wrap_pending) {
            if (_autowrap) {
                wrap_to_next_line();
            } else {
                // Without autowrap the last column is overwritten by each character in turn.
                _wrap_pending = false;
            }
        }
        Line& line = line_at(_cursor.y);
        const int room = _columns - _cursor.x;
        const int n = std::min(room, length);
        if (_cursor.x < line.size()) {  // else there is nothing to overwrite: the common case
            // Looks from one past the cursor, as prepare_overwrite() treats the cell at the cursor
            // just as draw() would.
            if (line_edits::has_lone_right_half(line, _cursor.x + 1, _cursor.x + n)) {
                for (int i = 0; i < length; ++i) draw(char32_t(static_cast<unsigned char>(text[i])));
                return;
            }
            line_edits::prepare_overwrite(line, _cursor.x, _cursor.x + n);
        }
        line.write(_cursor.x, n, [&](int i) {
            return Cell{char32_t(static_cast<unsigned char>(text[i])), fg, bg, flags};
        });
        mark_changed(_cursor.y);
        _last_char = char32_t(static_cast<unsigned char>(text[n - 1]));
        text += n;
        length -= n;
        _cursor.x += n;
        if (_cursor.x >= _columns) {
            _cursor.x = _columns - 1;
            _wrap_pending = true;
            // With 100 characters from x 0 of 80 columns, 20 are left here: 19 are skipped and the
            // hundredth overwrites x 79.
            if (!_autowrap && length > 0) {
                // Only the last character of the rest shows, in the last column.
                _wrap_pending = false;
                text += length - 1;
                length = 1;
            }
        }
    }
    // The loop sets a pending wrap at the last column even without autowrap; draw() leaves none
    // there, and a run must end in the same state.
    if (!_autowrap) _wrap_pending = false;
}

// Works in two passes over each run: the first measures how many characters fit on the row, the
// second builds their cells in one write.
void Screen::draw_text(const char32_t* text, int length) {
    if (_insert || _charset.current() != 'B') {
        for (int i = 0; i < length; ++i) draw(text[i]);
        return;
    }
    const CharWidthTable& widths = CharWidthTable::instance();
    const Color fg = _cursor.attrs.fg;
    const Color bg = _cursor.attrs.bg;
    const auto flags = std::uint16_t(_cursor.attrs.flags & Cell::PEN_FLAGS);
    int i = 0;
    while (i < length) {
        if (_wrap_pending) {
            // Whether it wraps depends on the character (a combining mark does not): draw() decides.
            draw(text[i++]);
            continue;
        }
        // The characters that fit on the row as they come, each one or two columns wide; anything
        // else (a combining mark, a wide character at the last column) goes through draw().
        const int from = _cursor.x;
        // `to` counts columns and `end` characters. At x 77 of 80, a narrow character and two wide
        // ones give a run of two characters and three cells; the last one then wraps through
        // draw().
        int to = from;
        int end = i;
        while (end < length) {
            const int width = screen_char_width(widths, text[end]);
            if (width == 0 || to + width > _columns) break;
            to += width;
            ++end;
        }
        if (end == i) {
            draw(text[i++]);
            continue;
        }
        Line& line = line_at(_cursor.y);
        if (from < line.size()) {
            if (line_edits::has_lone_right_half(line, from + 1, to)) {
                for (; i < end; ++i) draw(text[i]);
                continue;
            }
            line_edits::prepare_overwrite(line, from, to);
        }
        const char32_t* next = text + i;
        bool right_half = false;
        // write() calls this once per cell, in column order, on which `next` and `right_half`
        // depend: a wide character takes two calls, one for each half.
        line.write(from, to - from, [&](int) {
            if (right_half) {
                right_half = false;
                return Cell{0, fg, bg, flags};
            }
            const char32_t cp = *next++;
            // Unicode's first wide block starts at 0x1100, so lower characters skip a second
            // lookup. Both passes must agree on each width, or the characters would run out of
            // step with the cells.
            if (cp >= 0x1100 && screen_char_width(widths, cp) == 2) {
                right_half = true;
                return Cell{cp, fg, bg, std::uint16_t(flags | Cell::Wide)};
            }
            return Cell{cp, fg, bg, flags};
        });
        mark_changed(_cursor.y);
        _last_char = text[end - 1];
        i = end;
        _cursor.x = to;
        if (_cursor.x >= _columns) {
            _cursor.x = _columns - 1;
            _wrap_pending = _autowrap;
        }
    }
}

// Does nothing until a character has been drawn. The cap is one screenful: on 80 by 24 a count of
// 100000 draws 1920 characters.
void Screen::repeat_last(int count) {
    if (_last_char == 0) return;
    count = std::min(count, _columns * _rows);
    const char32_t ch = _last_char;
    for (int i = 0; i < count; ++i) draw(ch);
}

void Screen::backspace() {
    _wrap_pending = false;
    if (_cursor.x > 0) --_cursor.x;
}

void Screen::tab() {
    // At the last column with a wrap pending there is no stop to reach; the wrap stays for the next character.
    if (_wrap_pending) return;
    tab_forward(1);
}

void Screen::tab_forward(int count) {
    _wrap_pending = false;
    _cursor.x = _tabs.forward(_cursor.x, count);
}

void Screen::tab_backward(int count) {
    _wrap_pending = false;
    _cursor.x = _tabs.backward(_cursor.x, count);
}

void Screen::set_tab_stop() {
    _tabs.set(_cursor.x);
}

void Screen::clear_tab_stop(int how) {
    _tabs.clear(how, _cursor.x);
}

void Screen::linefeed() {
    index();
    if (_newline) _cursor.x = 0;
}

void Screen::carriage_return() {
    _wrap_pending = false;
    _cursor.x = 0;
}

void Screen::next_line() {
    index();
    _cursor.x = 0;
}

// Scrolls only from the bottom margin. A cursor below the margins moves down to the last row and
// stops there, and the rows in the region stay put.
void Screen::index() {
    _wrap_pending = false;
    if (_cursor.y == region_bottom()) {
        scroll_lines_up(region_top(), region_bottom(), 1, true);
    } else if (_cursor.y < _rows - 1) {
        ++_cursor.y;
    }
}

void Screen::reverse_index() {
    _wrap_pending = false;
    if (_cursor.y == region_top()) {
        // Rows pushed out at the bottom go to _history_bottom, not to the history that index()
        // fills.
        scroll_lines_down(region_top(), region_bottom(), 1, true);
    } else if (_cursor.y > 0) {
        --_cursor.y;
    }
}

void Screen::normalise_rows() {
    if (_top == 0) return;
    // With five rows and _top 2, rows 0 to 4 sit in slots 2, 3, 4, 0, 1; the rotation puts them in
    // slots 0 to 4.
    std::rotate(_buffer.begin(), _buffer.begin() + _top, _buffer.end());
    _top = 0;
}

void Screen::recycle(Line& leaving, bool keep, History& history) {
    if (keep) {
        history.recycle_append(leaving);
    } else {
        leaving.clear();
        // clear() leaves the wrap flag alone; kept, it would join the next text in this row to the
        // row below.
        leaving.set_wrapped(false);
    }
    // The row keeps its storage, grown with what was written into it, for the next line; the history keeps
    // only the cells the line holds.
}

// Rows leave at the top of the region and blank ones come in at its bottom. A count beyond the
// region empties it once; a count of 0 or less does nothing.
void Screen::scroll_lines_up(int top, int bottom, int count, bool to_history) {
    count = std::min(count, bottom - top + 1);
    if (count <= 0) return;
    // Rows of the alternate screen never enter the history, whatever the caller asks.
    const bool keep = to_history && !_alternate.active();
    if (top == 0 && bottom == _rows - 1) {
        // The whole screen: the top row's slot becomes the new bottom row.
        for (int i = 0; i < count; ++i) {
            recycle(line_at(0), keep, _history_top);
            // Row 0 is thus another line on each pass, and no line has to be moved, however tall
            // the screen is.
            _top = int(slot(1));
        }
    } else {
        for (int i = 0; i < count; ++i) {
            recycle(line_at(top + i), keep, _history_top);
        }
        // Moves the kept lines up; the emptied ones end in the last `count` rows of the region.
        for (int r = top; r + count <= bottom; ++r) std::swap(line_at(r), line_at(r + count));
    }
    // New rows take the background of the pen, as erased cells do.
    const Cell fill = erase_cell();
    for (int r = bottom - count + 1; r <= bottom; ++r) line_edits::blank_line(line_at(r), fill, _columns);
    std::fill(_dirty.begin() + top, _dirty.begin() + bottom + 1, 1);
}

// Has no shortcut for the whole screen: lines are swapped within the ring and _top stays.
void Screen::scroll_lines_down(int top, int bottom, int count, bool to_history) {
    count = std::min(count, bottom - top + 1);
    if (count <= 0) return;
    const bool keep = to_history && !_alternate.active();
    for (int i = 0; i < count; ++i) {
        // The lowest row goes first, so the last one appended is the one that stood next to the
        // rows still shown.
        recycle(line_at(bottom - i), keep, _history_bottom);
    }
    // Going from the bottom keeps the order of the rows that stay. For A B C D E and a count of 2,
    // with D and E emptied, the swaps end in E D A B C.
    for (int r = bottom; r - count >= top; --r) std::swap(line_at(r), line_at(r - count));
    const Cell fill = erase_cell();
    for (int r = top; r < top + count; ++r) line_edits::blank_line(line_at(r), fill, _columns);
    std::fill(_dirty.begin() + top, _dirty.begin() + bottom + 1, 1);
}

void Screen::define_charset(char code, int which) {
    // An unknown code falls back to 'B', the set with which runs of text take the fast path.
    const char set = (code == '0' || code == 'A') ? code : 'B';
    if (which == 0) {
        _charset.g0 = set;
    } else if (which == 1) {
        _charset.g1 = set;
    }
}

// --- cursor movement ---

void Screen::cursor_up(int count) {
    _wrap_pending = false;
    // The top margin stops only a cursor that starts at or below it. With the margin at y 5, going
    // up 9 from y 7 ends at 5, but from y 3 at 0.
    const int limit = _cursor.y >= region_top() ? region_top() : 0;
    _cursor.y = std::max(limit, _cursor.y - count);
}

void Screen::cursor_down(int count) {
    _wrap_pending = false;
    const int limit = _cursor.y <= region_bottom() ? region_bottom() : _rows - 1;
    // Capping the count first keeps the sum from overflowing on a huge parameter.
    _cursor.y = std::min(limit, _cursor.y + std::min(count, _rows));
}

void Screen::cursor_forward(int count) {
    _wrap_pending = false;
    _cursor.x = std::min(_columns - 1, _cursor.x + std::min(count, _columns));
}

void Screen::cursor_back(int count) {
    _wrap_pending = false;
    _cursor.x = std::max(0, _cursor.x - count);
}

// Rows count from 1, and 0 is taken as 1. In origin mode with margins at y 5 and 10, row 3 gives y
// 7 and row 99 gives y 10; otherwise set_cursor_position() does the clamping.
int Screen::row_of(int row) const {
    const int y = std::max(1, row) - 1;
    return _origin ? std::min(y + region_top(), region_bottom()) : y;
}

void Screen::cursor_position(int row, int column) {
    set_cursor_position(std::max(1, column) - 1, row_of(row));
}

void Screen::cursor_to_column(int column) {
    // The cursor's y is already absolute, so it must not pass through row_of(), which would add
    // the top margin again.
    set_cursor_position(std::max(1, column) - 1, _cursor.y);
}

void Screen::cursor_to_line(int row) {
    set_cursor_position(_cursor.x, row_of(row));
}

// --- erasing and editing ---

void Screen::erase_in_line(int how) {
    _wrap_pending = false;
    Line& line = line_at(_cursor.y);
    const Cell fill = erase_cell();
    switch (how) {
        case 0:
            line_edits::prepare_overwrite(line, _cursor.x, _columns);
            // A line may hold more cells than the grid has columns; those past the edge are erased
            // too.
            line.fill(_cursor.x, std::max(_columns, line.size()), fill);
            break;
        case 1:
            line_edits::prepare_overwrite(line, 0, _cursor.x + 1);
            line.fill(0, _cursor.x + 1, fill);
            break;
        case 2:
            line_edits::blank_line(line, fill, _columns);
            break;
        default:
            return;
    }
    // Erasing up to the cursor leaves the end of the row, and so its link to the next row, in
    // place.
    if (how != 1) line.set_wrapped(false);
    mark_changed(_cursor.y);
}

void Screen::erase_in_display(int how) {
    const Cell fill = erase_cell();
    auto clear_row = [&](int r) {
        Line& line = line_at(r);
        line_edits::blank_line(line, fill, _columns);
        line.set_wrapped(false);
        mark_changed(r);
    };
    switch (how) {
        case 0:
            erase_in_line(0);
            for (int r = _cursor.y + 1; r < _rows; ++r) clear_row(r);
            break;
        case 1:
            erase_in_line(1);
            for (int r = 0; r < _cursor.y; ++r) clear_row(r);
            break;
        case 2:
            // Neither the cursor nor a pending wrap changes here, so DECCOLM homes the cursor
            // itself.
            for (int r = 0; r < _rows; ++r) clear_row(r);
            break;
        case 3:
            // Erase saved lines: the scroll-back only, as xterm does.
            if (!_alternate.active()) {
                _history_top.clear();
                _history_bottom.clear();
            }
            break;
        default:
            break;
    }
}

void Screen::erase_characters(int count) {
    _wrap_pending = false;
    Line& line = line_at(_cursor.y);
    // From x 75 of 80 columns a count of 10 ends at 80. The cells after the range stay where they
    // are, unlike in delete_characters().
    const int end = std::min(_columns, _cursor.x + std::min(count, _columns));
    line_edits::prepare_overwrite(line, _cursor.x, end);
    line.fill(_cursor.x, end, erase_cell());
    mark_changed(_cursor.y);
}

void Screen::delete_characters(int count) {
    _wrap_pending = false;
    Line& line = line_at(_cursor.y);
    // Blanks the remaining half of a wide character cut by either edge before the cells to the
    // right move in.
    line_edits::prepare_overwrite(line, _cursor.x, std::min(_columns, _cursor.x + count));
    line.erase(_cursor.x, count, _columns, erase_cell());
    mark_changed(_cursor.y);
}

void Screen::insert_characters(int count) {
    _wrap_pending = false;
    Line& line = line_at(_cursor.y);
    // insert_cells() deals with split wide characters itself, both at the cursor and at the right
    // margin.
    line_edits::insert_cells(line, _cursor.x, count, erase_cell(), _columns);
    mark_changed(_cursor.y);
}

void Screen::insert_lines(int count) {
    if (_cursor.y < region_top() || _cursor.y > region_bottom()) return;
    // The cursor's row acts as the top of the region, so rows above it stay. Lines pushed out by
    // an edit are discarded, not kept as history.
    scroll_lines_down(_cursor.y, region_bottom(), count, false);
    carriage_return();
}

void Screen::delete_lines(int count) {
    if (_cursor.y < region_top() || _cursor.y > region_bottom()) return;
    scroll_lines_up(_cursor.y, region_bottom(), count, false);
    carriage_return();
}

// Margins count from 1, and 0 or less means the edge of the screen: on 24 rows, 5 and 0 give y 4
// to 23. A region needs two rows, so 7 and 7 changes nothing, not even the cursor.
void Screen::set_margins(int top, int bottom) {
    const int t = (top <= 0 ? 1 : top) - 1;
    const int b = (bottom <= 0 ? _rows : std::min(bottom, _rows)) - 1;
    if (t >= b) return;
    if (t == 0 && b == _rows - 1) {
        _region.reset();
    } else {
        _region = Region{t, b};
    }
    set_cursor_position(0, _origin ? t : 0);
}

void Screen::select_graphic_rendition(const CsiParams& params) {
    apply_graphic_rendition(_cursor.attrs, params);
}

void Screen::save_cursor() {
    SavedCursor saved;
    saved.x = _cursor.x;
    saved.y = _cursor.y;
    saved.attrs = _cursor.attrs;
    saved.charset = _charset;
    saved.origin = _origin;
    saved.wrap_pending = _wrap_pending;
    // There is one slot for both screens; enter_alternate() copies it aside so that a later save
    // does not lose the main cursor.
    _saved = saved;
}

void Screen::restore_cursor() {
    // With nothing saved, the pen, character sets, origin mode and position go back to their
    // defaults.
    if (!_saved) {
        _cursor.attrs = Cell();
        _charset = CharsetState();
        if (_origin) reset_mode(modes::DECOM);
        set_cursor_position(0, 0);
        return;
    }
    const SavedCursor saved = *_saved;
    _cursor.attrs = saved.attrs;
    _charset = saved.charset;
    // Changed in _modes directly, as the position comes from the saved cursor and not from the
    // homing that change_mode() does.
    if (saved.origin) {
        _modes.insert(modes::DECOM);
    } else {
        _modes.remove(modes::DECOM);
    }
    update_mode_cache();
    set_cursor_position(saved.x, saved.y);
    // set_cursor_position() has dropped the wrap and clamped x, so the wrap returns only if the
    // saved column still exists.
    _wrap_pending = saved.wrap_pending && _cursor.x == saved.x;
}

void Screen::alignment_display() {
    for (int r = 0; r < _rows; ++r) {
        Line& line = line_at(r);
        line.clear();
        // The pattern uses default colours, not the pen; clear() has already removed marks and
        // cells past the grid.
        line.fill(0, _columns, Cell{U'E', {}, {}, 0});
        mark_changed(r);
    }
    _region.reset();
    set_cursor_position(0, 0);
}

// Unlike reset(), keeps the text, the history, the titles, the tab stops and the cursor's
// position. With _saved gone, the next restore_cursor() homes the cursor.
void Screen::soft_reset() {
    _modes.remove(modes::IRM);
    _modes.remove(modes::DECOM);
    _modes.remove(modes::DECCKM);
    _modes.insert(modes::DECAWM);
    _modes.insert(modes::DECTCEM);
    update_mode_cache();
    _cursor.attrs = Cell();
    _charset = CharsetState();
    _region.reset();
    _saved.reset();
    _wrap_pending = false;
}

}  // namespace marivelt::terminal
