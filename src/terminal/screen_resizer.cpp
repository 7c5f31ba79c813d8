#include "terminal/screen_resizer.h"

#include <algorithm>
#include <vector>

namespace marivelt::terminal {

std::unique_ptr<MVTHistoryScreen> ScreenResizer::resize(const MVTHistoryScreen& old, int rows, int columns) {
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    if (rows == old.rows() && columns == old.columns()) return nullptr;

    const bool alternate = old.alternate_active();
    auto main_row = [&](int r) -> const Line& {
        if (alternate) {
            const auto& inactive = old.inactive_rows();
            static const Line empty;
            return r < int(inactive.size()) ? inactive[std::size_t(r)] : empty;
        }
        return old.row(r);
    };
    const int old_rows = old.rows();
    const int c = std::clamp(alternate ? old.main_cursor_row() : old.cursor().y, 0, old_rows - 1);
    int u = c;
    for (int r = old_rows - 1; r > c; --r) {
        if (!main_row(r).empty()) {
            u = r;
            break;
        }
    }

    const History& history = old.history_top();
    std::vector<Line> lines;
    lines.reserve(std::size_t(history.size() + u + 1 + rows));
    for (const Line& line : history) lines.push_back(line);
    for (int r = 0; r <= u; ++r) lines.push_back(main_row(r));

    const std::size_t keep = std::size_t(std::max(1, old.history_limit() + rows));
    std::size_t dropped = 0;
    if (lines.size() > keep) {
        dropped = lines.size() - keep;
        lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(dropped));
    }
    const std::size_t kept = lines.size();
    while (lines.size() < std::size_t(rows)) lines.emplace_back();
    const int history_count = int(lines.size()) - rows;

    auto screen = std::make_unique<MVTHistoryScreen>(columns, rows, old.history_limit());
    screen->set_modes(old.modes());
    screen->charset() = old.charset();
    screen->set_icon_name(old.icon_name());
    screen->set_title(old.title());
    for (int i = 0; i < history_count; ++i) screen->history_top().append(std::move(lines[std::size_t(i)]));
    // Kept lines keep their numbers, so selections anchored to them stay on them.
    screen->history_top().set_dropped(history.dropped() + std::int64_t(dropped));

    std::vector<Line> main_rows(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) main_rows[std::size_t(r)] = std::move(lines[std::size_t(history_count + r)]);

    const std::int64_t absolute = std::int64_t(history.size()) + c;
    const std::int64_t lost = std::max<std::int64_t>(0, std::int64_t(history.size() + u + 1) - std::int64_t(kept));
    const int cursor_row =
        int(std::clamp<std::int64_t>(std::max<std::int64_t>(0, absolute - lost) - history_count, 0, rows - 1));
    const int cursor_column = std::clamp(old.cursor().x, 0, columns - 1);

    if (alternate) {
        for (int r = 0; r < rows; ++r) {
            if (!old.row(r).empty()) screen->set_row(r, old.row(r));
        }
        screen->install_alternate(std::move(main_rows), cursor_column, cursor_row);
        screen->set_cursor_position(cursor_column, std::min(old.cursor().y, rows - 1));
    } else {
        for (int r = 0; r < rows; ++r) {
            if (!main_rows[std::size_t(r)].empty()) screen->set_row(r, std::move(main_rows[std::size_t(r)]));
        }
        screen->set_cursor_position(cursor_column, cursor_row);
    }
    screen->mark_all_changed();
    return screen;
}

}  // namespace marivelt::terminal
