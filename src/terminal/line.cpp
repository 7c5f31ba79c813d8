/*
 * Implements a row of cells whose storage may be shorter than the screen is wide, with combining
 * marks kept in a separate list keyed by column. Default blanks at the right end need not be
 * stored, so editing methods shorten the row where they can and grow it only for other content.
 * Each edit that moves or removes cells must do the same to the marks, through drop_marks() and
 * shift_marks(). Copies own their cells, while borrowing() makes a line that reads cells held
 * elsewhere.
 */
#include "terminal/line.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace marivelt::terminal {

const Cell Line::BLANK{};

Line::Line(const Line& other) : _wrapped(other._wrapped) {
    // Takes exactly the cells in use, even from a borrowing line, so the copy outlives the storage
    // the original reads.
    if (other._size > 0) {
        reallocate(other._size);
        std::memcpy(static_cast<void*>(_data), other._data, std::size_t(other._size) * sizeof(Cell));
        _size = other._size;
    }
    if (other.has_marks()) _marks = std::make_unique<Marks>(*other._marks);
}

Line& Line::operator=(const Line& other) {
    // Without this check, release() could free the very cells about to be copied.
    if (this == &other) return *this;
    // Owned storage with room is reused: a copy kept per row is taken again at every paint.
    if (borrowed() || other._size > capacity()) {
        release();
        reallocate(other._size);
    }
    if (other._size > 0) std::memcpy(static_cast<void*>(_data), other._data, std::size_t(other._size) * sizeof(Cell));
    _size = other._size;
    if (other.has_marks()) {
        if (_marks) {
            *_marks = *other._marks;
        } else {
            _marks = std::make_unique<Marks>(*other._marks);
        }
    } else if (_marks) {
        // The list is emptied but its allocation kept for later marks.
        _marks->clear();
    }
    set_wrapped(other.wrapped());
    return *this;
}

bool Line::operator==(const Line& other) const {
    // Stored sizes are compared, so a row with stored trailing blanks differs from one that leaves
    // them out.
    if (_size != other._size || wrapped() != other.wrapped() || has_marks() != other.has_marks()) return false;
    if (!std::equal(_data, _data + _size, other._data)) return false;
    return !has_marks() || *_marks == *other._marks;
}

// The cells must outlive the returned line, which records no capacity for them. Marks are moved
// out of `source`, while the wrapped state is copied and `source` keeps its own cells.
Line Line::borrowing(const Cell* cells, int size, Line& source) {
    Line line;
    line._data = size > 0 ? const_cast<Cell*>(cells) : nullptr;
    line._size = size > 0 ? std::uint32_t(size) : 0;
    if (source.has_marks()) line._marks = std::move(source._marks);
    line.set_wrapped(source.wrapped());
    return line;
}

void Line::release() {
    if (capacity() > 0) std::allocator<Cell>().deallocate(_data, capacity());
    _data = nullptr;
    _size = 0;
    _capacity = 0;
}

void Line::reallocate(std::uint32_t cells_wanted) {
    Cell* cells = cells_wanted > 0 ? std::allocator<Cell>().allocate(cells_wanted) : nullptr;
    // Cells are copied before the old storage is freed, and shrinking cuts the row: 100 cells with
    // 80 wanted keep 80. Storage beyond _size stays uninitialised.
    const std::uint32_t kept = std::min(_size, cells_wanted);
    if (kept > 0) std::memcpy(static_cast<void*>(cells), _data, std::size_t(kept) * sizeof(Cell));
    if (capacity() > 0) std::allocator<Cell>().deallocate(_data, capacity());
    _data = cells;
    _size = kept;
    _capacity = cells_wanted;
}

// Needs `size` to be no less than the current size. The gap is blanked, so no cell below _size is
// left uninitialised.
void Line::grow_to(std::uint32_t size) {
    make_room(size);
    std::uninitialized_fill(_data + _size, _data + size, BLANK);
    _size = size;
}

namespace {

void append_code_point(QString& out, char32_t cp) {
    if (cp < 0x10000) {
        out.append(QChar(char16_t(cp)));
    } else {
        // QString holds UTF-16, so U+1F600 is appended as the pair D83D DE00.
        out.append(QChar::highSurrogate(cp));
        out.append(QChar::lowSurrogate(cp));
    }
}

bool is_default_blank(const Cell& cell) {
    return cell == Line::BLANK;
}

}  // namespace

void Line::set(int column, const Cell& cell) {
    write(column, 1, [&cell](int) { return cell; });
}

QString Line::text_at(int column) const {
    const Cell& cell = at(column);
    QString out;
    if (cell.ch == 0) return out;
    append_code_point(out, cell.ch);
    // The flag spares cells without marks a search of the list.
    if ((cell.flags & Cell::Combined) && _marks) {
        for (const auto& [col, marks] : *_marks) {
            if (col == column) out += marks;
        }
    }
    return out;
}

QString Line::text(int columns) const {
    QString out;
    out.reserve(columns);
    for (int c = 0; c < columns; ++c) {
        const Cell& cell = at(c);
        // A cell with ch 0 adds nothing, so the result can have fewer characters than `columns`.
        if (cell.ch == 0) continue;
        if (cell.flags & Cell::Combined) {
            out += text_at(c);
        } else {
            append_code_point(out, cell.ch);
        }
    }
    return out;
}

void Line::add_mark(int column, char32_t mark) {
    Cell& cell = ensure(column);
    cell.flags |= Cell::Combined;
    if (!_marks) _marks = std::make_unique<Marks>();
    // A column has one entry, to which further marks are appended; once it holds 16 UTF-16 units,
    // more are ignored.
    for (auto& [col, marks] : *_marks) {
        if (col == column) {
            if (marks.size() < 16) append_code_point(marks, mark);  // bound what one cell can carry
            return;
        }
    }
    QString marks;
    append_code_point(marks, mark);
    _marks->emplace_back(column, marks);
}

void Line::fill(int from, int to, const Cell& fill) {
    from = std::max(from, 0);
    if (from >= to) return;
    drop_marks(from, to);
    if (is_default_blank(fill)) {
        // Sparse: a default blank past the stored cells needs no storage.
        if (from >= size()) return;
        // A default blank fill reaching the stored end just shortens the row: 80 cells filled from
        // 20 to 80 leave 20 stored.
        if (to >= size()) {
            _size = std::uint32_t(from);
            return;
        }
    }
    // Growing also blanks any gap before `from`: with 5 cells stored, a coloured fill of 10 to 20
    // leaves 5 to 9 as default blanks.
    if (to > size()) grow_to(std::uint32_t(to));
    std::fill(_data + from, _data + to, fill);
}

void Line::insert_blanks(int column, int count, int width, const Cell& fill) {
    if (column >= width || count <= 0) return;
    // Clipped to the room right of the column: at column 70 of 80, a count of 20 becomes 10.
    count = std::min(count, width - column);
    if (column < size()) {
        if (size() > width) truncate(width);
        shift_marks(column, count, width);
        // The cells pushed past `width` are dropped, the rest move right by `count`.
        const int kept = std::min(size(), width - count);
        // With 80 cells in a width of 80, inserting 5 at column 10 gives kept = 75: cells 10 to 74
        // move to 15 and the last 5 are lost. Room is made before any address is taken, since the
        // storage may move, and _size is updated only once the gap is filled.
        const std::uint32_t new_size = std::uint32_t(std::min(size() + count, width));
        make_room(new_size);
        if (kept > column)
            std::memmove(static_cast<void*>(_data + column + count), _data + column,
                         std::size_t(kept - column) * sizeof(Cell));
        std::uninitialized_fill(_data + column, _data + column + count, fill);
        _size = new_size;
    } else if (!is_default_blank(fill)) {
        this->fill(column, column + count, fill);
    }
}

void Line::erase(int column, int count, int width, const Cell& fill) {
    if (column >= width || count <= 0) return;
    count = std::min(count, width - column);
    if (size() > width) truncate(width);
    if (column < size()) {
        // Marks in the erased range go first, or those shifted left afterwards would land on the
        // same columns.
        drop_marks(column, column + count);
        // The range may run past the stored cells: with 60 stored, erasing 20 at column 50 gives
        // end = 60, so nothing moves and 50 remain.
        const int end = std::min(size(), column + count);
        std::memmove(static_cast<void*>(_data + column), _data + end, std::size_t(size() - end) * sizeof(Cell));
        _size -= std::uint32_t(end - column);
        shift_marks(column + count, -count, width);
    }
    // xterm fills the freed right end with the current background.
    if (!is_default_blank(fill)) this->fill(width - count, width, fill);
}

void Line::truncate(int new_size) {
    if (new_size >= size()) return;
    // Must run while size() still gives the old end, so that the marks of every removed column are
    // covered. The storage itself is kept.
    drop_marks(new_size, size());
    _size = std::uint32_t(std::max(0, new_size));
}

void Line::drop_marks(int from, int to) {
    if (!has_marks()) return;
    std::erase_if(*_marks, [&](const auto& entry) { return entry.first >= from && entry.first < to; });
}

void Line::shift_marks(int from, int delta, int width) {
    if (!has_marks()) return;
    for (auto& entry : *_marks) {
        if (entry.first >= from) entry.first += delta;
    }
    // Marks pushed outside the row are dropped: in a width of 80, a mark at 78 shifted by 5 would
    // sit at 83.
    std::erase_if(*_marks, [&](const auto& entry) { return entry.first < 0 || entry.first >= width; });
}

}  // namespace marivelt::terminal
