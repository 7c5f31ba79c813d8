/*
 * Paints terminal rows from the view in two stages: a row is first laid out into background fills
 * and text runs, then drawn. paint() works out which rows the exposed region reaches, gets each
 * one's layout from row_layout(), and draws the fills of them all before the text. Layouts are
 * kept under the line's absolute number and reused while the line's content and the generation
 * match; rows under the selection are laid out afresh for each paint. Column count, fonts and
 * colours are not compared, so invalidate() has to be called when one of them changes.
 */
#include "ui/connections/terminal/terminal_row_painter.h"

#include "terminal/view_window.h"
#include "ui/connections/terminal/terminal_colors.h"
#include "ui/connections/terminal/terminal_fonts.h"
#include "ui/connections/terminal/terminal_selection.h"

#include <QPainter>
#include <QRect>
#include <QRegion>

#include <algorithm>
#include <deque>
#include <utility>

namespace marivelt {

// Keeps references only: the view, selection, fonts and colours must outlive the painter.
TerminalRowPainter::TerminalRowPainter(const terminal::ViewWindow& view, const TerminalSelection& selection,
                                       const TerminalFonts& fonts, const TerminalColors& colors)
    : _view(view), _selection(selection), _fonts(fonts), _colors(colors) {}

void TerminalRowPainter::paint(QPainter& painter, const QRegion& exposed, int columns, int rows) {
    // A line's slot is its number modulo the cache size, so a new row count moves the slots and
    // the old entries are dropped as a whole.
    if (_row_cache.size() != std::size_t(rows) * 2) {
        _row_cache.assign(std::size_t(rows) * 2, CachedRow());
        ++_generation;
    }
    const qreal cell_height = _fonts.cell_height();
    // Rows in order, each once, however many pieces of the region reach it.
    std::vector<bool> reached(std::size_t(std::max(0, rows)), false);
    for (const QRect& piece : exposed) {
        // Pieces wholly right of the last column, such as the scroll bar's strip, reach no cell.
        if (piece.left() >= columns * _fonts.cell_width()) continue;
        // One row more is taken on either side for glyphs that overhang. With rows 20 high, a
        // piece from y 40 to 59 lies in row 2; first becomes 2 - 1 = 1 and last 60 / 20 + 1 = 4.
        // QRect::bottom() is the last pixel inside, hence the + 1 before dividing.
        const int first = std::clamp(int(piece.top() / cell_height) - 1, 0, rows);
        const int last = std::clamp(int((piece.bottom() + 1) / cell_height) + 1, 0, rows - 1);
        for (int r = first; r <= last; ++r) reached[std::size_t(r)] = true;
    }
    // Cached rows stay put during a paint (the cache holds twice the rows, so no two shown rows share a
    // slot); rows laid out afresh live in `scratch`, whose elements never move.
    std::deque<PaintedRow> scratch;
    // The pointers lead into the cache or into `scratch` and hold until this paint ends.
    std::vector<std::pair<int, const PaintedRow*>> painted;
    painted.reserve(std::size_t(std::max(0, rows)));
    for (int r = 0; r < rows; ++r) {
        if (reached[std::size_t(r)]) painted.emplace_back(r, &row_layout(r, columns, scratch));
    }
    for (const auto& [row, layout] : painted) draw_fills(painter, *layout, row);
    for (const auto& [row, layout] : painted) draw_runs(painter, *layout, row);
}

// The returned reference stays good for the current paint only: a later one may lay another line
// out in the same slot.
const TerminalRowPainter::PaintedRow& TerminalRowPainter::row_layout(int row, int columns,
                                                                     std::deque<PaintedRow>& scratch) {
    const terminal::Line& line = _view.line(row);
    const std::int64_t absolute = _view.absolute_line(row);
    bool touches_selection = false;
    if (_selection.active()) {
        // One selected cell is enough to keep the whole row out of the cache, because selection
        // colours are baked into the fills and runs and the cache check knows nothing of the
        // selection.
        const auto [first, last] = _selection.ordered();
        touches_selection = absolute >= first.line && absolute <= last.line;
    }
    if (touches_selection || _row_cache.empty()) return scratch.emplace_back(layout_row(line, absolute, columns));
    // Rows are cached by their absolute line, which stays with a line as output scrolls it up; the
    // content decides whether the laid-out runs still hold.
    CachedRow& cached = _row_cache[std::size_t(absolute % std::int64_t(_row_cache.size()))];
    const bool again =
        cached.valid && cached.absolute == absolute && cached.generation == _generation && cached.line == line;
    if (!again) {
        cached.valid = true;
        cached.absolute = absolute;
        cached.generation = _generation;
        cached.line = line;
        cached.painted = layout_row(line, absolute, columns);
    }
    return cached.painted;
}

// Walks the columns from left to right, taking one run per turn. `span` is at least 1, so the walk
// ends, and the fills join up from column 0 to `columns`.
TerminalRowPainter::PaintedRow TerminalRowPainter::layout_row(const terminal::Line& line, std::int64_t absolute,
                                                              int columns) const {
    PaintedRow row;
    const qreal cell_width = _fonts.cell_width();
    int c = 0;
    QString run;
    while (c < columns) {
        const terminal::Cell& first = line.at(c);
        const bool selected = _selection.contains(c, absolute, columns);
        // A run: neighbouring single-width, mark-free cells of one style, drawn with one text.
        const int start = c;
        // Only ASCII cells are joined, so one QChar stands for one cell and a glyph's index in the
        // run gives its column. Other cells make a run of their own.
        const bool simple =
            first.ch != 0 && !(first.flags & (terminal::Cell::Wide | terminal::Cell::Combined)) && first.ch < 0x7f;
        int span = 1;
        run.clear();
        if (simple) {
            run += QChar(char16_t(first.ch));
            while (start + span < columns) {
                const terminal::Cell& next = line.at(start + span);
                // A change of selection also ends the run, since a run has a single foreground and
                // background.
                if (!(next.ch != 0 && next.ch < 0x7f &&
                      !(next.flags & (terminal::Cell::Wide | terminal::Cell::Combined)) && next.same_style(first) &&
                      _selection.contains(start + span, absolute, columns) == selected))
                    break;
                run += QChar(char16_t(next.ch));
                ++span;
            }
        } else if (first.flags & terminal::Cell::Wide) {
            // A wide character in the last column gets one cell, so the row's right edge stays
            // within the grid: with 80 columns, one at column 79 spans 1, not 2.
            span = start + 1 < columns ? 2 : 1;
            run = line.text_at(c);
        } else {
            run = line.text_at(c);
        }
        c += span;

        QColor bg = _colors.resolve(first.bg, true);
        QColor fg = _colors.resolve(first.fg, false);
        // Each colour is resolved with the flag of the attribute it comes from and swapped
        // afterwards, so default colours swap too.
        if (first.reverse()) {
            bg = _colors.resolve(first.fg, false);
            fg = _colors.resolve(first.bg, true);
        }
        // Applied after the reversal, so selected cells look alike whether reversed or not.
        if (selected) {
            bg = _colors.selection();
            fg = _colors.foreground();
        }
        // Edges from column numbers, so neighbouring fills meet exactly and leave no pixel unpainted.
        const qreal left = start * cell_width;
        const qreal right = c * cell_width;
        // Runs that differ only in font or foreground share one fill: a bold word amid plain text
        // on the same background adds no rectangle.
        if (!row.fills.empty() && row.fills.back().color == bg) {
            row.fills.back().right = right;
        } else {
            row.fills.push_back({left, right, bg});
        }

        PaintedRun painted;
        painted.left = left;
        painted.width = right - left;
        painted.foreground = fg;
        painted.font = (first.bold() ? 1 : 0) | (first.italics() ? 2 : 0);
        painted.simple = simple;
        painted.underline = first.underscore();
        // Blank runs carry no text, and without an underline they leave no run at all; their fill
        // already paints them.
        painted.has_text = !run.trimmed().isEmpty();
        if (painted.has_text) {
            painted.text = run;
            // Glyphs are placed from the run's left edge within the row, so the glyph run holds
            // row coordinates and not offsets from its own start.
            if (simple) painted.glyphs = _fonts.glyphs(painted.font).run(run, painted.left, cell_width);
        }
        if (painted.has_text || painted.underline) row.runs.push_back(std::move(painted));
    }
    return row;
}

void TerminalRowPainter::draw_fills(QPainter& painter, const PaintedRow& row, int index) const {
    // A row's bottom is computed just as the next row's top is, so fractional heights meet: with
    // 17.5, row 1 ends at 35 and row 2 starts there.
    const qreal top = index * _fonts.cell_height();
    const qreal bottom = (index + 1) * _fonts.cell_height();
    for (const Fill& fill : row.fills)
        painter.fillRect(QRectF(QPointF(fill.left, top), QPointF(fill.right, bottom)), fill.color);
}

void TerminalRowPainter::draw_runs(QPainter& painter, const PaintedRow& row, int index) const {
    const qreal cell_height = _fonts.cell_height();
    const qreal ascent = _fonts.ascent();
    const qreal y = index * cell_height;
    for (const PaintedRun& painted : row.runs) {
        const QRectF rect(painted.left, y, painted.width, cell_height);
        if (painted.has_text) {
            painter.setPen(painted.foreground);
            if (!painted.glyphs.isEmpty()) {
                // The x is 0 because the glyph positions already include the run's left edge;
                // adding it here would shift the text twice.
                painter.drawGlyphRun(QPointF(0, y + ascent), painted.glyphs);
            } else if (painted.simple) {
                // A simple run without a glyph run falls back to plain text, started at its left
                // edge.
                painter.setFont(_fonts.face(painted.font));
                painter.drawText(QPointF(rect.left(), y + ascent), painted.text);
            } else {
                // Wide, combined and non-ASCII text is centred over its cells, as its advance need
                // not match the cell width.
                painter.setFont(_fonts.face(painted.font));
                painter.drawText(rect, Qt::AlignCenter, painted.text);
            }
        }
        if (painted.underline) {
            painter.setPen(painted.foreground);
            // The line takes the last pixel row of the cell: a row at y 40 with height 20 is
            // underlined at 59.
            const int uy = int(y + cell_height - 1);
            painter.drawLine(int(rect.left()), uy, int(rect.right()), uy);
        }
    }
}

}  // namespace marivelt
