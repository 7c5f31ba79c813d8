/*
 * Works out a centred rectangle for a window within a screen's available area and applies it to
 * the widget, lowering its minimum size where needed.
 */
#include "app/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace marivelt {

namespace {

// Rounds down for negative values too, where plain division goes toward zero: -3 gives -((3 + 1) /
// 2) = -2, not -1.
int floor_half(int value) {
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace

QRect centred_window_geometry(const QSize& window, const QRect& available) {
    // In an area 1920 wide, 1840 remain: a window of 2000 becomes 1840 wide and starts 40 from the
    // left edge.
    const int width = std::min(window.width(), available.width() - 2 * WINDOW_SCREEN_MARGIN);
    const int height = std::min(window.height(), available.height() - 2 * WINDOW_SCREEN_MARGIN);
    return {available.x() + floor_half(available.width() - width),
            available.y() + floor_half(available.height() - height), width, height};
}

void place_on_screen(QWidget& window, const QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect placed = centred_window_geometry(window.size(), screen->availableGeometry());
    // A minimum larger than the room (a small or scaled screen) gives way, so the window is whole.
    window.setMinimumSize(window.minimumSize().boundedTo(placed.size()));
    // Comes after the minimum was lowered, because Qt does not resize a widget below its minimum
    // size.
    window.resize(placed.size());
    window.move(placed.topLeft());
}

}  // namespace marivelt
