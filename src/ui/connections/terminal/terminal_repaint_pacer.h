#pragma once

#include "ui/connections/terminal/terminal_row_damage.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

class QPainter;
class QRegion;
class QWidget;

namespace marivelt {

// Repaints a terminal for its output at most about 60 times a second, and then only the rows that look
// different from what the window shows, moving the picture where the view moved by whole pixels.
class TerminalRepaintPacer {
public:
    // `grid` tells the grid as a paint now draws it; `rows_covered` whether something is drawn over the rows
    // (the scroll pill, the overlay), which a moved or partly repainted picture would leave behind.
    TerminalRepaintPacer(QWidget& host, const terminal::ViewWindow& view, const TerminalSelection& selection,
                         std::function<TerminalRowDamage::Grid()> grid, std::function<bool()> rows_covered);

    // The rows may have changed: repaints them now, or once the interval since the last paint has passed.
    void request();
    // Fonts, colours or the grid changed: no painted row holds.
    void forget() { _damage.forget(); }
    // A paint of the host begins with `painter`, and has painted `region` when `painted` runs.
    void painting(QPainter& painter);
    void painted(const QRegion& region);

private:
    // Repaints now, or starts the timer for when the interval since the last paint has passed.
    void schedule();
    void repaint_damage();

    QWidget& _host;
    TerminalRowDamage _damage;
    std::function<TerminalRowDamage::Grid()> _grid;
    std::function<bool()> _rows_covered;
    QElapsedTimer _since_paint;
    bool _painting_on_screen = false;  // the paint under way goes to the window's backing store
    int _settling_paints = 0;          // paints since the last request that left rows behind
    QTimer _timer;
};

}  // namespace marivelt
