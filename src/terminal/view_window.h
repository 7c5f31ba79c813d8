#pragma once

#include "terminal/line.h"
#include "terminal/screen.h"

#include <cstdint>
#include <vector>

namespace marivelt::terminal {

// Which lines a view of `rows` lines shows: the upper history followed by the
// screen, moved back by the scroll-back offset. Lines are read in place, never
// copied, so scrolling through a long history costs nothing per paint.
// Absolute line numbers (history_top().dropped() based) stay with a line while
// it moves from the screen into the history.
class ViewWindow {
public:
    void set_screen(const Screen* screen) {
        _screen = screen;
        clamp();
    }
    const Screen* screen() const { return _screen; }

    int offset() const { return _offset; }
    int max_offset() const { return _screen ? _screen->history_top().size() : 0; }
    // Sets the offset held within 0 .. max_offset(); returns the offset set.
    int set_offset(int offset);
    void clamp() { set_offset(_offset); }

    int rows() const { return _screen ? _screen->rows() : 0; }
    // View row v (0 .. rows - 1); an empty line outside the history and screen.
    const Line& line(int v) const;
    std::vector<Line> visible_lines() const;

    std::int64_t absolute_line(int v) const;
    // The view row of an absolute line (may lie outside 0 .. rows - 1).
    std::int64_t view_row(std::int64_t absolute) const;
    // The line with that absolute number, or null when it is no longer kept.
    const Line* line_at_absolute(std::int64_t absolute) const;
    // First and one-past-last absolute numbers of the lines kept (history then screen).
    std::int64_t first_absolute() const;
    std::int64_t end_absolute() const;

private:
    const Screen* _screen = nullptr;
    int _offset = 0;
};

}  // namespace marivelt::terminal
