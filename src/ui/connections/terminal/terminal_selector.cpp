/*
 * Turns mouse and Shift+arrow input in view cells into a selection on absolute lines, which stays
 * with its text when the view scrolls. Presses and double-clicks share a click count that the
 * timer clears, and a mouse press drops the keyboard selection's anchor.
 */
#include "ui/connections/terminal/terminal_selector.h"

#include "terminal/view_window.h"

#include <algorithm>

namespace marivelt {

namespace {

constexpr int kClickMs = 400;

}  // namespace

TerminalSelector::TerminalSelector(const terminal::ViewWindow& view) : _view(view) {
    _click_timer.setSingleShot(true);
    _click_timer.setInterval(kClickMs);
    QObject::connect(&_click_timer, &QTimer::timeout, &_click_timer, [this] { _click_count = 0; });
}

TerminalSelection::Point TerminalSelector::at(int column, int row) const {
    return {column, _view.absolute_line(row)};
}

void TerminalSelector::press(QPoint cell, bool extend, int columns) {
    forget_keys();
    const auto point = at(cell.x(), cell.y());
    // Shift keeps the start and moves only the end; without a start the press counts as a plain
    // click.
    if (extend && _selection.start()) {
        _selection.set_end(point);
        _selecting = true;
        return;
    }
    ++_click_count;
    _click_timer.start();
    // Qt reports the second click as a double-click, where select_word() sets the count to 2, so
    // the next press within 400 ms makes 3 and takes the row.
    if (_click_count >= 3) {
        _selection.set(at(0, cell.y()), at(columns - 1, cell.y()));
        _selecting = false;
        _click_count = 0;
        return;
    }
    _selection.set(point, point);
    _selecting = true;
}

bool TerminalSelector::drag(QPoint cell) {
    if (!_selecting) return false;
    _selection.set_end(at(cell.x(), cell.y()));
    return true;
}

void TerminalSelector::select_word(QPoint cell, int columns) {
    _click_count = 2;
    _click_timer.start();
    const terminal::Line& line = _view.line(cell.y());
    auto blank = [&](int c) {
        const QString text = line.text_at(c);
        return text.isEmpty() || text == QLatin1String(" ") || text == QLatin1String("\t");
    };
    int left = cell.x();
    while (left > 0 && !blank(left - 1)) --left;
    int right = cell.x();
    while (right < columns && !blank(right)) ++right;
    // In "ls foo bar" a double-click at column 4 gives left 3 and right 6, so columns 3 to 5 are
    // selected. Between blanks neither edge moves, and max() keeps the one cell.
    _selection.set(at(left, cell.y()), at(std::max(left, right - 1), cell.y()));
    _selecting = false;
}

void TerminalSelector::select_view(int columns, int rows) {
    _selection.set(at(0, 0), at(columns - 1, rows - 1));
}

void TerminalSelector::extend_by_keys(int dc, int dr, QPoint text_cursor, int grid_columns, int grid_rows) {
    const std::int64_t top = _view.absolute_line(0);
    if (!_kb_anchor || !_kb_cursor) {
        _kb_anchor = at(text_cursor.x(), text_cursor.y());
        _kb_cursor = _kb_anchor;
    }
    int column = _kb_cursor->column + dc;
    // Output may have scrolled the moving end out of the view, so its row is first brought back to
    // the nearest edge.
    int row = int(std::clamp<std::int64_t>(_kb_cursor->line - top, 0, grid_rows - 1)) + dr;
    // With 80 columns, a step right from column 79 goes to column 0 of the next row, and a step
    // left from column 0 to column 79 of the row above.
    if (column < 0) {
        if (row > 0) {
            column = grid_columns - 1;
            --row;
        } else {
            column = 0;  // the top-left corner: stay
        }
    } else if (column >= grid_columns) {
        if (row < grid_rows - 1) {
            column = 0;
            ++row;
        } else {
            column = grid_columns - 1;  // the bottom-right corner: stay
        }
    }
    // Moves up or down past the first or last row stop there.
    row = std::clamp(row, 0, grid_rows - 1);
    _kb_cursor = at(column, row);
    _selection.set(*_kb_anchor, *_kb_cursor);
}

void TerminalSelector::forget_keys() {
    _kb_anchor.reset();
    _kb_cursor.reset();
}

}  // namespace marivelt
