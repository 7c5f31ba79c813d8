/*
 * Scrolls the rows between the margins by request, handing those pushed out to the history of the
 * edge they cross.
 */
#include "terminal/mvt_history_screen.h"

#include <algorithm>

namespace marivelt::terminal {

void MVTHistoryScreen::scroll_up(int count, bool extra) {
    if (extra) return;
    const int top = region_top();
    const int bottom = region_bottom();
    // Zero still scrolls one row, and 99 in a region of five rows scrolls five.
    count = std::clamp(count, 1, bottom - top + 1);
    mark_all_changed();
    scroll_lines_up(top, bottom, count, true);
}

void MVTHistoryScreen::scroll_down(int count, bool extra) {
    if (extra) return;
    const int top = region_top();
    const int bottom = region_bottom();
    count = std::clamp(count, 1, bottom - top + 1);
    mark_all_changed();
    scroll_lines_down(top, bottom, count, true);
}

}  // namespace marivelt::terminal
