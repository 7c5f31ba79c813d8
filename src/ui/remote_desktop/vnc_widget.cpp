#include "ui/remote_desktop/vnc_widget.h"

#include "protocols/vnc/connection.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marivelt {

namespace {

constexpr int kButtonLeft = 1;
constexpr int kButtonMiddle = 2;
constexpr int kButtonRight = 4;
constexpr int kWheelUp = 8;
constexpr int kWheelDown = 16;
constexpr int kWheelNotch = 120;  // angle delta of one notch of a plain wheel

const QHash<int, std::uint32_t>& qt_to_keysym() {
    static const QHash<int, std::uint32_t> table = [] {
        // AltGr is ISO_Level3_Shift, not Alt_R: X servers take Alt_R for Alt, so AltGr+a would
        // reach programs as Alt+ą.
        QHash<int, std::uint32_t> keys{
            {Qt::Key_Backspace, 0xFF08}, {Qt::Key_Tab, 0xFF09},        {Qt::Key_Return, 0xFF0D},
            {Qt::Key_Enter, 0xFF0D},     {Qt::Key_Escape, 0xFF1B},     {Qt::Key_Delete, 0xFFFF},
            {Qt::Key_Home, 0xFF50},      {Qt::Key_Left, 0xFF51},       {Qt::Key_Up, 0xFF52},
            {Qt::Key_Right, 0xFF53},     {Qt::Key_Down, 0xFF54},       {Qt::Key_PageUp, 0xFF55},
            {Qt::Key_PageDown, 0xFF56},  {Qt::Key_End, 0xFF57},        {Qt::Key_Insert, 0xFF63},
            {Qt::Key_Shift, 0xFFE1},     {Qt::Key_Control, 0xFFE3},    {Qt::Key_Alt, 0xFFE9},
            {Qt::Key_AltGr, 0xFE03},     {Qt::Key_Meta, 0xFFEB},       {Qt::Key_CapsLock, 0xFFE5},
            {Qt::Key_NumLock, 0xFF7F},   {Qt::Key_ScrollLock, 0xFF14}, {Qt::Key_Print, 0xFF61},
            {Qt::Key_Pause, 0xFF13},     {Qt::Key_Menu, 0xFF67},
        };
        for (int index = 0; index < 12; ++index) keys.insert(Qt::Key_F1 + index, 0xFFBEu + index);
        return keys;
    }();
    return table;
}

int button_bit(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return kButtonLeft;
        case Qt::MiddleButton:
            return kButtonMiddle;
        case Qt::RightButton:
            return kButtonRight;
        default:
            return 0;
    }
}

// The physical key of an event; the Qt key stands in where the platform gives no scan code.
quint64 native_key(const QKeyEvent* event) {
    if (event->nativeScanCode() != 0) return (quint64{1} << 32) | event->nativeScanCode();
    return static_cast<quint32>(event->key());
}

}  // namespace

VNCWidget::VNCWidget(VNCConnection* connection, QWidget* parent)
    : QWidget(parent), _overlay(*this, {QFont(QStringLiteral("JetBrains Mono"))}) {
    setFocusPolicy(Qt::StrongFocus);
    QObject::connect(&_overlay, &ReconnectOverlay::reconnect_requested, this, &VNCWidget::reconnect_requested);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    set_connection(connection);
}

void VNCWidget::set_connection(VNCConnection* connection) {
    if (_connection) QObject::disconnect(_connection, &VNCConnection::frame_updated, this, &VNCWidget::on_frame);
    // Keys held on the old session mean nothing to the new one.
    _pressed_keys.clear();
    _connection = connection;
    if (_connection) QObject::connect(_connection, &VNCConnection::frame_updated, this, &VNCWidget::on_frame);
}

void VNCWidget::on_frame(const QImage& image) {
    if (image.isNull()) return;
    _framebuffer_size = image.size();
    fit_picture(image);
    update();
}

void VNCWidget::fit_picture(const QImage& frame) {
    const QSize shown = display_rect().size();
    if (shown.isEmpty()) {
        // Not laid out yet: the picture is fitted when the widget gets its size.
        _picture = QImage();
        return;
    }
    if (shown == frame.size()) {
        // A copy of our own, into the memory of the last one when it has the size.
        if (_picture.size() == shown && _picture.format() == frame.format() && _picture.isDetached()) {
            std::memcpy(_picture.bits(), frame.constBits(), static_cast<std::size_t>(frame.sizeInBytes()));
        } else {
            _picture = frame.copy();
        }
        return;
    }
    _picture = frame.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QRect VNCWidget::display_rect() const {
    if (_framebuffer_size.isEmpty()) return {};
    const int frame_width = _framebuffer_size.width();
    const int frame_height = _framebuffer_size.height();
    const double scale =
        std::min(static_cast<double>(width()) / frame_width, static_cast<double>(height()) / frame_height);
    const int shown_width = static_cast<int>(frame_width * scale);
    const int shown_height = static_cast<int>(frame_height * scale);
    const int left = static_cast<int>(std::floor((width() - shown_width) / 2.0));
    const int top = static_cast<int>(std::floor((height() - shown_height) / 2.0));
    return {left, top, shown_width, shown_height};
}

QPoint VNCWidget::to_framebuffer(const QPointF& position) const {
    const QRect shown = display_rect();
    if (shown.isEmpty()) return {0, 0};
    const int frame_width = _framebuffer_size.width();
    const int frame_height = _framebuffer_size.height();
    const int x = static_cast<int>(std::trunc((position.x() - shown.left()) * frame_width / shown.width()));
    const int y = static_cast<int>(std::trunc((position.y() - shown.top()) * frame_height / shown.height()));
    return {std::clamp(x, 0, frame_width - 1), std::clamp(y, 0, frame_height - 1)};
}

std::uint32_t VNCWidget::keysym_for(int key, const QString& text, Qt::KeyboardModifiers modifiers) {
    const auto& table = qt_to_keysym();
    if (const auto found = table.constFind(key); found != table.constEnd()) return found.value();
    // Shift+Tab arrives as Backtab; with Shift down on the server it is Shift+Tab there too.
    if (key == Qt::Key_Backtab) return 0xFF09;
    if (!text.isEmpty()) {
        const char32_t code = text.toUcs4().value(0);
        if (code >= 0x20) return code < 0x100 ? code : 0x01000000u + code;
    }
    // With Control the text is a control character (Ctrl+[ gives ESC, Ctrl+2 NUL) or none: the
    // key itself says which printable key it was.
    if (!(modifiers & Qt::ControlModifier)) return 0;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Upper case would reach the server as Ctrl+Shift+letter.
        const std::uint32_t base = (modifiers & Qt::ShiftModifier) ? 0x41 : 0x61;
        return base + static_cast<std::uint32_t>(key - Qt::Key_A);
    }
    // Qt's keys of printable Latin-1 characters are their code points, letters in upper case.
    if ((key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) ||
        (key >= Qt::Key_nobreakspace && key <= Qt::Key_ydiaeresis)) {
        const QChar character(static_cast<char16_t>(key));
        return (modifiers & Qt::ShiftModifier) ? key : character.toLower().unicode();
    }
    return 0;
}

bool VNCWidget::event(QEvent* event) {
    // Tab and Shift+Tab belong to the remote desktop, not to focus navigation (the overlay takes them
    // first while it offers Reconnect).
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key_event = static_cast<QKeyEvent*>(event);
        if (key_event->key() == Qt::Key_Tab || key_event->key() == Qt::Key_Backtab) {
            if (event->type() == QEvent::KeyPress) {
                keyPressEvent(key_event);
            } else {
                keyReleaseEvent(key_event);
            }
            return true;
        }
    }
    return QWidget::event(event);
}

void VNCWidget::keyPressEvent(QKeyEvent* event) {
    const quint64 physical = native_key(event);
    std::uint32_t keysym = 0;
    if (const auto held = _pressed_keys.constFind(physical); held != _pressed_keys.constEnd()) {
        keysym = held.value();  // auto-repeat keeps the keysym of the first press
    } else {
        keysym = keysym_for(event->key(), event->text(), event->modifiers());
        if (keysym == 0) return;
        _pressed_keys.insert(physical, keysym);
    }
    if (_connection) _connection->send_key_event(true, keysym);
}

void VNCWidget::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) return;
    const quint64 physical = native_key(event);
    std::uint32_t keysym = _pressed_keys.take(physical);
    if (keysym == 0) keysym = keysym_for(event->key(), event->text(), event->modifiers());
    if (keysym == 0) return;
    if (_connection) _connection->send_key_event(false, keysym);
}

void VNCWidget::release_pressed_keys() {
    const auto held = _pressed_keys;
    _pressed_keys.clear();
    if (!_connection) return;
    for (const std::uint32_t keysym : held) _connection->send_key_event(false, keysym);
}

void VNCWidget::focusOutEvent(QFocusEvent* event) {
    // Keys let go of while another window has the focus would stay down on the server.
    release_pressed_keys();
    QWidget::focusOutEvent(event);
}

void VNCWidget::send_pointer(const QPointF& position, int mask) {
    if (!_connection) return;
    const QPoint target = to_framebuffer(position);
    _connection->send_pointer_event(target.x(), target.y(), mask);
}

void VNCWidget::mousePressEvent(QMouseEvent* event) {
    _button_mask |= button_bit(event->button());
    send_pointer(event->position(), _button_mask);
}

void VNCWidget::mouseReleaseEvent(QMouseEvent* event) {
    _button_mask &= ~button_bit(event->button());
    send_pointer(event->position(), _button_mask);
}

void VNCWidget::mouseMoveEvent(QMouseEvent* event) {
    send_pointer(event->position(), _button_mask);
}

void VNCWidget::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    // A fine-grained wheel or a touchpad sends parts of a notch: a click per whole notch.
    if ((delta > 0) != (_wheel_delta > 0)) _wheel_delta = 0;  // turned back: what was left goes
    _wheel_delta += delta;
    while (std::abs(_wheel_delta) >= kWheelNotch) {
        const int bit = _wheel_delta > 0 ? kWheelUp : kWheelDown;
        send_pointer(event->position(), _button_mask | bit);
        send_pointer(event->position(), _button_mask);
        _wheel_delta += _wheel_delta > 0 ? -kWheelNotch : kWheelNotch;
    }
}

void VNCWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(_background));
    if (!_picture.isNull()) {
        const QRect shown = display_rect();
        if (shown.size() == _picture.size()) {
            painter.drawImage(shown.topLeft(), _picture);
        } else {
            // Resized since the last frame: the old picture stretched until the next one comes.
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(shown, _picture);
        }
    }
    _overlay.paint(painter);
}

void VNCWidget::show_overlay(const QString& text, const std::optional<QString>& color, bool show_reconnect) {
    _overlay.show(text, color.value_or(QString()), show_reconnect);
}

void VNCWidget::clear_overlay() {
    _overlay.clear();
}

void VNCWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _overlay.place();
    // The picture is fitted to the old size: a frame as the desktop is now gets it anew.
    if (_connection && !_framebuffer_size.isEmpty()) _connection->request_frame();
}

void VNCWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _overlay.place();
}

}  // namespace marivelt
