#pragma once

#include "core/models/host.h"
#include "ui/connections/tabs/tab_events.h"
#include "ui/connections/tabs/tab_registry.h"
#include "ui/remote_desktop/remote_desktop_container.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace marivelt {

class AbstractConnection;
class ConfigManager;
class ConnectionPool;
class ConnectionTabBar;
class CredentialStore;
class HostUserPasswordManager;
class IdentityManager;
class DetachController;
class DetachedTabWindow;
class DropZoneOverlay;
class EmptyState;
class HistoryManager;
class HostKeyDialog;
class HostKeyQuestions;
class HostManager;
class Keychain;
class KnownHostsManager;
class RemoteDesktopContainer;
class RemoteDesktopTabs;
class SessionFactory;
class SessionMonitors;
class SessionOpener;
class SessionStatusBar;
class SplitController;
class SplitPickerDialog;
class SshTabs;
class TabConnector;
class TabTerminals;
class TerminalUserPasswords;
class WorkerPool;

// The main window's connections page: turns a stored host into a live session in a
// tab, asks about host keys, closes, reconnects and monitors sessions.
class ConnectionsPage : public QWidget {
    Q_OBJECT
public:
    // What the close question returned.
    struct CloseAnswer {
        bool yes = false;
        bool dont_ask_again = false;
    };
    // Asks "Disconnect from {label}?"; replaceable so tests can answer.
    using CloseQuestion = std::function<CloseAnswer(QWidget* parent, const QString& label)>;

    ConnectionsPage(HostManager& host_manager, CredentialStore& credential_store, IdentityManager& identities,
                    HostUserPasswordManager& user_passwords, Keychain& keychain, ConnectionPool& connection_pool,
                    KnownHostsManager& known_hosts, WorkerPool& workers, HistoryManager* history_manager = nullptr,
                    ConfigManager* config = nullptr, QWidget* parent = nullptr);
    ~ConnectionsPage() override;

    void open_connection(std::int64_t host_id);

    void close_current_tab();
    void next_tab();
    void prev_tab();
    void refresh_terminal_config();
    bool send_to_active_terminal(const QString& script);
    QList<QPair<QString, QString>> get_terminal_sessions() const;
    int send_to_terminals(const QString& script, const QStringList& tab_ids);
    void set_tab_bar_visible(bool visible);
    // Where the remote-desktop tabs opened from now on read their clipboard and paste settings.
    void set_remote_desktop_settings(RemoteDesktopContainer::SettingsSource settings);

    // Splits of the active SSH tab: "vertical" puts panels side by side, "horizontal"
    // stacks them.
    void split_vertical();
    void split_horizontal();
    void show_split_picker(const QString& default_orientation = QStringLiteral("vertical"));
    void toggle_broadcast();
    // The keyboard's Reconnect: the session the focus is in (a split's focused panel, else the active
    // tab's) reconnects when it has failed or ended; a live one is left alone. True when it reconnects.
    bool reconnect_focused_session();
    // For the quit: every open host-key question is answered "reject" and no new one is asked, so
    // no connecting worker waits on a dialog while the clean-up waits for the workers.
    void reject_host_key_questions();

    // True only for a terminal whose view holds nothing but blanks: after a re-layout it is
    // sent a form feed so that the shell redraws.
    static bool terminal_needs_redraw(QWidget* widget);

    // Test seams.
    void set_close_question(CloseQuestion question) { _close_question = std::move(question); }
    void set_host_key_timeout(std::chrono::milliseconds timeout);
    // The host-key dialogs open now, oldest first.
    QList<HostKeyDialog*> host_key_dialogs() const;

    // Read access for the shell and tests.
    ConnectionTabBar* tab_bar() const { return _tab_bar; }
    SessionStatusBar* status_bar() const { return _status_bar; }
    QStackedWidget* terminal_stack() const { return _terminal_stack; }
    EmptyState* empty_state() const { return _empty_state; }
    QStringList session_ids() const { return _tabs.order; }
    QWidget* session_widget(const QString& tab_id) const;
    AbstractConnection* connection(const QString& tab_id) const;
    std::optional<std::int64_t> history_record(const QString& tab_id) const;
    bool has_monitor(const QString& tab_id) const;
    bool is_reconnecting(const QString& tab_id) const { return _tabs.reconnecting.contains(tab_id); }
    std::optional<std::int64_t> tab_host_id(const QString& tab_id) const;
    SplitPickerDialog* split_picker() const;
    DropZoneOverlay* drop_zone_overlay() const;
    // The registry ids of the panels a tab gained by splitting, in the order they were added.
    QStringList split_registry_ids(const QString& tab_id) const;
    bool has_pending_split_position() const;
    bool has_remembered_rdp_credentials(const QString& tab_id) const;
    DetachedTabWindow* detached_window(const QString& tab_id) const;
    SessionStatusBar* detached_status_bar(const QString& tab_id) const;

Q_SIGNALS:
    void connection_count_changed(int count);
    void fullscreen_requested();
    void new_tab_requested();

private:
    TabEvents tab_events();
    void build_openers(IdentityManager& identities, KnownHostsManager& known_hosts);
    void build_detach_controller();
    void build_split_controller();
    // A remote desktop's full-screen button goes to the page (true) or leaves it (false).
    void route_fullscreen(RemoteDesktopContainer* desktop, bool to_page);

    std::optional<Host> load_host(std::int64_t host_id) const;
    void open_placeholder(const Host& host);
    void on_tab_selected(const QString& tab_id);

    void on_tab_close(const QString& tab_id);
    // The close question for a tab whose connection is up; true when it may close.
    bool confirm_close(const QString& tab_id, const QString& label, QWidget* parent);
    // Ends a tab's session, docked or detached; the tab bar is left to the caller.
    void end_session(const QString& tab_id);
    void on_disconnected(const QString& tab_id);
    void reconnect_tab(const QString& tab_id);
    void start_monitor(const QString& tab_id, AbstractConnection* connection);
    void stop_monitor(const QString& tab_id);
    void update_status_bar(const QString& tab_id);
    void on_monitoring_toggled(bool enabled);

    // The current session takes the keyboard focus whenever the page comes to the front, so the first keys
    // after a page switch or a palette reach it.
    void showEvent(QShowEvent* event) override;

    // The bar lost a tab (closed or detached): the status bar and the empty state follow.
    void after_tab_left_bar();

    HostManager& _host_manager;
    CredentialStore& _credential_store;
    ConnectionPool& _pool;
    ConfigManager* _config;

    ConnectionTabBar* _tab_bar = nullptr;
    QStackedWidget* _terminal_stack = nullptr;
    EmptyState* _empty_state = nullptr;
    SessionStatusBar* _status_bar = nullptr;

    TabRegistry _tabs;

    HostKeyQuestions* _host_keys = nullptr;
    std::unique_ptr<SessionFactory> _factory;
    TabConnector* _connector = nullptr;
    SshTabs* _ssh = nullptr;
    RemoteDesktopTabs* _remote = nullptr;
    // By protocol; a host of any other protocol gets a placeholder tab.
    QHash<QString, SessionOpener*> _openers;
    SessionMonitors* _monitors = nullptr;
    DetachController* _detach = nullptr;
    SplitController* _splits = nullptr;
    TerminalUserPasswords* _user_passwords = nullptr;
    std::unique_ptr<TabTerminals> _terminals;
    CloseQuestion _close_question;
};

}  // namespace marivelt
