/*
 * Swaps the main screen's rows out on enter and back in on leave by moving the vector, so no line
 * is copied.
 */
#include "terminal/alternate_screen.h"

#include <utility>

namespace marivelt::terminal {

void AlternateScreen::enter(int kind, std::vector<Line>& rows, std::optional<SavedCursor> main_cursor) {
    _kind = kind;
    _main_cursor = std::move(main_cursor);
    // Taken before the move, which leaves rows without its old size.
    const std::size_t count = rows.size();
    _main_rows = std::move(rows);
    rows.assign(count, Line());
}

std::optional<SavedCursor> AlternateScreen::leave(std::vector<Line>& rows, int count) {
    rows = std::move(_main_rows);
    _main_rows.clear();
    // The height may have changed meanwhile: extra rows are added empty at the end, surplus ones
    // cut there.
    rows.resize(std::size_t(count));
    _kind = 0;
    return std::exchange(_main_cursor, std::nullopt);
}

void AlternateScreen::install(int kind, std::vector<Line> main_rows, std::optional<SavedCursor> main_cursor) {
    _kind = kind;
    _main_rows = std::move(main_rows);
    _main_cursor = std::move(main_cursor);
}

void AlternateScreen::reset() {
    _kind = 0;
    _main_rows.clear();
    _main_cursor.reset();
}

}  // namespace marivelt::terminal
