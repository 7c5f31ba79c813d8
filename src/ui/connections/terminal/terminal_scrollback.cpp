/*
 * Couples a scroll bar to the view's offset, which run in opposite directions: offset 0 is the
 * newest output, bar value 0 the oldest line, so each is the maximum offset minus the other.
 * Moving the bar sets the offset; a change of offset made elsewhere needs sync() to reach the bar.
 */
#include "ui/connections/terminal/terminal_scrollback.h"

#include "terminal/view_window.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace marivelt {

namespace {

constexpr int kWheelStep = 120;

}  // namespace

TerminalScrollback::TerminalScrollback(QWidget& host, terminal::ViewWindow& view, int scroll_speed)
    : _host(host), _view(view), _bar(new QScrollBar(Qt::Vertical, &host)), _scroll_speed(std::max(1, scroll_speed)) {
    _bar->setSingleStep(1);
    _bar->setFocusPolicy(Qt::NoFocus);
    // The host is the connection's context, but the lambda uses this object, which must live as
    // long as the bar can signal.
    QObject::connect(_bar, &QScrollBar::valueChanged, &host, [this](int value) {
        _view.set_offset(_view.max_offset() - value);
        _host.update();
    });
}

void TerminalScrollback::place() {
    _bar->setGeometry(_host.width() - WIDTH, 0, WIDTH, _host.height());
}

// Signals are blocked while the bar is set, or valueChanged would write the offset back and update
// the whole host. With 1000 lines of history and offset 30 the bar stands at 970.
void TerminalScrollback::sync(int rows) {
    const int largest = _view.max_offset();
    _view.clamp();
    // Each setter repaints the bar, so only what changed is set: during a flood the range stays put
    // once the history is full.
    const QSignalBlocker blocker(_bar);
    if (_bar->minimum() != 0 || _bar->maximum() != largest) _bar->setRange(0, largest);
    if (_bar->pageStep() != std::max(1, rows)) _bar->setPageStep(std::max(1, rows));
    if (_bar->value() != largest - _view.offset()) _bar->setValue(largest - _view.offset());
    if (_bar->isEnabled() != (largest > 0)) _bar->setEnabled(largest > 0);
}

int TerminalScrollback::wheel_steps(int angle_delta) {
    // Touchpads deliver many small deltas: one step per 120 units, not one per event.
    _wheel_remainder += angle_delta;
    // Division truncates toward zero, so both directions behave alike: three deltas of 50 make
    // 150, one step with 30 left over; -150 gives -1 and leaves -30.
    const int steps = _wheel_remainder / kWheelStep;
    _wheel_remainder -= steps * kWheelStep;
    return steps;
}

void TerminalScrollback::paint_pill(QPainter& painter, const QFont& font) const {
    if (_view.offset() <= 0) return;
    QFont pill_font = font;
    pill_font.setPointSize(std::max(9, font.pointSize() - 2));
    const QString text = QStringLiteral("\u2193 %1").arg(_view.offset());
    const QFontMetricsF metrics(pill_font);
    // The padding is 12 pixels at either side of the text, and a corner radius of half the height
    // rounds the ends fully.
    const qreal w = metrics.horizontalAdvance(text) + 24;
    const qreal h = metrics.height() + 8;
    const QRectF pill(_host.width() - WIDTH - 8 - w, _host.height() - 8 - h, w, h);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 30, 46, 220));
    painter.drawRoundedRect(pill, h / 2, h / 2);
    painter.setFont(pill_font);
    painter.setPen(QColor(0x94, 0xe2, 0xd5));
    painter.drawText(pill, Qt::AlignCenter, text);
}

}  // namespace marivelt
