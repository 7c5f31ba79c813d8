#include "terminal/history.h"

namespace marivelt::terminal {

void History::recycle_append(Line& line) {
    if (_limit == 0) {
        ++_dropped;
    } else {
        if (_count == _limit) drop_oldest();
        const Cell* cells = line.empty() ? nullptr : _cells.store(line.cells());
        Line kept = Line::borrowing(cells, line.size(), line);
        if (std::size_t(_count) < _ring.size()) {
            // Slots freed by dropping or take_back() are reused in place.
            _ring[slot(_count)] = std::move(kept);
        } else {
            if (_start != 0) normalise();
            // Room for every line at once: growing by doubling would move the whole history, and take fresh
            // memory, in the middle of a flood. Untouched room costs no resident memory.
            if (_ring.capacity() == 0) _ring.reserve(std::size_t(_limit));
            _ring.push_back(std::move(kept));
        }
        ++_count;
    }
    line.clear();
    line.set_wrapped(false);
}

Line History::take_back() {
    Line& newest = _ring[slot(_count - 1)];
    Line line(newest);  // a copy owns its cells
    if (!newest.empty()) _cells.release_newest(std::uint32_t(newest.size()));
    newest = Line();
    --_count;
    return line;
}

void History::drop_oldest() {
    Line& oldest = _ring[std::size_t(_start)];
    if (!oldest.empty()) _cells.release_oldest();
    oldest = Line();
    _start = _start + 1 == int(_ring.size()) ? 0 : _start + 1;
    --_count;
    ++_dropped;
    // The next line to drop was last touched a whole history ago: fetched now, it is in cache by the time the
    // next line scrolls in.
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&_ring[std::size_t(_start)], 1, 2);
#endif
}

}  // namespace marivelt::terminal
