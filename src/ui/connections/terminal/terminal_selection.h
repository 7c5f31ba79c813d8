#pragma once

#include "terminal/view_window.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace marivelt {

// A text selection anchored to lines of the history and screen (absolute line
// numbers of ViewWindow), so new output and scrolling leave it on the same text.
class TerminalSelection {
public:
    struct Point {
        int column = 0;
        std::int64_t line = 0;
        bool operator==(const Point&) const = default;
        bool before(const Point& other) const {
            return line < other.line || (line == other.line && column < other.column);
        }
    };

    bool active() const { return _start && _end; }
    std::optional<Point> start() const { return _start; }
    std::optional<Point> end() const { return _end; }
    void set_start(Point p) { _start = p; }
    void set_end(Point p) { _end = p; }
    void set(Point start, Point end) {
        _start = start;
        _end = end;
    }
    void clear() {
        _start.reset();
        _end.reset();
    }
    // Start and end differ: more than the one cell a plain click leaves.
    bool spans_cells() const { return active() && !(*_start == *_end); }
    // Start and end in reading order.
    std::pair<Point, Point> ordered() const;
    bool contains(int column, std::int64_t line, int columns) const;
    // The selected text: each row's cells (blank for empty cells), trailing white space removed, rows joined by
    // LF; a row the terminal wrapped is joined to the next one as it is, without a line feed.
    QString text(const terminal::ViewWindow& view, int columns) const;
    // Drops the selection when a line it covers is no longer kept.
    void drop_if_gone(const terminal::ViewWindow& view);

private:
    std::optional<Point> _start;
    std::optional<Point> _end;
};

}  // namespace marivelt
