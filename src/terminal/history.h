#pragma once

#include "terminal/history_cells.h"
#include "terminal/line.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace marivelt::terminal {

// A queue of lines, oldest first, holding at most `limit` lines and dropping
// its oldest when full. `dropped()` counts every line that ever left its front,
// so `dropped() + i` numbers line i for as long as the line is kept.
// A line taken in is kept packed: its cells in HistoryCells, as many as it
// holds, while the screen row it came from keeps its own storage for the next
// line. The lines sit in a ring of slots that a full history reuses.
class History {
public:
    explicit History(int limit) : _limit(limit < 0 ? 0 : limit) {}
    History(const History&) = delete;
    History& operator=(const History&) = delete;
    History(History&&) noexcept = default;
    History& operator=(History&&) noexcept = default;

    int limit() const { return _limit; }
    int size() const { return _count; }
    bool empty() const { return _count == 0; }
    const Line& at(int index) const { return _ring[slot(index)]; }
    const Line& back() const { return at(_count - 1); }
    std::int64_t dropped() const { return _dropped; }
    void set_dropped(std::int64_t dropped) { _dropped = dropped; }

    void append(Line line) { recycle_append(line); }

    // Appends what `line` holds and leaves `line` empty, its storage kept for the cells written next. A full
    // history drops its oldest line for it.
    void recycle_append(Line& line);

    Line take_back();
    void clear() {
        _dropped += std::int64_t(_count);
        _ring.clear();  // an erased scroll-back gives its memory back
        _ring.shrink_to_fit();
        _cells.clear();
        _count = 0;
        _start = 0;
    }

    // Memory the kept lines take: their slots and their cells.
    std::size_t reserved_bytes() const { return _ring.capacity() * sizeof(Line) + _cells.reserved_bytes(); }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Line;
        using difference_type = std::ptrdiff_t;
        using pointer = const Line*;
        using reference = const Line&;
        const_iterator(const History* history, int index) : _history(history), _index(index) {}
        reference operator*() const { return _history->at(_index); }
        pointer operator->() const { return &_history->at(_index); }
        const_iterator& operator++() {
            ++_index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++_index;
            return before;
        }
        bool operator==(const const_iterator& other) const { return _index == other._index; }

    private:
        const History* _history;
        int _index;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, _count}; }

private:
    std::size_t slot(int index) const {
        const std::size_t at = std::size_t(_start) + std::size_t(index);
        return at < _ring.size() ? at : at - _ring.size();
    }
    void drop_oldest();
    // Puts the oldest line first, so the ring can grow at its end.
    void normalise() {
        std::rotate(_ring.begin(), _ring.begin() + _start, _ring.end());
        _start = 0;
    }

    std::vector<Line> _ring;  // lines reading their cells in _cells
    HistoryCells _cells;
    int _start = 0;  // slot of the oldest line
    int _count = 0;
    int _limit;
    std::int64_t _dropped = 0;
};

}  // namespace marivelt::terminal
