#pragma once

#include "ui/connections/terminal/terminal_selection.h"

#include <QPoint>
#include <QTimer>

#include <optional>

namespace marivelt {

namespace terminal {
class ViewWindow;
}

// Makes a terminal's selection from the mouse (drag, Shift-click, double-click word, triple-click row)
// and from Shift+arrow keys; cells are view columns and rows.
class TerminalSelector {
public:
    explicit TerminalSelector(const terminal::ViewWindow& view);

    TerminalSelection& selection() { return _selection; }
    const TerminalSelection& selection() const { return _selection; }

    // The left button went down on `cell`; with `extend`, an existing selection's end moves there.
    void press(QPoint cell, bool extend, int columns);
    // The mouse moved to `cell`; false when no drag is selecting.
    bool drag(QPoint cell);
    void release() { _selecting = false; }
    // A double-click on `cell`: the word under it.
    void select_word(QPoint cell, int columns);
    void select_view(int columns, int rows);

    // Moves the keyboard selection's end by `columns`, `rows` (started at `text_cursor`), wrapping at the
    // row ends of a `grid_columns` x `grid_rows` grid.
    void extend_by_keys(int columns, int rows, QPoint text_cursor, int grid_columns, int grid_rows);
    // The next key selection starts again at the text cursor.
    void forget_keys();

private:
    TerminalSelection::Point at(int column, int row) const;

    const terminal::ViewWindow& _view;
    TerminalSelection _selection;
    bool _selecting = false;
    std::optional<TerminalSelection::Point> _kb_anchor;
    std::optional<TerminalSelection::Point> _kb_cursor;
    int _click_count = 0;
    QTimer _click_timer;
};

}  // namespace marivelt
