#pragma once

#include "terminal/line.h"

#include <QRect>
#include <QRegion>

#include <cstdint>
#include <vector>

namespace marivelt {

namespace terminal {
class ViewWindow;
}

class TerminalSelection;

// What the window's backing store shows of each row of a terminal's view, so that a repaint for new output
// covers only the rows that look different now and, where the view moved by whole pixels, moves the picture
// that is already there instead of painting it again.
class TerminalRowDamage {
public:
    // The grid as painted: its size, the height of a row and the area its rows take (left of the scroll bar).
    struct Grid {
        int columns = 0;
        int rows = 0;
        qreal cell_height = 1;
        QRect area;
        // The cell the cursor is drawn in; a negative row when none is drawn.
        int cursor_row = -1;
        int cursor_column = -1;
    };

    TerminalRowDamage(const terminal::ViewWindow& view, const TerminalSelection& selection);

    // Nothing shown is known any more (fonts, colours or grid changed, or something was drawn over the rows).
    void forget() { _shown.clear(); }

    // The area to repaint so the backing store shows the view as it is now. `scroll_rows` is set to how many
    // rows the picture is to move up (down when negative) first; the caller moves it by that many rows' height
    // within `grid.area` before repainting. `may_scroll` is false when moving the picture would not land it
    // exactly where a fresh paint would.
    QRegion damage(const Grid& grid, bool may_scroll, int* scroll_rows);

    // A paint into the backing store covered `region`: the rows whose `visible` part it covered whole show
    // what they hold now (a hidden part is painted afresh when it shows).
    void painted(const QRegion& region, const QRegion& visible, const Grid& grid);
    // Every row shows what it holds now.
    bool settled(const Grid& grid) const;

private:
    // Everything a row's pixels depend on, apart from fonts and colours.
    struct Look {
        bool known = false;
        std::int64_t absolute = 0;  // which line it is, to tell how far the view moved
        terminal::Line line;
        int selected_from = -1;  // selected columns, inclusive; -1 when none
        int selected_to = -1;
        int cursor_column = -1;  // -1 when the cursor is not drawn on the row
    };

    bool shows_now(const Look& look, int row, const Grid& grid) const;
    void capture(Look& look, int row, const Grid& grid) const;
    // How many rows the picture moved since it was painted, when moving it saves repainting enough rows.
    int moved_rows(const Grid& grid) const;
    // The pixels row `row` may touch: its cells and what its glyphs can reach of its neighbours.
    QRect band(int row, const Grid& grid) const;
    void selected_columns(std::int64_t absolute, int columns, int* from, int* to) const;

    const terminal::ViewWindow& _view;
    const TerminalSelection& _selection;
    std::vector<Look> _shown;  // by view row; empty when nothing is known
};

}  // namespace marivelt
