#include "terminal/line.h"

#include <algorithm>

namespace marivelt::terminal {

const Cell Line::BLANK{};

namespace {

void append_code_point(QString& out, char32_t cp) {
    if (cp < 0x10000) {
        out.append(QChar(char16_t(cp)));
    } else {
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
    if (cell.flags & Cell::Combined) {
        for (const auto& [col, marks] : _marks) {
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
    for (auto& [col, marks] : _marks) {
        if (col == column) {
            if (marks.size() < 16) append_code_point(marks, mark);  // bound what one cell can carry
            return;
        }
    }
    QString marks;
    append_code_point(marks, mark);
    _marks.emplace_back(column, marks);
}

void Line::fill(int from, int to, const Cell& fill) {
    from = std::max(from, 0);
    if (from >= to) return;
    drop_marks(from, to);
    if (is_default_blank(fill)) {
        // Sparse: a default blank past the stored cells needs no storage.
        if (from >= size()) return;
        if (to >= size()) {
            _cells.resize(std::size_t(from));
            return;
        }
    }
    if (to > size()) _cells.resize(std::size_t(to));
    std::fill(_cells.begin() + from, _cells.begin() + to, fill);
}

void Line::insert_blanks(int column, int count, int width, const Cell& fill) {
    if (column >= width || count <= 0) return;
    count = std::min(count, width - column);
    if (column < size()) {
        if (size() > width) truncate(width);
        shift_marks(column, count, width);
        _cells.insert(_cells.begin() + column, std::size_t(count), fill);
        if (size() > width) _cells.resize(std::size_t(width));
    } else if (!is_default_blank(fill)) {
        this->fill(column, column + count, fill);
    }
}

void Line::erase(int column, int count, int width, const Cell& fill) {
    if (column >= width || count <= 0) return;
    count = std::min(count, width - column);
    if (size() > width) truncate(width);
    if (column < size()) {
        drop_marks(column, column + count);
        const int end = std::min(size(), column + count);
        _cells.erase(_cells.begin() + column, _cells.begin() + end);
        shift_marks(column + count, -count, width);
    }
    // xterm fills the freed right end with the current background.
    if (!is_default_blank(fill)) this->fill(width - count, width, fill);
}

void Line::truncate(int new_size) {
    if (new_size >= size()) return;
    drop_marks(new_size, size());
    _cells.resize(std::size_t(std::max(0, new_size)));
}

void Line::drop_marks(int from, int to) {
    if (_marks.empty()) return;
    std::erase_if(_marks, [&](const auto& entry) { return entry.first >= from && entry.first < to; });
}

void Line::shift_marks(int from, int delta, int width) {
    if (_marks.empty()) return;
    for (auto& entry : _marks) {
        if (entry.first >= from) entry.first += delta;
    }
    std::erase_if(_marks, [&](const auto& entry) { return entry.first < 0 || entry.first >= width; });
}

}  // namespace marivelt::terminal
