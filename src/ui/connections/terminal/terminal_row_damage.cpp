/*
 * Remembers for each grid row what the window last showed and works out from that which rows need
 * painting. Before a repaint, damage compares these looks with the view, the selection and the
 * cursor; after it, painted records the rows that reached the screen, and settled tells whether
 * they all still match. When damage reports a scroll it has already shifted the remembered rows,
 * so the caller must move the picture by the same number of rows.
 */
#include "ui/connections/terminal/terminal_row_damage.h"

#include "terminal/view_window.h"
#include "ui/connections/terminal/terminal_selection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace marivelt {

TerminalRowDamage::TerminalRowDamage(const terminal::ViewWindow& view, const TerminalSelection& selection)
    : _view(view), _selection(selection) {}

QRegion TerminalRowDamage::damage(const Grid& grid, bool may_scroll, int* scroll_rows) {
    *scroll_rows = 0;
    // Looks are stored by row index, so another row count drops them all.
    if (int(_shown.size()) != grid.rows) _shown.assign(std::size_t(std::max(0, grid.rows)), Look());
    const int moved = may_scroll ? moved_rows(grid) : 0;
    // A positive move takes looks upwards: with 24 rows and a move of 3, row 3 becomes row 0 and
    // rows 21 to 23 become unknown. moved_rows stays below the row count, which keeps the
    // iterators in range.
    if (moved > 0) {
        std::move(_shown.begin() + moved, _shown.end(), _shown.begin());
        for (auto it = _shown.end() - moved; it != _shown.end(); ++it) it->known = false;
    } else if (moved < 0) {
        // Copying from the end keeps overlapping looks intact. As moved is negative here,
        // subtracting it below counts forward: -2 marks rows 0 and 1 unknown.
        std::move_backward(_shown.begin(), _shown.end() + moved, _shown.end());
        for (auto it = _shown.begin(); it != _shown.begin() - moved; ++it) it->known = false;
    }
    *scroll_rows = moved;
    QRegion region;
    for (int r = 0; r < grid.rows; ++r) {
        if (!shows_now(_shown[std::size_t(r)], r, grid)) region += band(r, grid);
    }
    return region;
}

void TerminalRowDamage::painted(const QRegion& region, const QRegion& visible, const Grid& grid) {
    if (int(_shown.size()) != grid.rows) _shown.assign(std::size_t(std::max(0, grid.rows)), Look());
    for (int r = 0; r < grid.rows; ++r) {
        const QRect pixels = band(r, grid);
        if (!region.intersects(pixels)) continue;
        Look& look = _shown[std::size_t(r)];
        // Empty when the paint covered every visible pixel of the row's band; hidden parts do not
        // count against it.
        if (visible.intersected(pixels).subtracted(region).isEmpty()) {
            capture(look, r, grid);
        } else if (!shows_now(look, r, grid)) {
            // Part of the row now shows what it holds, the rest what it held: neither is known whole.
            look.known = false;
        }
    }
}

bool TerminalRowDamage::settled(const Grid& grid) const {
    if (int(_shown.size()) != grid.rows) return false;
    for (int r = 0; r < grid.rows; ++r) {
        if (!shows_now(_shown[std::size_t(r)], r, grid)) return false;
    }
    return true;
}

bool TerminalRowDamage::shows_now(const Look& look, int row, const Grid& grid) const {
    if (!look.known) return false;
    // Rows without the cursor use -1, so a cursor that changes rows damages both the row it left
    // and the one it entered.
    const int cursor_column = row == grid.cursor_row ? grid.cursor_column : -1;
    if (look.cursor_column != cursor_column) return false;
    int from = -1;
    int to = -1;
    selected_columns(_view.absolute_line(row), grid.columns, &from, &to);
    if (look.selected_from != from || look.selected_to != to) return false;
    // The absolute line number is not compared: another line that compares equal needs no repaint.
    return look.line == _view.line(row);
}

void TerminalRowDamage::capture(Look& look, int row, const Grid& grid) const {
    look.known = true;
    look.absolute = _view.absolute_line(row);
    look.line = _view.line(row);
    look.cursor_column = row == grid.cursor_row ? grid.cursor_column : -1;
    selected_columns(look.absolute, grid.columns, &look.selected_from, &look.selected_to);
}

int TerminalRowDamage::moved_rows(const Grid& grid) const {
    const auto known = std::find_if(_shown.begin(), _shown.end(), [](const Look& look) { return look.known; });
    if (known == _shown.end()) return 0;
    const int row = int(known - _shown.begin());
    const std::int64_t moved = _view.absolute_line(row) - known->absolute;
    if (moved == 0 || std::abs(moved) >= grid.rows) return 0;
    // Rows lie at fractional offsets: only a move by whole pixels lands them where a fresh paint would.
    const qreal pixels = qreal(moved) * grid.cell_height;
    // At a cell height of 17.5, a move of 2 rows is 35 pixels and passes, while a move of 1 is
    // refused.
    if (std::abs(pixels - std::round(pixels)) > 1e-6) return 0;
    int kept = 0;
    for (int r = 0; r < grid.rows; ++r) {
        // Row r would receive the picture of row r + moved, so that look is tested against what r
        // must show now. A grid of 24 rows needs 6 such matches.
        const std::int64_t from = r + moved;
        if (from >= 0 && from < grid.rows && shows_now(_shown[std::size_t(from)], r, grid)) ++kept;
    }
    // Moving the picture costs about as much as painting a few rows.
    return kept >= std::max(2, grid.rows / 4) ? int(moved) : 0;
}

QRect TerminalRowDamage::band(int row, const Grid& grid) const {
    // Glyphs may reach past their cell (antialiasing, tall marks): half a row either way is taken as theirs.
    const int reach = int(std::ceil(grid.cell_height / 2));
    // Row 2 at a cell height of 20 covers pixels 30 to 70 before clipping, so the bands of
    // neighbouring rows overlap.
    const int top = int(std::floor(row * grid.cell_height)) - reach;
    const int bottom = int(std::ceil((row + 1) * grid.cell_height)) + reach;
    return QRect(grid.area.left(), top, grid.area.width(), bottom - top) & grid.area;
}

void TerminalRowDamage::selected_columns(std::int64_t absolute, int columns, int* from, int* to) const {
    *from = -1;
    *to = -1;
    if (!_selection.active()) return;
    const auto [first, last] = _selection.ordered();
    if (absolute < first.line || absolute > last.line) return;
    *from = absolute == first.line ? first.column : 0;
    *to = absolute == last.line ? last.column : columns - 1;
}

}  // namespace marivelt
