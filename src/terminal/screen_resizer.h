#pragma once

#include "terminal/mvt_history_screen.h"

#include <memory>

namespace marivelt::terminal {

// Builds a screen of a new size from an old one, keeping its content: the
// cursor's line stays on screen, shrinking pushes top lines into the history,
// growing brings history lines back. Lines are not re-wrapped. While the
// alternate screen is shown, the main screen is resized this way behind it and
// the alternate rows are kept as they are (the program there redraws anyway).
// The history is handed over, not copied: a resize costs what the screen's rows
// cost, however long the history.
class ScreenResizer {
public:
    // Null when the size is unchanged. Otherwise the new screen holds `old`'s history, and `old` is left with an
    // empty one.
    static std::unique_ptr<MVTHistoryScreen> resize(MVTHistoryScreen& old, int rows, int columns);
};

}  // namespace marivelt::terminal
