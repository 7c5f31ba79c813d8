#pragma once

#include "terminal/cell.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace marivelt::terminal {

static_assert(std::is_trivially_copyable_v<Cell> && std::is_trivially_destructible_v<Cell>,
              "a line moves its cells as plain memory");

// One row of cells. Cells past size() read as the blank cell, so a line only
// stores what was written; an empty line is a row that holds nothing.
// A line owns its cells and keeps their storage when emptied, for the row written
// next; a history line instead reads cells its history keeps packed (see
// HistoryCells): it is never edited, and a copy of it owns its cells again.
class Line {
public:
    static const Cell BLANK;

    Line() = default;
    Line(const Line& other);
    Line& operator=(const Line& other);
    Line(Line&& other) noexcept { take(other); }
    Line& operator=(Line&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~Line() { release(); }
    friend void swap(Line& a, Line& b) noexcept {
        std::swap(a._data, b._data);
        std::swap(a._size, b._size);
        std::swap(a._marks, b._marks);
        const std::uint32_t capacity = a._capacity;
        a._capacity = b._capacity;
        b._capacity = capacity;
        const bool wrapped = a._wrapped;
        a._wrapped = b._wrapped;
        b._wrapped = wrapped;
    }

    int size() const { return int(_size); }
    bool empty() const { return _size == 0; }
    const Cell& at(int column) const { return has(column) ? _data[column] : BLANK; }
    bool has(int column) const { return column >= 0 && std::uint32_t(column) < _size; }

    // The cell at `column`, created (with blanks before it) when missing.
    Cell& ensure(int column) {
        if (std::uint32_t(column) >= _size) grow_to(std::uint32_t(column) + 1);
        return _data[column];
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
        _size = 0;
        if (_marks) _marks->clear();
    }
    void reserve(int columns) {
        if (columns > 0 && std::uint32_t(columns) > capacity()) reallocate(std::uint32_t(columns));
    }

    bool wrapped() const { return _wrapped; }
    void set_wrapped(bool wrapped) { _wrapped = wrapped ? 1 : 0; }
    bool has_marks() const { return _marks && !_marks->empty(); }

    std::span<const Cell> cells() const { return {_data, _size}; }
    bool operator==(const Line& other) const;

private:
    friend class History;
    using Marks = std::vector<std::pair<int, QString>>;  // column -> combining marks, rare

    // A line that reads `size` cells kept elsewhere, taking over `source`'s marks and wrap flag.
    static Line borrowing(const Cell* cells, int size, Line& source);
    std::uint32_t capacity() const { return _capacity; }
    bool borrowed() const { return capacity() == 0 && _data != nullptr; }

    void take(Line& other) {
        _data = std::exchange(other._data, nullptr);
        _size = std::exchange(other._size, 0);
        _capacity = other._capacity;
        other._capacity = 0;
        _marks = std::move(other._marks);
        _wrapped = other._wrapped;
        other._wrapped = 0;
    }
    void release();
    // Sizes the line to `size` cells, the new ones blank.
    void grow_to(std::uint32_t size);
    // Makes room for `needed` cells, doubling as a vector would.
    void make_room(std::uint32_t needed) {
        if (needed > capacity()) reallocate(std::max(needed, 2 * capacity()));
    }
    void reallocate(std::uint32_t cells_wanted);
    void drop_marks(int from, int to);
    void shift_marks(int from, int delta, int width);

    Cell* _data = nullptr;
    std::uint32_t _size = 0;
    std::uint32_t _capacity : 31 = 0;  // 0 with cells: they are borrowed, read only
    std::uint32_t _wrapped : 1 = 0;
    std::unique_ptr<Marks> _marks;
};

static_assert(sizeof(void*) != 8 || sizeof(Line) == 24, "a history keeps a line's slot in three words");

template <typename MakeCell>
void Line::write(int column, int count, MakeCell&& make_cell) {
    if (count <= 0 || column < 0) return;
    if (_marks && !_marks->empty()) drop_marks(column, column + count);
    const std::uint32_t needed = std::uint32_t(column + count);
    if (needed > _size) make_room(needed);
    if (std::uint32_t(column) > _size) grow_to(std::uint32_t(column));
    const int overlap = std::min(size() - column, count);
    Cell* cells = _data + column;
    // Whole cells: the character and the flags share a word, which field by field would be read and
    // written twice.
    for (int i = 0; i < overlap; ++i) cells[i] = make_cell(i);
    for (int i = overlap; i < count; ++i) new (cells + i) Cell(make_cell(i));
    _size = std::max(_size, needed);
}

}  // namespace marivelt::terminal
