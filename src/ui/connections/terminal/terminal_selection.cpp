#include "ui/connections/terminal/terminal_selection.h"

#include <QStringList>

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
    QStringList rows;
    for (std::int64_t line = first.line; line <= last.line; ++line) {
        const terminal::Line* source = view.line_at_absolute(line);
        const int from = line == first.line ? first.column : 0;
        const int to = line == last.line ? last.column : columns - 1;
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
        while (!row.isEmpty() && row.back().isSpace()) row.chop(1);
        rows << row;
    }
    return rows.join(QLatin1Char('\n'));
}

void TerminalSelection::drop_if_gone(const terminal::ViewWindow& view) {
    if (!active()) return;
    const auto [first, last] = ordered();
    if (first.line < view.first_absolute() || last.line >= view.end_absolute()) clear();
}

}  // namespace marivelt
