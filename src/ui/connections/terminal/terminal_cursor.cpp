/*
 * Keeps the cursor's style and blink phase and paints it over a cell. Each tick flips the phase of
 * a blinking cursor, and its result tells the caller whether a repaint is needed.
 */
#include "ui/connections/terminal/terminal_cursor.h"

#include <QPainter>

namespace marivelt {

void TerminalCursor::configure(const QString& style, bool blink) {
    _style = style;
    _blink = blink;
    // Blinking may be switched off in the hidden phase, which would otherwise leave the cursor
    // unseen.
    if (!_blink) _visible = true;
}

bool TerminalCursor::tick() {
    if (!_blink) {
        if (_visible) return false;
        _visible = true;
        return true;
    }
    _visible = !_visible;
    return true;
}

void TerminalCursor::paint(QPainter& painter, const QRectF& cell, const QColor& color) const {
    if (!_visible) return;
    const qreal x = cell.x();
    const qreal y = cell.y();
    if (_style == QLatin1String("underline")) {
        painter.setPen(color);
        painter.drawLine(QPointF(x, y + cell.height() - 2), QPointF(x + cell.width(), y + cell.height() - 2));
        painter.drawLine(QPointF(x, y + cell.height() - 1), QPointF(x + cell.width(), y + cell.height() - 1));
    } else if (_style == QLatin1String("bar")) {
        painter.fillRect(QRectF(x, y, 2, cell.height()), color);
    } else {
        // Partly transparent, so the character under the block stays readable.
        painter.setOpacity(0.7);
        painter.fillRect(cell, color);
        painter.setOpacity(1.0);
    }
}

}  // namespace marivelt
