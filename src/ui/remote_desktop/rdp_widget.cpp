/*
 * Stands in the tab for a remote desktop client that runs in a separate window. paintEvent shows
 * either a title with the host name or, while the overlay has a message, the overlay. On Windows,
 * set_connection starts a timer that keeps looking for the client's window by process id; the
 * result enables the button that raises it and gives the window the app's icon once per
 * connection.
 */
#include "ui/remote_desktop/rdp_widget.h"

#include "protocols/rdp/connection.h"
#include "protocols/rdp/window_platform.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace marivelt {

namespace {

// Clear, too, of the button that raises the client's window near the middle.
constexpr int kRdpReconnectBelowMiddle = 60;

}  // namespace

RDPWidget::RDPWidget(RDPConnection* connection, QWidget* parent)
    : QWidget(parent),
      _overlay(*this, {QFont(QStringLiteral("JetBrains Mono")), QColor(30, 30, 46, 230), kRdpReconnectBelowMiddle}) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(640, 320);
    // Qt no longer clears the background for this widget, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 80, 40, 80);
    // Stretches of 2 above and 3 below put the button a little over the middle: of 100 spare
    // pixels, 40 go above it.
    layout->addStretch(2);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addStretch(1);
    _focus_button = new QPushButton(QStringLiteral("Pokaż okno RDP"), this);
    _focus_button->setObjectName(QStringLiteral("focusBtn"));
    // Stays off until discover_window finds a window to raise.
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
    QObject::connect(&_overlay, &ReconnectOverlay::reconnect_requested, this, &RDPWidget::reconnect_requested);

    _discovery = new QTimer(this);
    _discovery->setInterval(500);
    QObject::connect(_discovery, &QTimer::timeout, this, &RDPWidget::discover_window);

    // Comes last because set_connection uses both the button and the timer.
    if (connection) set_connection(connection);
}

void RDPWidget::set_connection(RDPConnection* connection) {
    // Held in a QPointer, which turns null if the connection is destroyed first; that is why its
    // users test it each time.
    _connection = connection;
    _focus_button->setEnabled(false);
    // A new connection brings a new client window, which needs the icon again.
    _icon_applied = false;
#ifdef Q_OS_WIN
    _discovery->start();
#endif
}

void RDPWidget::show_overlay(const QString& text, const std::optional<QString>& color, bool show_reconnect) {
    _overlay.show(text, color.value_or(QString()), show_reconnect);
}

void RDPWidget::clear_overlay() {
    _overlay.clear();
}

void RDPWidget::resizeEvent(QResizeEvent* event) {
    // The overlay is placed against the widget's size, so it is placed again after each resize and
    // when the widget is shown.
    QWidget::resizeEvent(event);
    _overlay.place();
}

void RDPWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _overlay.place();
}

void RDPWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(_background));
    if (!_overlay.has_message()) {
        const bool live = _connection && _connection->is_connected();
        QFont title_font(QStringLiteral("JetBrains Mono"), 18, QFont::Bold);
        painter.setFont(title_font);
        painter.setPen(QColor(QStringLiteral("#cdd6f4")));
        // Both texts are placed by share of the height. At 480 pixels the title's box runs from 38
        // to 78 and the subtitle starts at 86.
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
    _overlay.paint(painter);
}

void RDPWidget::discover_window() {
    const auto pid = _connection ? _connection->pid() : std::nullopt;
    // With no process id yet the timer keeps running, so a client that starts later is still
    // found.
    if (!pid) {
        _focus_button->setEnabled(false);
        return;
    }
    const auto window = WindowPlatform::find_toplevel_for_pid(*pid);
    // Set on each tick, so the button goes off again once the client's window has closed.
    _focus_button->setEnabled(window.has_value());
    if (window && !_icon_applied) {
        _icon_applied = true;
        WindowPlatform::apply_app_icon(*window);
    }
    // _connection is not null here, since the process id came from it. Polling ends when the
    // window is gone and the session is down; while connected it goes on, as the window may still
    // appear. After a stop, only set_connection starts the timer again.
    if (!window && !_connection->is_connected()) _discovery->stop();
}

void RDPWidget::focus_rdp_window() {
    const auto pid = _connection ? _connection->pid() : std::nullopt;
    if (!pid) return;
    // Looks the window up afresh, as the one seen on the last tick may have closed since.
    if (const auto window = WindowPlatform::find_toplevel_for_pid(*pid)) WindowPlatform::bring_window_to_front(*window);
}

}  // namespace marivelt
