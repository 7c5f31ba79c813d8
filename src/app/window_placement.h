#pragma once

#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace marivelt {

// Room kept free between the main window and each edge of the screen's available area.
inline constexpr int WINDOW_SCREEN_MARGIN = 40;

// Where the main window goes on a screen whose available area is `available`: its own
// size, shrunk to the area less the margin on every side, centred (halves rounded down).
QRect centred_window_geometry(const QSize& window, const QRect& available);

// Resizes and moves a shown window to centred_window_geometry on the screen (the
// primary one when none is given); a minimum size larger than that gives way to it.
void place_on_screen(QWidget& window, const QScreen* screen = nullptr);

}  // namespace marivelt
