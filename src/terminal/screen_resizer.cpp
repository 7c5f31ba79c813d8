#include "terminal/screen_resizer.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace marivelt::terminal {

std::unique_ptr<MVTHistoryScreen> ScreenResizer::resize(MVTHistoryScreen& old, int rows, int columns) {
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
    // Behind the alternate screen the main screen's cursor is the one it returns to, not the program's.
    const SavedCursor main_cursor = old.main_cursor();
    const int c = std::clamp(main_cursor.y, 0, old_rows - 1);
    // The last row that holds anything, at or below the cursor's: rows below it that hold nothing are dropped.
    int u = c;
    for (int r = old_rows - 1; r > c; --r) {
        if (!main_row(r).empty()) {
            u = r;
            break;
        }
    }

    auto screen = std::make_unique<MVTHistoryScreen>(columns, rows, old.history_limit());
    screen->set_modes(old.modes());
    screen->charset() = old.charset();
    screen->set_icon_name(old.icon_name());
    screen->set_title(old.title());

    // The history with the old rows 0 .. u after it is one run of lines; the new screen shows its last `rows`
    // lines (blank rows below when the run is shorter) and the history keeps the rest, as many as its limit
    // allows. Only the lines that cross between the history and the screen move.
    History& history = screen->history_top();
    history = std::exchange(old.history_top(), History(old.history_limit()));
    const int used = u + 1;
    std::vector<Line> main_rows(static_cast<std::size_t>(rows));
    int cursor_row = 0;
    if (used >= rows) {
        // Rows above the new screen go to the history, which drops its oldest lines when full; line numbers
        // stay with their lines.
        const int first = used - rows;
        for (int r = 0; r < first; ++r) history.append(main_row(r));
        for (int r = 0; r < rows; ++r) main_rows[std::size_t(r)] = main_row(first + r);
        cursor_row = c - first;
    } else {
        const int back = std::min(history.size(), rows - used);
        for (int i = back - 1; i >= 0; --i) main_rows[std::size_t(i)] = history.take_back();
        for (int r = 0; r < used; ++r) main_rows[std::size_t(back + r)] = main_row(r);
        cursor_row = back + c;
    }
    cursor_row = std::clamp(cursor_row, 0, rows - 1);
    const int cursor_column = std::clamp(old.cursor().x, 0, columns - 1);

    if (alternate) {
        for (int r = 0; r < rows; ++r) {
            if (!old.row(r).empty()) screen->set_row(r, old.row(r));
        }
        SavedCursor moved = main_cursor;
        moved.y = cursor_row;
        screen->install_alternate(std::move(main_rows), moved);
        screen->set_cursor_position(cursor_column, std::min(old.cursor().y, rows - 1));
    } else {
        for (int r = 0; r < rows; ++r) {
            if (!main_rows[std::size_t(r)].empty()) screen->set_row(r, std::move(main_rows[std::size_t(r)]));
        }
        screen->set_cursor_position(cursor_column, cursor_row);
    }
    // After a line that filled the last column the next character still starts a new line, as long as
    // that column is there: written over it, the character would replace the line's last one.
    if (old.wrap_pending() && old.cursor().x < columns) screen->set_wrap_pending();
    screen->mark_all_changed();
    return screen;
}

}  // namespace marivelt::terminal
