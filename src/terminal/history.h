#pragma once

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
// The lines sit in a ring: a full history takes a new line in the slot of the
// one it drops and hands that line's storage back for reuse.
class History {
public:
    explicit History(int limit) : _limit(limit < 0 ? 0 : limit) {}

    int limit() const { return _limit; }
    int size() const { return _count; }
    bool empty() const { return _count == 0; }
    const Line& at(int index) const { return _ring[slot(index)]; }
    const Line& back() const { return at(_count - 1); }
    std::int64_t dropped() const { return _dropped; }
    void set_dropped(std::int64_t dropped) { _dropped = dropped; }

    void append(Line line) { recycle_append(line); }

    // Appends what `line` holds and leaves in `line` an emptied line whose storage can be reused: the dropped
    // oldest line when the history is full (its cells cleared, capacity kept), else an empty one. Lines
    // trade places, so nothing is built or destroyed on the way.
    void recycle_append(Line& line) {
        if (_limit == 0) {
            ++_dropped;
        } else if (_count < _limit) {
            if (std::size_t(_count) < _ring.size()) {
                // Slots freed by clear() or take_back() are reused in place.
                std::swap(_ring[slot(_count)], line);
            } else {
                if (_start != 0) normalise();
                // Room for every line at once: growing by doubling would move the whole history, and
                // take fresh memory, in the middle of a flood. Untouched room costs no resident memory.
                if (_ring.capacity() == 0) _ring.reserve(std::size_t(_limit));
                _ring.push_back(std::move(line));
            }
            ++_count;
        } else {
            std::swap(_ring[std::size_t(_start)], line);
            _start = (_start + 1) % _limit;
            ++_dropped;
            // The next line to drop is the storage the next line written on the screen will take. Its cells
            // are fetched now; the line after it only in its place in the ring, so that next time where its
            // cells lie is known without waiting on memory.
            _ring[std::size_t(_start)].prefetch_storage();
            const int after = _start + 1 == _limit ? 0 : _start + 1;
            prefetch_slot(_ring[std::size_t(after)]);
        }
        line.clear();
        line.set_wrapped(false);
    }

    Line take_back() {
        Line line = std::move(_ring[slot(_count - 1)]);
        --_count;
        return line;
    }
    void clear() {
        _dropped += std::int64_t(_count);
        _ring.clear();  // an erased scroll-back gives its memory back
        _ring.shrink_to_fit();
        _count = 0;
        _start = 0;
    }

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
    static void prefetch_slot(const Line& line) {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(&line, 1, 2);
#endif
    }
    // Puts the oldest line first, so the ring can grow at its end.
    void normalise() {
        std::rotate(_ring.begin(), _ring.begin() + _start, _ring.end());
        _start = 0;
    }

    std::vector<Line> _ring;
    int _start = 0;  // slot of the oldest line
    int _count = 0;
    int _limit;
    std::int64_t _dropped = 0;
};

}  // namespace marivelt::terminal
