#include "ui/widgets/reconnect_overlay.h"

#include "base/constants.h"
#include "ui/widgets/overlay_message.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace marivelt {

namespace {

constexpr int kReconnectMessagePointSize = 14;
constexpr int kReconnectButtonGap = 14;    // between the box and the button
constexpr int kReconnectButtonMargin = 8;  // the button never leaves a low view

}  // namespace

bool ReconnectOverlay::is_plain_enter(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && !(key.modifiers() & ~Qt::KeypadModifier);
}

ReconnectOverlay::ReconnectOverlay(QWidget& host, Look look) : _host(host), _look(std::move(look)) {
    _host.installEventFilter(this);
}

QFont ReconnectOverlay::message_font() const {
    QFont font = _look.font;
    font.setPointSize(kReconnectMessagePointSize);
    return font;
}

void ReconnectOverlay::show(const QString& text, const QString& color, bool show_reconnect) {
    _text = text;
    _color = color;
    if (show_reconnect) {
        if (!_button) make_button();
        _button->adjustSize();
        _button->show();
        place();
        _button->raise();
    } else {
        hide_button();
    }
    _host.update();
}

bool ReconnectOverlay::clear() {
    const bool had_text = _text.has_value();
    _text.reset();
    hide_button();
    if (had_text) _host.update();
    return had_text;
}

void ReconnectOverlay::set_font(const QFont& font) {
    _look.font = font;
    place();
}

void ReconnectOverlay::make_button() {
    _button = new QPushButton(QStringLiteral("Reconnect"), &_host);
    _button->setObjectName(QStringLiteral("reconnectBtn"));
    _button->setCursor(Qt::PointingHandCursor);
    _button->setFocusPolicy(Qt::StrongFocus);
    OverlayMessage::style_reconnect_button(*_button);
    // A push button outside a dialog ignores Enter, which would reach the view (and a remote desktop).
    _button->installEventFilter(this);
    QObject::connect(_button, &QPushButton::clicked, this, &ReconnectOverlay::reconnect_requested);
}

void ReconnectOverlay::hide_button() {
    if (!_button || _button->isHidden()) return;
    // Hidden with the focus, the button would hand it on to whatever follows in the window.
    if (_host.window()->focusWidget() == _button) _host.setFocus(Qt::OtherFocusReason);
    _button->hide();
}

QPushButton* ReconnectOverlay::offered_button() const {
    return _button && !_button->isHidden() ? _button : nullptr;
}

QStringList ReconnectOverlay::lines() const {
    return _text ? OverlayMessage::lines(*_text, message_font(), _host.width()) : QStringList();
}

void ReconnectOverlay::place() {
    // The button's own hidden state, not isVisible(): that is false too while an ancestor is hidden, and
    // the place must be right when the host shows.
    if (!_button || _button->isHidden() || !_text) return;
    const QRectF box = OverlayMessage::box(lines(), message_font(), _host.size());
    const int height = _host.height();
    const int x = static_cast<int>((_host.width() - _button->width()) / 2.0);
    // Below a message that wraps onto several lines too.
    const int y =
        std::max(height / 2 + _look.button_below_middle, static_cast<int>(box.bottom() + kReconnectButtonGap));
    _button->move(x, std::min(y, std::max(0, height - _button->height() - kReconnectButtonMargin)));
}

void ReconnectOverlay::paint(QPainter& painter) const {
    if (!has_message()) return;
    const QColor color(_color.isEmpty() ? Colors::TEXT_SECONDARY : _color);
    OverlayMessage::paint(painter, *_text, message_font(), _host.size(), color, _look.box);
}

bool ReconnectOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    QPushButton* button = offered_button();
    if (!button) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (watched == &_host && (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab)) {
        // No session takes the key while Reconnect is offered: Tab goes to the button.
        button->setFocus(Qt::TabFocusReason);
        return true;
    }
    if (watched == button && is_plain_enter(key)) {
        button->click();
        return true;
    }
    return false;
}

}  // namespace marivelt
