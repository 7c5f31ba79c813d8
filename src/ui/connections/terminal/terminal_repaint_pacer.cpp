#include "ui/connections/terminal/terminal_repaint_pacer.h"

#include <QBackingStore>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace marivelt {

namespace {

constexpr int kRepaintIntervalMs = 16;  // at most about 60 paints a second while output streams
// Paints in a row that may each ask for the rows they left behind, so that nothing can keep it repainting.
constexpr int kSettlingPaints = 3;

}  // namespace

TerminalRepaintPacer::TerminalRepaintPacer(QWidget& host, const terminal::ViewWindow& view,
                                           const TerminalSelection& selection,
                                           std::function<TerminalRowDamage::Grid()> grid,
                                           std::function<bool()> rows_covered)
    : _host(host), _damage(view, selection), _grid(std::move(grid)), _rows_covered(std::move(rows_covered)) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    // A paint for any other reason since the timer started counts too.
    QObject::connect(&_timer, &QTimer::timeout, &_host, [this] { schedule(); });
    _since_paint.start();
}

void TerminalRepaintPacer::request() {
    _settling_paints = 0;
    schedule();
}

void TerminalRepaintPacer::schedule() {
    const qint64 since = _since_paint.elapsed();
    if (since >= kRepaintIntervalMs) {
        _timer.stop();
        repaint_damage();
    } else if (!_timer.isActive()) {
        _timer.start(int(kRepaintIntervalMs - since));
    }
}

void TerminalRepaintPacer::repaint_damage() {
    const TerminalRowDamage::Grid grid = _grid();
    // The picture moves only by whole device pixels, and never with something drawn over it.
    const qreal ratio = _host.devicePixelRatioF();
    const bool may_scroll = _host.isVisible() && !_rows_covered() && ratio == std::floor(ratio);
    int scroll_rows = 0;
    const QRegion damaged = _damage.damage(grid, may_scroll, &scroll_rows);
    if (scroll_rows != 0) _host.scroll(0, -int(std::lround(scroll_rows * grid.cell_height)), grid.area);
    if (!damaged.isEmpty()) _host.update(damaged);
}

void TerminalRepaintPacer::painting(QPainter& painter) {
    // Only what reaches the window's backing store stays on screen; a grab paints elsewhere.
    QBackingStore* store = _host.backingStore();
    _painting_on_screen =
        store && painter.paintEngine() && painter.paintEngine()->paintDevice() == store->paintDevice();
    if (_painting_on_screen) _since_paint.restart();
}

void TerminalRepaintPacer::painted(const QRegion& region) {
    if (!_painting_on_screen) return;
    _painting_on_screen = false;
    if (_rows_covered()) {
        _damage.forget();
        return;
    }
    const TerminalRowDamage::Grid grid = _grid();
    _damage.painted(region, _host.visibleRegion(), grid);
    // A repaint asked for before the rows changed again, or moved with the picture, may have missed some.
    if (!_damage.settled(grid) && ++_settling_paints <= kSettlingPaints) schedule();
}

}  // namespace marivelt
