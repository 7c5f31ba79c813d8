#include "ui/connections/terminal/terminal_selection.h"

namespace marivelt {

std::pair<TerminalSelection::Point, TerminalSelection::Point> TerminalSelection::ordered() const {
    if (_end->before(*_start)) return {*_end, *_start};
    return {*_start, *_end};
}

bool TerminalSelection::contains(int column, std::int64_t line, int columns) const {
    if (!active()) return false;
    const auto [first, last] = ordered();
    if (line < first.line || line > last.line) return false;
    const int from = line == first.line ? first.column : 0;
    const int to = line == last.line ? last.column : columns - 1;
    return column >= from && column <= to;
}

QString TerminalSelection::text(const terminal::ViewWindow& view, int columns) const {
    if (!active()) return {};
    const auto [first, last] = ordered();
    QString out;
    for (std::int64_t line = first.line; line <= last.line; ++line) {
        const terminal::Line* source = view.line_at_absolute(line);
        // A row the terminal wrapped goes on in the next one: the text joins it whole, with the blanks at its
        // end and no line feed between. It holds the cells up to the edge it wrapped at, which may lie past
        // the grid after the grid narrowed.
        const bool wrapped = line < last.line && source && source->wrapped();
        const int from = line == first.line ? first.column : 0;
        const int to = line == last.line ? last.column : wrapped ? source->size() - 1 : columns - 1;
        QString row;
        for (int c = from; c <= to; ++c) {
            if (!source) {
                row += QLatin1Char(' ');
                continue;
            }
            const terminal::Cell& cell = source->at(c);
            if (cell.ch == 0) continue;  // right half of a wide character
            row += source->text_at(c);
        }
        if (wrapped) {
            out += row;
            continue;
        }
        while (!row.isEmpty() && row.back().isSpace()) row.chop(1);
        out += row;
        if (line < last.line) out += QLatin1Char('\n');
    }
    return out;
}

void TerminalSelection::drop_if_gone(const terminal::ViewWindow& view) {
    if (!active()) return;
    const auto [first, last] = ordered();
    if (first.line < view.first_absolute() || last.line >= view.end_absolute()) clear();
}

}  // namespace marivelt
