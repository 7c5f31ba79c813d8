#pragma once

#include <vector>

namespace marivelt::terminal {

// The tab stops of one screen width: every eighth column until the remote side sets its own.
class TabStops {
public:
    explicit TabStops(int columns) { reset(columns); }

    void reset(int columns);
    void set(int column) { _stops[std::size_t(column)] = 1; }
    // 0 clears the stop at `column`, 3 every stop; other selectors do nothing.
    void clear(int how, int column);
    // The column `count` stops after (before) `column`, the margin when the stops run out.
    int forward(int column, int count) const;
    int backward(int column, int count) const;

private:
    int columns() const { return int(_stops.size()); }

    std::vector<char> _stops;
};

}  // namespace marivelt::terminal
