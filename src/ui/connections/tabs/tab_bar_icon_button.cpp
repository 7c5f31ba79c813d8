/*
 * A fixed-size button that paints its own glyph instead of showing a text or an icon. The kind
 * given at construction settles the tooltip, whether the button can be checked and which glyph
 * paintEvent draws. Hover and the active look change only the colours and the background behind
 * the glyph.
 */
#include "ui/connections/tabs/tab_bar_icon_button.h"

#include "base/constants.h"

#include <QPainter>
#include <QPainterPath>

namespace marivelt {

TabBarIconButton::TabBarIconButton(Kind kind, QWidget* parent) : QPushButton(parent), _kind(kind) {
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    // A pointer control: it must never hold the keyboard focus, or a Space meant for the
    // terminal would press it.
    setFocusPolicy(Qt::NoFocus);
    setFlat(true);
    // A picture: no minimum height for a text.
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; min-height: 0px; }"));
    switch (kind) {
        case Kind::NewTab:
            setToolTip(QStringLiteral("New connection"));
            break;
        case Kind::Split:
            setToolTip(QStringLiteral("Split panel (Ctrl+\\)"));
            break;
        case Kind::Broadcast:
            setToolTip(QStringLiteral("Broadcast mode (Ctrl+Shift+B)"));
            // Each click flips the checked state, and clicked() then carries the new value; the
            // other kinds are plain push buttons.
            setCheckable(true);
            break;
    }
}

// The flag is stored for every kind, but paintEvent heeds it for Broadcast alone.
void TabBarIconButton::set_active_look(bool active) {
    _active_look = active;
    update();
}

void TabBarIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = underMouse();
    QColor glyph(hovered ? Colors::TEXT_PRIMARY : Colors::TEXT_MUTED);
    // Tested before hover, so the pointer does not change the active look.
    if (_kind == Kind::Broadcast && _active_look) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(Colors::WARNING));
        painter.drawRoundedRect(rect(), 5, 5);
        glyph = QColor(QStringLiteral("#ffffff"));
    } else if (hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(Colors::BG_HOVER));
        painter.drawRoundedRect(rect(), 5, 5);
    }
    // Drops the background's brush; otherwise the split frame would be filled with it.
    painter.setBrush(Qt::NoBrush);
    QPen pen(glyph);
    pen.setCapStyle(Qt::RoundCap);
    const QPointF centre(width() / 2.0, height() / 2.0);
    switch (_kind) {
        case Kind::NewTab: {
            pen.setWidthF(1.0);
            painter.setPen(pen);
            painter.drawLine(QPointF(centre.x() - 4, centre.y()), QPointF(centre.x() + 4, centre.y()));
            painter.drawLine(QPointF(centre.x(), centre.y() - 4), QPointF(centre.x(), centre.y() + 4));
            break;
        }
        case Kind::Split: {
            pen.setWidthF(1.4);
            painter.setPen(pen);
            // At 32 by 32 the frame starts at (8, 10) and measures 16 by 12; the divider runs down
            // x = 16 from y = 12 to 20, clear of the border.
            const QRectF frame(8, 10, width() - 16, height() - 20);
            painter.drawRoundedRect(frame, 3, 3);
            painter.drawLine(QPointF(centre.x(), frame.top() + 2), QPointF(centre.x(), frame.bottom() - 2));
            break;
        }
        case Kind::Broadcast: {
            pen.setWidthF(1.6);
            painter.setPen(Qt::NoPen);
            painter.setBrush(glyph);
            painter.drawEllipse(centre, 2.0, 2.0);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(pen);
            for (qreal radius : {6.0, 10.0}) {
                const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
                // Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock.
                painter.drawArc(box, 30 * 16, 120 * 16);
                // The first arc spans 30 to 150 degrees above the dot, this one 210 to 330 below
                // it, leaving a 60-degree gap on either side.
                painter.drawArc(box, 210 * 16, 120 * 16);
            }
            break;
        }
    }
}

}  // namespace marivelt
