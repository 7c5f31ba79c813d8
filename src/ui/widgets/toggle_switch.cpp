/*
 * Keeps an on/off state and slides a thumb between two positions to show it. A mouse press and
 * Space both go through set_checked, which stores the state, moves the thumb directly or through
 * the animation, and then emits toggled. The animation writes the thumb_position property, whose
 * setter asks for a repaint, so paintEvent runs along the slide.
 */
#include "ui/widgets/toggle_switch.h"

#include "base/constants.h"
#include "ui/themes/readable_color.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace marivelt {

ToggleSwitch::ToggleSwitch(bool checked, QWidget* parent)
    : QWidget(parent), _checked(checked), _thumb_position(checked ? THUMB_ON : THUMB_OFF) {
    setFixedSize(44, 24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The animation finds the property by this name, so it has to match the Q_PROPERTY
    // declaration.
    _animation = new QPropertyAnimation(this, "thumb_position", this);
    _animation->setDuration(200);
    _animation->setEasingCurve(QEasingCurve::InOutCubic);
}

void ToggleSwitch::set_checked(bool checked, bool animate) {
    // Setting the present state again emits nothing, which keeps two switches wired to each other
    // from looping.
    if (checked == _checked) return;
    _checked = checked;
    const float target = checked ? THUMB_ON : THUMB_OFF;
    if (animate) {
        _animation->stop();
        // Starting from the thumb's present place lets a flip in mid-slide turn back without a
        // jump.
        _animation->setStartValue(_thumb_position);
        _animation->setEndValue(target);
        _animation->start();
    } else {
        // A slide still running would overwrite the position set next.
        _animation->stop();
        set_thumb_position(target);
    }
    Q_EMIT toggled(checked);
}

void ToggleSwitch::set_thumb_position(float position) {
    _thumb_position = position;
    update();
}

void ToggleSwitch::mousePressEvent(QMouseEvent* event) {
    event->accept();
    set_checked(!_checked, true);
}

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
    // Auto-repeat is left out so that holding Space flips once.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        event->accept();
        set_checked(!_checked, true);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ToggleSwitch::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    _keyboard_focus =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void ToggleSwitch::focusOutEvent(QFocusEvent* event) {
    _keyboard_focus = false;
    update();
    QWidget::focusOutEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(_checked ? Colors::ACCENT : Colors::BG_HOVER));
    // Off, the track's fill is close to the page under it (cream on white): an edge shows the
    // switch, and rings the white thumb on the pale track.
    const QPen edge(QColor(control_edge()), 1);
    if (!_checked) painter.setPen(edge);
    // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the edge inside the
    // widget.
    painter.drawRoundedRect(_checked ? QRectF(0, 0, 44, 24) : QRectF(0.5, 0.5, 43, 23), 12, 12);
    painter.setBrush(QColor(QStringLiteral("#ffffff")));
    const QRectF thumb(_thumb_position, 4, 16, 16);
    painter.drawEllipse(_checked ? thumb : thumb.adjusted(0.5, 0.5, -0.5, -0.5));
    if (_keyboard_focus && hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(Colors::TEXT_PRIMARY), 2));
        painter.drawRoundedRect(QRectF(1, 1, 42, 22), 11, 11);
    }
}

}  // namespace marivelt
