/*
 * Provides a checkable button that draws its own three-bar chart, coloured while checked and muted
 * while not. It starts checked and leaves the effect of a click to whoever connects to it.
 */
#include "ui/connections/monitoring/monitor_toggle.h"

#include "base/constants.h"

#include <QPainter>

namespace marivelt {

MonitorToggle::MonitorToggle(QWidget* parent) : QToolButton(parent) {
    setCheckable(true);
    setChecked(true);
    setFixedSize(28, 22);
    setToolTip(QStringLiteral("Toggle server monitoring"));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
}

void MonitorToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Colors::BG_SURFACE));
    painter.drawRoundedRect(rect(), 3, 3);

    // Each share is a fraction of the height: at 22 px the bars are 8, 14 and 18 px tall. Three 4
    // px bars with 2 px gaps span 16 px, so in 28 px they start at x 6, 12 and 18.
    static const double shares[] = {0.40, 0.65, 0.85};
    static const char* checked_colours[] = {"#22c55e", "#f59e0b", "#e94560"};
    const int left = (width() - 16) / 2;
    for (int i = 0; i < 3; ++i) {
        const int bar_height = static_cast<int>(height() * shares[i]);
        const int top = (height() - bar_height) / 2;
        painter.setBrush(QColor(isChecked() ? QString::fromLatin1(checked_colours[i]) : Colors::TEXT_MUTED));
        painter.drawRoundedRect(QRect(left + i * 6, top, 4, bar_height), 1, 1);
    }
}

}  // namespace marivelt
