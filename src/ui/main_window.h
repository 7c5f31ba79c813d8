#pragma once

#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>

#include <qcoro/qcorotask.h>

#include <array>
#include <concepts>
#include <functional>
#include <type_traits>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QStackedWidget;
class QTimer;

namespace marivelt {

class ConfigManager;
class TopBar;

// The one main window: full-screen hint bar, top bar and the page stack whose slots are
// the top bar's page numbers. Owns the tray icon and the close and quit flows.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Awaited by the quit flow before the application quits; the composition root
    // supplies it, so the window knows none of the services it shuts down.
    using CleanupCallback = std::function<QCoro::Task<>()>;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    TopBar* top_bar() const { return _top_bar; }

    void set_vault_page(QWidget* page);
    void set_connections_page(QWidget* page);
    void set_sftp_page(QWidget* page);
    void set_port_forward_page(QWidget* page);
    // Puts page into slot index (one of the TopBar page numbers); the window takes it.
    void set_page(int index, QWidget* page);
    QWidget* page(int index) const;
    QStackedWidget* page_stack() const { return _stack; }
    // A page asked for by key or from the palette: shown as its top-bar button would show it, and the
    // keyboard moves into it, since the page that had it is hidden now.
    void go_to_page(int index);

    void set_config(ConfigManager& config);
    void apply_appearance(ConfigManager& config);
    // For changes made while the user is at the controls: the opacity follows at once, the style
    // sheet once a burst of changes has paused (APPEARANCE_SETTLE_MS), with the last values. A
    // restyle takes long with many widgets; run at every step of the font size it would hold the
    // box's key handling for each press.
    void schedule_appearance(ConfigManager& config);
    static constexpr int APPEARANCE_SETTLE_MS = 150;
    void set_fullscreen_bar_visible(bool visible);
    // Takes a callable returning QCoro::Task<> (awaited) or nothing (called); a later
    // call replaces the earlier callback.
    template <typename F>
    requires std::invocable<F&>
    void set_cleanup_callback(F callback) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            // No suspension inside, so the captured callable outlives the coroutine.
            _cleanup = [callback = std::move(callback)]() mutable -> QCoro::Task<> {
                callback();
                co_return;
            };
        } else {
            _cleanup = std::move(callback);
        }
    }

    // Shows, raises and activates the window (tray, second start); nothing once quitting.
    void restore_window();
    // Hides the window, awaits the clean-up and quits; runs at most once.
    void quit_application();
    bool is_quitting() const { return _quitting; }

    QSystemTrayIcon* tray_icon() const { return _tray_icon; }
    QWidget* fullscreen_bar() const { return _hint_bar; }

    void setVisible(bool visible) override;

Q_SIGNALS:
    void fullscreen_toggled();

protected:
    struct QuitAnswer {
        bool accepted = false;
        bool dont_ask_again = false;
    };

    void closeEvent(QCloseEvent* event) override;

    // Seams of the close flow, so that it can be driven without a desktop.
    virtual bool system_tray_available() const;
    virtual QuitAnswer ask_quit_confirmation();
    virtual void quit_event_loop();

    // Runs when the system colour scheme flips.
    void follow_color_scheme();

private:
    QWidget* build_fullscreen_bar();
    void ensure_tray_icon();
    void drop_tray_icon();
    bool tray_icon_usable() const;
    void switch_to_page(int index);
    QCoro::Task<> run_cleanup_and_quit();

    TopBar* _top_bar = nullptr;
    QStackedWidget* _stack = nullptr;
    std::array<QWidget*, 4> _pages{};
    ConfigManager* _config = nullptr;
    QPointer<QSystemTrayIcon> _tray_icon;
    QPointer<QMenu> _tray_menu;
    CleanupCallback _cleanup;
    bool _quitting = false;
    // Theme, palette, font and size the style sheet was last applied with.
    QStringList _applied_style_source;

    QWidget* _hint_bar = nullptr;
    QGraphicsOpacityEffect* _hint_effect = nullptr;
    QPropertyAnimation* _hint_fade = nullptr;
    QTimer* _hint_timer = nullptr;
    QTimer* _appearance_timer = nullptr;
    ConfigManager* _scheduled_appearance = nullptr;
};

}  // namespace marivelt
