#pragma once

#include "terminal/alternate_screen.h"
#include "terminal/cell.h"
#include "terminal/charset_state.h"
#include "terminal/csi_params.h"
#include "terminal/history.h"
#include "terminal/line.h"
#include "terminal/saved_cursor.h"
#include "terminal/tab_stops.h"

#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace marivelt::terminal {

struct Cursor {
    int x = 0;
    int y = 0;
    Cell attrs;  // the pen: colours and attributes of the next written character
    bool hidden = false;
};

// A character screen with a scroll-back history: rows of cells, the cursor, the
// modes, character sets, tab stops, the scroll region and the alternate screen.
// The parser (Stream) drives it through the operations below.
class Screen {
public:
    using Region = std::pair<int, int>;  // top and bottom row, inclusive

    Screen(int columns, int rows, int history_limit);
    virtual ~Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    int columns() const { return _columns; }
    int rows() const { return _rows; }

    // Row r (0 at the top); an absent or out-of-range row reads as an empty line.
    const Line& row(int r) const;
    bool has_row(int r) const { return r >= 0 && r < _rows && !_buffer[slot(r)].empty(); }
    void set_row(int r, Line line);

    Cursor& cursor() { return _cursor; }
    const Cursor& cursor() const { return _cursor; }
    void set_cursor_position(int x, int y);

    const QSet<int>& modes() const { return _modes; }
    // Replaces the whole set without side effects (no buffer switch, no clearing).
    void set_modes(const QSet<int>& modes);
    bool has_mode(int mode) const { return _modes.contains(mode); }
    // Sets or resets one mode (the mode set's numbering, see modes.h) with its side effects.
    void set_mode(int mode);
    void reset_mode(int mode);

    CharsetState& charset() { return _charset; }
    const CharsetState& charset() const { return _charset; }
    const QString& icon_name() const { return _icon_name; }
    const QString& title() const { return _title; }
    void set_icon_name(const QString& name);
    void set_title(const QString& title);

    std::optional<Region> scroll_region() const { return _region; }

    QSet<int> changed_rows() const;
    void clear_changed_rows();
    void mark_all_changed();

    History& history_top() { return _history_top; }
    const History& history_top() const { return _history_top; }
    History& history_bottom() { return _history_bottom; }
    const History& history_bottom() const { return _history_bottom; }
    int history_limit() const { return _history_limit; }

    bool alternate_active() const { return _alternate.active(); }
    // The main screen's rows while the alternate screen is shown (else empty), and
    // the cursor row the main screen returns to.
    const std::vector<Line>& inactive_rows() const { return _alternate.main_rows(); }
    // The cursor the main screen returns to: the one kept on switching to the alternate screen, when the
    // switch kept one, else the live cursor.
    SavedCursor main_cursor() const;
    // For building a resized copy: puts this screen on the alternate buffer with `main_rows` kept aside and
    // `main_cursor` (held to this screen's size) as the cursor to return to.
    void install_alternate(std::vector<Line> main_rows, const SavedCursor& main_cursor);
    // A character written at the last column leaves the cursor there with the wrap to the next line
    // pending until the next character comes.
    bool wrap_pending() const { return _wrap_pending; }
    // For building a resized copy: the cursor stays where it is and the next character starts a new line.
    void set_wrap_pending() { _wrap_pending = _autowrap; }

    virtual void reset();

    // --- operations of the parser ---
    void draw(char32_t cp);
    void draw_ascii(const char* text, int length);
    // Draws printable code points (no controls) as draw() would one by one, a row's worth at a time.
    void draw_text(const char32_t* text, int length);
    void repeat_last(int count);
    void bell() {}
    void backspace();
    void tab();
    void linefeed();
    void carriage_return();
    void index();
    void reverse_index();
    void next_line();
    void shift_in() { _charset.active = 0; }
    void shift_out() { _charset.active = 1; }
    void define_charset(char code, int which);

    void cursor_up(int count);
    void cursor_down(int count);
    void cursor_forward(int count);
    void cursor_back(int count);
    void cursor_position(int row, int column);  // 1-based, relative to the region in origin mode
    void cursor_to_column(int column);          // 1-based
    void cursor_to_line(int row);               // 1-based

    void erase_in_display(int how);
    void erase_in_line(int how);
    void erase_characters(int count);
    void delete_characters(int count);
    void insert_characters(int count);
    void insert_lines(int count);
    void delete_lines(int count);

    void set_margins(int top, int bottom);  // 1-based; 0 means the screen's edge
    void set_tab_stop();
    void clear_tab_stop(int how);
    void tab_forward(int count);
    void tab_backward(int count);

    void select_graphic_rendition(const CsiParams& params);
    void save_cursor();
    void restore_cursor();
    void alignment_display();
    void soft_reset();

protected:
    // Moves lines [top, bottom] up by count; lines leaving the top go to the upper history when asked.
    void scroll_lines_up(int top, int bottom, int count, bool to_history);
    void scroll_lines_down(int top, int bottom, int count, bool to_history);
    int region_top() const { return _region ? _region->first : 0; }
    int region_bottom() const { return _region ? _region->second : _rows - 1; }
    Line& line_at(int r) { return _buffer[slot(r)]; }
    void mark_changed(int r) { _dirty[std::size_t(r)] = 1; }

private:
    // The rows are a ring: row r lives in slot (_top + r) mod rows, so scrolling the whole screen moves
    // _top instead of the lines.
    std::size_t slot(int r) const {
        const int at = _top + r;
        return std::size_t(at < _rows ? at : at - _rows);
    }
    // Puts row 0 in slot 0, for code that hands the rows on as a plain vector.
    void normalise_rows();
    // Empties a line leaving the screen, in place, for the row that takes its slot: its content goes to
    // `history` when `keep`, which hands back the storage of the line it drops.
    void recycle(Line& leaving, bool keep, History& history);
    Cell erase_cell() const;
    void wrap_to_next_line();
    void clamp_cursor();
    // The screen row of a 1-based row parameter, inside the scroll region in origin mode.
    int row_of(int row) const;
    void update_mode_cache();
    // Sets (`on`) or resets one mode with its side effects.
    void change_mode(int mode, bool on);
    // Switches to the alternate screen for `kind`, one of its three modes.
    void enter_alternate(int kind);
    void leave_alternate(bool restore);

    int _columns;
    int _rows;
    int _history_limit;
    std::vector<Line> _buffer;
    int _top = 0;
    std::vector<char> _dirty;
    TabStops _tabs;
    Cursor _cursor;
    bool _wrap_pending = false;
    std::optional<SavedCursor> _saved;
    QSet<int> _modes;
    bool _autowrap = true;
    bool _insert = false;
    bool _newline = false;
    bool _origin = false;
    CharsetState _charset;
    QString _icon_name;
    QString _title;
    std::optional<Region> _region;
    History _history_top;
    History _history_bottom;
    char32_t _last_char = 0;
    // Last: the members the drawing paths read stay together ahead of it.
    AlternateScreen _alternate;
};

}  // namespace marivelt::terminal
