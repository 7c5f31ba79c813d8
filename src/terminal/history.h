#pragma once

#include "terminal/line.h"

#include <cstdint>
#include <deque>

namespace marivelt::terminal {

// A queue of lines, oldest first, holding at most `limit` lines and dropping
// its oldest when full. `dropped()` counts every line that ever left its front,
// so `dropped() + i` numbers line i for as long as the line is kept.
class History {
public:
    explicit History(int limit) : _limit(limit < 0 ? 0 : limit) {}

    int limit() const { return _limit; }
    int size() const { return int(_lines.size()); }
    bool empty() const { return _lines.empty(); }
    const Line& at(int index) const { return _lines[std::size_t(index)]; }
    const Line& back() const { return _lines.back(); }
    std::int64_t dropped() const { return _dropped; }
    void set_dropped(std::int64_t dropped) { _dropped = dropped; }

    void append(Line line) {
        if (_limit == 0) {
            ++_dropped;
            return;
        }
        if (int(_lines.size()) >= _limit) {
            _lines.pop_front();
            ++_dropped;
        }
        _lines.push_back(std::move(line));
    }
    Line take_back() {
        Line line = std::move(_lines.back());
        _lines.pop_back();
        return line;
    }
    void clear() {
        _dropped += std::int64_t(_lines.size());
        _lines.clear();
    }
    auto begin() const { return _lines.begin(); }
    auto end() const { return _lines.end(); }

private:
    std::deque<Line> _lines;
    int _limit;
    std::int64_t _dropped = 0;
};

}  // namespace marivelt::terminal
