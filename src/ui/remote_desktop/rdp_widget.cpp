#include "ui/remote_desktop/rdp_widget.h"

#include "protocols/rdp/connection.h"
#include "protocols/rdp/window_platform.h"
#include "ui/widgets/overlay_message.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace marivelt {

namespace {

QFont rdp_overlay_font() {
    return QFont(QStringLiteral("JetBrains Mono"), 14);
}

}  // namespace

RDPWidget::RDPWidget(RDPConnection* connection, QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(640, 320);
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 80, 40, 80);
    layout->addStretch(2);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addStretch(1);
    _focus_button = new QPushButton(QStringLiteral("Pokaż okno RDP"), this);
    _focus_button->setObjectName(QStringLiteral("focusBtn"));
    _focus_button->setEnabled(false);
    _focus_button->setCursor(Qt::PointingHandCursor);
    _focus_button->setStyleSheet(
        QStringLiteral("QPushButton { background: #89b4fa; color: #1e1e2e; border: none; border-radius: 8px;"
                       " padding: 10px 24px; font-weight: 600; }"
                       "QPushButton:hover { background: #b4befe; } QPushButton:pressed { background: #74c7ec; }"
                       "QPushButton:disabled { background: #45475a; color: #6c7086; }"));
    row->addWidget(_focus_button);
    // Where the client's window cannot be raised the button could never work, and it would cover
    // the error text at the widget's smallest size.
    _focus_button->setVisible(WindowPlatform::can_raise_windows());
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(3);
    QObject::connect(_focus_button, &QPushButton::clicked, this, &RDPWidget::focus_rdp_window);

    _discovery = new QTimer(this);
    _discovery->setInterval(500);
    QObject::connect(_discovery, &QTimer::timeout, this, &RDPWidget::discover_window);

    if (connection) set_connection(connection);
}

void RDPWidget::set_connection(RDPConnection* connection) {
    _connection = connection;
    _focus_button->setEnabled(false);
    _icon_applied = false;
#ifdef Q_OS_WIN
    _discovery->start();
#endif
}

void RDPWidget::show_overlay(const QString& text, const std::optional<QString>& color, bool show_reconnect) {
    _overlay_text = text;
    _overlay_color = color.value_or(QStringLiteral("#a6adc8"));
    if (show_reconnect) {
        if (!_reconnect_button) {
            _reconnect_button = new QPushButton(QStringLiteral("Reconnect"), this);
            _reconnect_button->setObjectName(QStringLiteral("reconnectBtn"));
            _reconnect_button->setFocusPolicy(Qt::NoFocus);
            _reconnect_button->setCursor(Qt::PointingHandCursor);
            OverlayMessage::style_reconnect_button(*_reconnect_button);
            QObject::connect(_reconnect_button, &QPushButton::clicked, this, &RDPWidget::reconnect_requested);
        }
        _reconnect_button->adjustSize();
        _reconnect_button->show();
        place_reconnect_button();
        _reconnect_button->raise();
    } else if (_reconnect_button) {
        _reconnect_button->hide();
    }
    update();
}

void RDPWidget::clear_overlay() {
    const bool had_text = _overlay_text.has_value();
    _overlay_text.reset();
    if (_reconnect_button) _reconnect_button->hide();
    if (had_text) update();
}

void RDPWidget::place_reconnect_button() {
    // The button's own hidden state, not isVisible(): that is false too while an ancestor is hidden, and
    // the place must be right when the widget shows.
    if (!_reconnect_button || _reconnect_button->isHidden() || !_overlay_text || _overlay_text->isEmpty()) return;
    const QRectF box = OverlayMessage::box(OverlayMessage::lines(*_overlay_text, rdp_overlay_font(), width()),
                                           rdp_overlay_font(), size());
    const int x = (width() - _reconnect_button->width()) / 2;
    // Below a message that wraps onto several lines too.
    int y = std::max(height() / 2 + 60, static_cast<int>(box.bottom() + 14));
    y = std::min(y, std::max(0, height() - _reconnect_button->height() - 8));
    _reconnect_button->move(x, y);
}

void RDPWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_reconnect_button();
}

void RDPWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    place_reconnect_button();
}

void RDPWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(_background));
    if (!_overlay_text || _overlay_text->isEmpty()) {
        const bool live = _connection && _connection->is_connected();
        QFont title_font(QStringLiteral("JetBrains Mono"), 18, QFont::Bold);
        painter.setFont(title_font);
        painter.setPen(QColor(QStringLiteral("#cdd6f4")));
        painter.drawText(QRect(0, int(height() * 0.08), width(), 40), Qt::AlignCenter,
                         QStringLiteral("RDP ") + (live ? QStringLiteral("connected") : QStringLiteral("session")));
        painter.setFont(QFont(QStringLiteral("JetBrains Mono"), 11));
        painter.setPen(QColor(QStringLiteral("#a6adc8")));
        const QString host = _connection ? _connection->hostname() : QString();
        const QString subtitle = host.isEmpty() ? QStringLiteral("Connecting...")
                                                : host + QStringLiteral("\nRemote desktop runs in its own window.");
        painter.drawText(QRect(40, int(height() * 0.18), width() - 80, 60), Qt::AlignHCenter | Qt::AlignTop, subtitle);
        return;
    }
    OverlayMessage::paint(painter, *_overlay_text, rdp_overlay_font(), size(), QColor(_overlay_color),
                          QColor(30, 30, 46, 230));
}

void RDPWidget::discover_window() {
    const auto pid = _connection ? _connection->pid() : std::nullopt;
    if (!pid) {
        _focus_button->setEnabled(false);
        return;
    }
    const auto window = WindowPlatform::find_toplevel_for_pid(*pid);
    _focus_button->setEnabled(window.has_value());
    if (window && !_icon_applied) {
        _icon_applied = true;
        WindowPlatform::apply_app_icon(*window);
    }
    if (!window && !_connection->is_connected()) _discovery->stop();
}

void RDPWidget::focus_rdp_window() {
    const auto pid = _connection ? _connection->pid() : std::nullopt;
    if (!pid) return;
    if (const auto window = WindowPlatform::find_toplevel_for_pid(*pid)) WindowPlatform::bring_window_to_front(*window);
}

}  // namespace marivelt
