/*
 * Paints a round dot whose colour is looked up from a status word; a changed word only schedules a
 * repaint, which does the lookup.
 */
#include "ui/widgets/badge.h"

#include "base/constants.h"

#include <QPainter>

namespace marivelt {

StatusBadge::StatusBadge(const QString& status, int size, QWidget* parent) : QWidget(parent), _status(status) {
    setFixedSize(size, size);
}

void StatusBadge::set_status(const QString& status) {
    if (status == _status) return;
    _status = status;
    update();
}

// The match is exact and case-sensitive: "Connected", an empty string or an unknown word gets the
// disconnected colour.
QString StatusBadge::status_color(const QString& status) {
    if (status == QStringLiteral("connected")) return Colors::CONNECTED;
    if (status == QStringLiteral("connecting")) return Colors::CONNECTING;
    if (status == QStringLiteral("error")) return Colors::ERROR;
    return Colors::DISCONNECTED;
}

void StatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the default pen would outline the dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(status_color(_status)));
    painter.drawEllipse(rect());
}

}  // namespace marivelt
