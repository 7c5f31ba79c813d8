/*
 * Keeps one flag per column and walks between the flagged ones; both walks stop at the edge
 * column, flagged or not.
 */
#include "terminal/tab_stops.h"

#include <algorithm>

namespace marivelt::terminal {

void TabStops::reset(int columns) {
    _stops.assign(std::size_t(columns), 0);
    for (int c = 8; c < columns; c += 8) _stops[std::size_t(c)] = 1;
}

void TabStops::clear(int how, int column) {
    if (how == 0) {
        _stops[std::size_t(column)] = 0;
    } else if (how == 3) {
        std::fill(_stops.begin(), _stops.end(), 0);
    }
}

int TabStops::forward(int column, int count) const {
    const int last = columns() - 1;
    // More steps than columns cannot move further, so the count is capped. With 20 columns,
    // forward(3, 2) gives 16 and forward(3, 3) the margin, 19.
    count = std::min(count, columns());
    for (int i = 0; i < count && column < last; ++i) {
        int x = column + 1;
        while (x < last && !_stops[std::size_t(x)]) ++x;
        column = x;
    }
    return column;
}

int TabStops::backward(int column, int count) const {
    count = std::min(count, columns());
    for (int i = 0; i < count && column > 0; ++i) {
        int x = column - 1;
        while (x > 0 && !_stops[std::size_t(x)]) --x;
        column = x;
    }
    return column;
}

}  // namespace marivelt::terminal
