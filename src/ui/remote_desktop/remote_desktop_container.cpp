/*
 * Joins a remote display, its key panel and the clipboard bridge into one widget and keeps them on
 * the same connection. The display fills the layout, while the panel and its toggle button are
 * plain children placed by hand in the show and resize handlers, so they float over the picture. A
 * reconnect enters through set_connection, which hands the new connection to the panel and the
 * display and replaces the bridge. Signals of the panel and the display are passed on as the
 * container's own. Hiding runs through one timer and one flag, _panel_shown: hover events stop or
 * restart the timer, and its timeout goes through toggle_panel as a click does.
 */
#include "ui/remote_desktop/remote_desktop_container.h"

#include "base/constants.h"
#include "protocols/clipboard_bridge.h"
#include "protocols/rdp/connection.h"
#include "protocols/vnc/connection.h"
#include "ui/remote_desktop/rdp_widget.h"
#include "ui/remote_desktop/remote_control_panel.h"
#include "ui/remote_desktop/vnc_widget.h"
#include "ui/themes/theme_follower.h"
#include "utils/logger.h"

#include <QCursor>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace marivelt {

namespace {

const Logger remote_desktop_container_log("marivelt.ui.remote_desktop.remote_desktop_container");

}  // namespace

// The display goes in twice, as the plain widget to lay out and as its own type; the other typed
// pointer stays null, and later code tests the two to pick the protocol.
RemoteDesktopContainer::RemoteDesktopContainer(VNCWidget* display, AbstractConnection* connection,
                                               const QString& protocol, QWidget* parent, bool enable_clipboard,
                                               SettingsSource settings)
    : RemoteDesktopContainer(display, display, nullptr, connection, protocol, parent, enable_clipboard,
                             std::move(settings)) {}

RemoteDesktopContainer::RemoteDesktopContainer(RDPWidget* display, AbstractConnection* connection,
                                               const QString& protocol, QWidget* parent, bool enable_clipboard,
                                               SettingsSource settings)
    : RemoteDesktopContainer(display, nullptr, display, connection, protocol, parent, enable_clipboard,
                             std::move(settings)) {}

RemoteDesktopContainer::RemoteDesktopContainer(QWidget* display, VNCWidget* vnc, RDPWidget* rdp,
                                               AbstractConnection* connection, const QString& protocol, QWidget* parent,
                                               bool enable_clipboard, SettingsSource settings)
    : QWidget(parent), _settings(std::move(settings)), _display(display), _vnc(vnc), _rdp(rdp) {
    setFocusProxy(display);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(display, 1);

    _panel = new RemoteControlPanel(this);
    _panel->set_paste_delay_source(_settings.paste_delay_ms);
    _panel->set_connection(connection, protocol);
    QObject::connect(_panel, &RemoteControlPanel::fullscreen_requested, this,
                     &RemoteDesktopContainer::fullscreen_requested);
    rebuild_bridge(connection, protocol, enable_clipboard);
    if (_vnc)
        QObject::connect(_vnc, &VNCWidget::reconnect_requested, this, &RemoteDesktopContainer::reconnect_requested);
    if (_rdp)
        QObject::connect(_rdp, &RDPWidget::reconnect_requested, this, &RemoteDesktopContainer::reconnect_requested);

    _toggle = new QPushButton(QStringLiteral("‹"), this);
    _toggle->setObjectName(QStringLiteral("panelToggle"));
    _toggle->setFixedSize(14, 38);
    _toggle->setToolTip(QStringLiteral("Hide / show key panel"));
    _toggle->setCursor(Qt::PointingHandCursor);
    // A click must not take the keyboard focus from the display: the VNC widget releases its held
    // keys when it loses focus.
    _toggle->setFocusPolicy(Qt::NoFocus);
    ThemeFollower::set_style_sheet(_toggle, [] {
        return QStringLiteral(
                   "QPushButton { background: %1; color: %2; border: 1px solid %3;"
                   " border-left: none; border-top-right-radius: 6px;"
                   " border-bottom-right-radius: 6px; font-size: 10px; padding: 0px; }"
                   "QPushButton:hover { background: %4; color: %5; }")
            .arg(Colors::BG_SURFACE, Colors::TEXT_SECONDARY, Colors::BORDER, Colors::BG_HOVER, Colors::TEXT_PRIMARY);
    });
    QObject::connect(_toggle, &QPushButton::clicked, this, &RemoteDesktopContainer::toggle_panel);

    _auto_hide = new QTimer(this);
    _auto_hide->setSingleShot(true);
    _auto_hide->setInterval(kAutoHideMs);
    QObject::connect(_auto_hide, &QTimer::timeout, this, [this] {
        // toggle_panel flips the state, so a timeout with the panel already hidden would slide it
        // back in without this check.
        if (_panel_shown) toggle_panel();
    });

    _slide = new QPropertyAnimation(_panel, "pos", this);
    _slide->setDuration(kAnimationMs);
    _slide->setEasingCurve(QEasingCurve::InOutCubic);
    // The animation moves the panel only; the toggle follows at every step.
    QObject::connect(_slide, &QPropertyAnimation::valueChanged, this, [this] { place_toggle(); });

    _panel->installEventFilter(this);
    _toggle->installEventFilter(this);
}

// As a child the bridge would be deleted by the base class anyway, but without the detach() that
// has to come first.
RemoteDesktopContainer::~RemoteDesktopContainer() {
    drop_bridge();
}

void RemoteDesktopContainer::set_connection(AbstractConnection* connection, const QString& protocol,
                                            bool enable_clipboard) {
    _panel->set_connection(connection, protocol);
    // The cast gives null for a connection of the other protocol or for none, which leaves the
    // display without a connection.
    if (_vnc) _vnc->set_connection(qobject_cast<VNCConnection*>(connection));
    if (_rdp) _rdp->set_connection(qobject_cast<RDPConnection*>(connection));
    rebuild_bridge(connection, protocol, enable_clipboard);
}

// Safe to repeat, as on a close followed by destruction: deleting the bridge clears the QPointer,
// so the next call returns at once.
void RemoteDesktopContainer::drop_bridge() {
    if (!_bridge) return;
    _bridge->detach();
    delete _bridge.data();
}

ClipboardBridge::Settings RemoteDesktopContainer::clipboard_settings() const {
    if (!_settings.clipboard) return {};
    try {
        return _settings.clipboard();
    } catch (const std::exception& failure) {
        // Only std::exception is handled here; anything else thrown by the source passes on to the
        // caller.
        remote_desktop_container_log.warning("ClipboardBridge: settings unavailable, clipboard sharing stays on: %s",
                                             failure.what());
        return {};
    }
}

void RemoteDesktopContainer::rebuild_bridge(AbstractConnection* connection, const QString& protocol,
                                            bool enable_clipboard) {
    // The old bridge goes first, even when sharing is now off, so there are never two at a time.
    // The settings are read anew for each bridge.
    drop_bridge();
    if (!enable_clipboard) return;
    auto* vnc = qobject_cast<VNCConnection*>(connection);
    _bridge = new ClipboardBridge(vnc, protocol, clipboard_settings(), this);
}

void RemoteDesktopContainer::show_overlay(const QString& text, const std::optional<QString>& color,
                                          bool show_reconnect) {
    if (_vnc) _vnc->show_overlay(text, color, show_reconnect);
    if (_rdp) _rdp->show_overlay(text, color, show_reconnect);
}

void RemoteDesktopContainer::clear_overlay() {
    if (_vnc) _vnc->clear_overlay();
    if (_rdp) _rdp->clear_overlay();
}

bool RemoteDesktopContainer::reconnect_if_offered() {
    QPushButton* reconnect = _vnc ? _vnc->reconnect_button() : _rdp ? _rdp->reconnect_button() : nullptr;
    // isHidden() tells whether the button itself was hidden, so an offered Reconnect counts even
    // while the container is not on screen.
    if (!reconnect || reconnect->isHidden()) return false;
    reconnect->click();
    return true;
}

void RemoteDesktopContainer::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    _display->setFocus();
}

void RemoteDesktopContainer::closeEvent(QCloseEvent* event) {
    // Closing a widget hides it but need not destroy it, so the bridge is ended here. A container
    // shown again has none until set_connection.
    drop_bridge();
    QWidget::closeEvent(event);
}

// Keeps the toggle at the panel's right edge: panel x 0 gives 48, -24 in mid-slide gives 24, and
// -48 gives 0, the container's left edge.
void RemoteDesktopContainer::place_toggle() {
    _toggle->move(std::max(0, _panel->x() + kPanelWidth), 72);
}

void RemoteDesktopContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _panel->resize(kPanelWidth, height());
    place_toggle();
    _panel->raise();
    _toggle->raise();
    _auto_hide->start();
}

void RemoteDesktopContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the size changes, so a hidden or sliding panel keeps its x.
    _panel->resize(kPanelWidth, height());
    place_toggle();
    _panel->raise();
    _toggle->raise();
}

bool RemoteDesktopContainer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _panel || watched == _toggle) {
        if (event->type() == QEvent::Enter) {
            _auto_hide->stop();
        } else if (event->type() == QEvent::Leave) {
            // The wait lets the pointer cross between panel and toggle before check_hover looks
            // where it is. After a real leave the panel starts to hide after 120 + 3000 ms.
            QTimer::singleShot(120, this, &RemoteDesktopContainer::check_hover);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RemoteDesktopContainer::check_hover() {
    if (_panel->underMouse() || _toggle->underMouse() || !_panel_shown) return;
    _auto_hide->start();
}

void RemoteDesktopContainer::toggle_panel() {
    // start() does nothing on a running animation, so one in mid-slide has to be stopped to begin
    // anew with the new values.
    _slide->stop();
    if (_panel_shown) {
        _auto_hide->stop();
        _slide->setStartValue(QPoint(0, 0));
        _slide->setEndValue(QPoint(-kPanelWidth, 0));
        _toggle->setText(QStringLiteral("›"));
    } else {
        _slide->setStartValue(QPoint(-kPanelWidth, 0));
        _slide->setEndValue(QPoint(0, 0));
        _toggle->setText(QStringLiteral("‹"));
        _auto_hide->start();
    }
    // Flips before the slide runs, so the flag tells where the panel is heading, not where it is.
    _panel_shown = !_panel_shown;
    _slide->start();
}

}  // namespace marivelt
