#pragma once

#include "terminal/cell.h"
#include "terminal/line.h"

#include <algorithm>

// Edits of one line that keep wide characters whole: a half left without its other half
// becomes a blank. Inline, as the drawing fast paths call them per run of text.
namespace marivelt::terminal::line_edits {

// Empties a line that is then painted with `fill`, the erase colour; a default blank stores nothing.
inline void blank_line(Line& line, const Cell& fill, int columns) {
    line.clear();
    if (!(fill == Line::BLANK)) line.fill(0, columns, fill);
}

// Before cells [from, to) are overwritten: a wide character cut by either edge loses its other half.
inline void prepare_overwrite(Line& line, int from, int to) {
    if (from > 0 && line.has(from) && line.at(from).ch == 0) {
        Cell& left = line.ensure(from - 1);
        left.ch = U' ';
        left.flags &= ~Cell::Wide;
    }
    if (line.has(to - 1) && (line.at(to - 1).flags & Cell::Wide) && line.has(to)) {
        Cell& right = line.ensure(to);
        right.ch = U' ';
    }
}

// Inserts `count` cells of `fill` at `column` of a line `columns` wide.
inline void insert_cells(Line& line, int column, int count, const Cell& fill, int columns) {
    // Inserting between the halves of a wide character splits it: both halves go. Inserting
    // at its left half shifts it whole, as any other character.
    if (column > 0 && line.has(column) && line.at(column).ch == 0) {
        for (int c = column - 1; c <= column; ++c) {
            Cell& half = line.ensure(c);
            half.ch = U' ';
            half.flags &= ~Cell::Wide;
        }
    }
    line.insert_blanks(column, count, columns, fill);
    // A wide character pushed against the margin lost its right half.
    const int last = columns - 1;
    if (line.has(last) && (line.at(last).flags & Cell::Wide)) {
        Cell& orphan = line.ensure(last);
        orphan.ch = U' ';
        orphan.flags &= ~Cell::Wide;
    }
}

// A right half in [from, to) whose left neighbour is no wide character: drawing character by
// character would blank the cell written just before it, which a run written at once would not.
inline bool has_lone_right_half(const Line& line, int from, int to) {
    const Cell* cells = line.cells().data();
    to = std::min(to, line.size());
    for (int c = std::max(from, 1); c < to; ++c) {
        if (cells[c].ch == 0 && !(cells[c - 1].flags & Cell::Wide)) return true;
    }
    return false;
}

}  // namespace marivelt::terminal::line_edits
