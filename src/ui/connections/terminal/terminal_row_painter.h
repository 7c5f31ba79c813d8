#pragma once

#include "terminal/line.h"

#include <QColor>
#include <QGlyphRun>
#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

class QPainter;
class QRegion;

namespace marivelt {

namespace terminal {
class ViewWindow;
}

class TerminalColors;
class TerminalFonts;
class TerminalSelection;

// Paints the rows of a terminal's view in runs of one style, keeping the laid-out runs of recently
// painted lines so a paint that finds a line unchanged draws it without laying it out again.
class TerminalRowPainter {
public:
    TerminalRowPainter(const terminal::ViewWindow& view, const TerminalSelection& selection, const TerminalFonts& fonts,
                       const TerminalColors& colors);

    // Fonts, colours or the grid changed: no kept row holds any more.
    void invalidate() { ++_generation; }
    // The rows of a `columns` x `rows` grid that `exposed` reaches, and their neighbours, whose glyphs may
    // reach into it. Each painted row fills its whole width, so nothing needs to be cleared under the grid:
    // all the rows' backgrounds go first, then their text, so a glyph reaching into a neighbour stays.
    void paint(QPainter& painter, const QRegion& exposed, int columns, int rows);

private:
    // One run of a row as painted: its text shaped once, its underline.
    struct PaintedRun {
        qreal left = 0;
        qreal width = 0;
        QColor foreground;
        QString text;
        QGlyphRun glyphs;  // a simple run's glyphs at their cells, when its face has them all
        int font = 0;      // bit 0 bold, bit 1 italic
        bool simple = false;
        bool has_text = false;
        bool underline = false;
    };
    // A stretch of a row in one background colour; a row's fills cover it from edge to edge.
    struct Fill {
        qreal left = 0;
        qreal right = 0;
        QColor color;
    };
    struct PaintedRow {
        std::vector<Fill> fills;
        std::vector<PaintedRun> runs;
    };
    struct CachedRow {
        bool valid = false;
        std::int64_t absolute = 0;
        std::uint64_t generation = 0;
        terminal::Line line;
        PaintedRow painted;
    };

    // The laid-out row `row`, from the cache when it holds; `scratch` takes a row that is not kept.
    const PaintedRow& row_layout(int row, int columns, std::deque<PaintedRow>& scratch);
    PaintedRow layout_row(const terminal::Line& line, std::int64_t absolute, int columns) const;
    void draw_fills(QPainter& painter, const PaintedRow& row, int index) const;
    void draw_runs(QPainter& painter, const PaintedRow& row, int index) const;

    const terminal::ViewWindow& _view;
    const TerminalSelection& _selection;
    const TerminalFonts& _fonts;
    const TerminalColors& _colors;
    // Laid-out runs of recently painted lines; a change of fonts, colours or grid bumps the generation.
    std::vector<CachedRow> _row_cache;
    std::uint64_t _generation = 0;
};

}  // namespace marivelt
