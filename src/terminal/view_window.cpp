/*
 * Maps the rows of a scrolled-back view onto one numbering that runs through the history and on
 * into the screen. Row reads go through absolute_line() and then line_at_absolute(), which picks
 * the history or the screen.
 */
#include "terminal/view_window.h"

#include <algorithm>

namespace marivelt::terminal {

namespace {
// Static storage, because line() hands out a reference that must outlive the call.
const Line kEmpty;
}

int ViewWindow::set_offset(int offset) {
    _offset = std::clamp(offset, 0, max_offset());
    return _offset;
}

const Line& ViewWindow::line(int v) const {
    if (!_screen) return kEmpty;
    const auto* found = line_at_absolute(absolute_line(v));
    return found ? *found : kEmpty;
}

std::vector<Line> ViewWindow::visible_lines() const {
    std::vector<Line> out;
    out.reserve(std::size_t(rows()));
    for (int v = 0; v < rows(); ++v) out.push_back(line(v));
    return out;
}

std::int64_t ViewWindow::first_absolute() const {
    return _screen ? _screen->history_top().dropped() : 0;
}

std::int64_t ViewWindow::end_absolute() const {
    return _screen ? first_absolute() + _screen->history_top().size() + _screen->rows() : 0;
}

std::int64_t ViewWindow::absolute_line(int v) const {
    if (!_screen) return 0;
    // With 100 lines dropped, 50 in the history and offset 10, row 0 is 100 + 50 - 10 = 140,
    // history index 40.
    return first_absolute() + _screen->history_top().size() - _offset + v;
}

std::int64_t ViewWindow::view_row(std::int64_t absolute) const {
    if (!_screen) return 0;
    return absolute - (first_absolute() + _screen->history_top().size() - _offset);
}

const Line* ViewWindow::line_at_absolute(std::int64_t absolute) const {
    if (!_screen) return nullptr;
    const std::int64_t index = absolute - first_absolute();
    const int history = _screen->history_top().size();
    if (index < 0) return nullptr;
    if (index < history) return &_screen->history_top().at(int(index));
    if (index < history + _screen->rows()) return &_screen->row(int(index - history));
    return nullptr;
}

}  // namespace marivelt::terminal
