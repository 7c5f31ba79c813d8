#pragma once

#include "terminal/cell.h"

#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

namespace marivelt::terminal {

// A hint that the cache line at `at` is about to be written; nothing where the compiler has no such hint.
inline void prefetch_for_writing(const char* at) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(at, 1, 2);
#else
    (void)at;
#endif
}

// One row of cells. Cells past size() read as the blank cell, so a line only
// stores what was written; an empty line is a row that holds nothing.
class Line {
public:
    static const Cell BLANK;

    int size() const { return int(_cells.size()); }
    bool empty() const { return _cells.empty(); }
    const Cell& at(int column) const {
        return column >= 0 && column < int(_cells.size()) ? _cells[std::size_t(column)] : BLANK;
    }
    bool has(int column) const { return column >= 0 && column < int(_cells.size()); }

    // The cell at `column`, created (with blanks before it) when missing.
    Cell& ensure(int column) {
        if (column == int(_cells.size())) return _cells.emplace_back();  // writing on at the end: the common case
        if (column > int(_cells.size())) _cells.resize(std::size_t(column) + 1);
        return _cells[std::size_t(column)];
    }
    void set(int column, const Cell& cell);
    // Writes `count` cells from `column` on, cell i being `make_cell(i)`, called for i = 0, 1, ... in turn.
    // Combining marks there go; a gap before `column` reads blank. Each cell is built where it lands, none
    // is default-built first and then overwritten.
    template <typename MakeCell>
    void write(int column, int count, MakeCell&& make_cell);
    // The cell's text: its character and any combining marks; empty for the right half of a wide character.
    QString text_at(int column) const;
    // The whole line as text, absent and empty cells as blanks, trailing white space kept.
    QString text(int columns) const;
    void add_mark(int column, char32_t mark);

    // Fills columns [from, to) with `fill`; a default blank fill past the last stored cell stores nothing.
    void fill(int from, int to, const Cell& fill);
    // Shifts cells at and right of `column` by `count` (positive: right, dropping cells pushed past `width`).
    void insert_blanks(int column, int count, int width, const Cell& fill);
    void erase(int column, int count, int width, const Cell& fill);
    void truncate(int size);
    // Empties the line; its storage stays for the cells written next.
    void clear() {
        _cells.clear();
        _marks.clear();
    }
    void reserve(int columns) { _cells.reserve(std::size_t(columns)); }
    // Asks the processor to fetch the line's storage for writing: a line reused from a long history was
    // last touched thousands of lines ago, and writing it cell by cell would wait on memory at every cache
    // line.
    void prefetch_storage() const {
        const char* at = reinterpret_cast<const char*>(_cells.data());
        const char* end = at + _cells.capacity() * sizeof(Cell);
        for (; at < end; at += 64) prefetch_for_writing(at);
    }

    bool wrapped() const { return _wrapped; }
    void set_wrapped(bool wrapped) { _wrapped = wrapped; }

    const std::vector<Cell>& cells() const { return _cells; }
    bool operator==(const Line&) const = default;

private:
    void drop_marks(int from, int to);
    void shift_marks(int from, int delta, int width);

    std::vector<Cell> _cells;
    std::vector<std::pair<int, QString>> _marks;  // column -> combining marks, rare
    bool _wrapped = false;
};

template <typename MakeCell>
void Line::write(int column, int count, MakeCell&& make_cell) {
    if (count <= 0 || column < 0) return;
    if (!_marks.empty()) drop_marks(column, column + count);
    if (column > size()) _cells.resize(std::size_t(column));
    const int overlap = std::min(size() - column, count);
    Cell* cells = _cells.data() + column;
    // Whole cells: the character and the flags share a word, which field by field would be read and
    // written twice.
    for (int i = 0; i < overlap; ++i) cells[i] = make_cell(i);
    if (overlap == count) return;
    const std::size_t needed = std::size_t(column + count);
    // Doubling, as push_back would, but once for the whole run.
    if (needed > _cells.capacity()) _cells.reserve(std::max(needed, 2 * _cells.capacity()));
    for (int i = overlap; i < count; ++i) _cells.push_back(make_cell(i));
}

}  // namespace marivelt::terminal
