#pragma once

#include "protocols/clipboard_bridge.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPropertyAnimation;
class QPushButton;
class QTimer;

namespace marivelt {

class AbstractConnection;
class RDPWidget;
class RemoteControlPanel;
class VNCWidget;

// The session widget of a VNC or RDP tab: the display widget, the key panel over its
// left edge (sliding out of sight 3 s after it was last shown or left), the tab-shaped
// button that slides it back, and the VNC clipboard bridge. Rewired on reconnect.
class RemoteDesktopContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 48;
    static constexpr int kAnimationMs = 180;
    static constexpr int kAutoHideMs = 3000;

    // Where the settings of a container come from, read each time they are needed. An empty
    // one gives the defaults, as does one that throws.
    struct SettingsSource {
        std::function<ClipboardBridge::Settings()> clipboard;
        std::function<int()> paste_delay_ms;
    };

    RemoteDesktopContainer(VNCWidget* display, AbstractConnection* connection, const QString& protocol,
                           QWidget* parent = nullptr, bool enable_clipboard = true, SettingsSource settings = {});
    RemoteDesktopContainer(RDPWidget* display, AbstractConnection* connection, const QString& protocol,
                           QWidget* parent = nullptr, bool enable_clipboard = true, SettingsSource settings = {});
    ~RemoteDesktopContainer() override;

    void set_connection(AbstractConnection* connection, const QString& protocol, bool enable_clipboard = true);
    void show_overlay(const QString& text, const std::optional<QString>& color = std::nullopt,
                      bool show_reconnect = false);
    void clear_overlay();
    // Presses the display's Reconnect while it is offered (the session failed or ended); false otherwise.
    bool reconnect_if_offered();

    RemoteControlPanel* panel() const { return _panel; }
    QPushButton* toggle_button() const { return _toggle; }
    ClipboardBridge* clipboard_bridge() const { return _bridge; }
    QWidget* display() const { return _display; }
    bool is_panel_shown() const { return _panel_shown; }

Q_SIGNALS:
    void fullscreen_requested();
    void reconnect_requested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    RemoteDesktopContainer(QWidget* display, VNCWidget* vnc, RDPWidget* rdp, AbstractConnection* connection,
                           const QString& protocol, QWidget* parent, bool enable_clipboard, SettingsSource settings);
    ClipboardBridge::Settings clipboard_settings() const;
    void rebuild_bridge(AbstractConnection* connection, const QString& protocol, bool enable_clipboard);
    void drop_bridge();
    void place_toggle();
    void toggle_panel();
    void check_hover();

    SettingsSource _settings;
    QWidget* _display;
    VNCWidget* _vnc;
    RDPWidget* _rdp;
    RemoteControlPanel* _panel;
    QPushButton* _toggle;
    QPointer<ClipboardBridge> _bridge;
    QTimer* _auto_hide;
    QPropertyAnimation* _slide;
    bool _panel_shown = true;
};

}  // namespace marivelt
