#pragma once

#include "terminal/line.h"
#include "terminal/saved_cursor.h"

#include <optional>
#include <vector>

namespace marivelt::terminal {

// The main screen's rows and cursor kept aside while the alternate screen is shown.
class AlternateScreen {
public:
    bool active() const { return _kind != 0; }
    // The mode that switched to the alternate screen, 0 while the main one is shown.
    int kind() const { return _kind; }
    const std::vector<Line>& main_rows() const { return _main_rows; }
    const std::optional<SavedCursor>& main_cursor() const { return _main_cursor; }

    // Keeps `rows` (row 0 first) aside and leaves as many empty rows in their place.
    void enter(int kind, std::vector<Line>& rows, std::optional<SavedCursor> main_cursor);
    // Puts the main rows back in place of `rows`, sized to `count`; hands back the cursor kept on entering.
    std::optional<SavedCursor> leave(std::vector<Line>& rows, int count);
    // Shows the alternate screen over `main_rows` without touching the visible rows (for a resized copy).
    void install(int kind, std::vector<Line> main_rows, std::optional<SavedCursor> main_cursor);
    void reset();

private:
    int _kind = 0;
    std::vector<Line> _main_rows;
    std::optional<SavedCursor> _main_cursor;  // saved when the switch saves the cursor too
};

}  // namespace marivelt::terminal
