#pragma once

#include "core/models/host.h"
#include "ui/connections/session_factory.h"
#include "ui/connections/tab_registry.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;
struct ssh_key_struct;

namespace marivelt {

class AbstractConnection;
class ConfigManager;
class ConnectionPool;
class ConnectionTabBar;
class CredentialStore;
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
class RDPConnection;
class RemoteDesktopContainer;
class ServerMonitor;
class SessionMonitors;
class SessionStatusBar;
class SplitContainer;
class SplitPanel;
class SplitController;
class SplitPickerDialog;
class SSHConnection;
class TerminalUserPasswords;
class TerminalWidget;
class VNCConnection;
class WorkerPool;
struct ServerStats;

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

    ConnectionsPage(HostManager& host_manager, CredentialStore& credential_store, Keychain& keychain,
                    ConnectionPool& connection_pool, KnownHostsManager& known_hosts, WorkerPool& workers,
                    HistoryManager* history_manager = nullptr, ConfigManager* config = nullptr,
                    QWidget* parent = nullptr);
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

    // Splits of the active SSH tab: "vertical" puts panels side by side, "horizontal"
    // stacks them.
    void split_vertical();
    void split_horizontal();
    void show_split_picker(const QString& default_orientation = QStringLiteral("vertical"));
    void toggle_broadcast();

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
    bool has_remembered_rdp_credentials(const QString& tab_id) const { return _tab_rdp_creds.contains(tab_id); }
    DetachedTabWindow* detached_window(const QString& tab_id) const;
    SessionStatusBar* detached_status_bar(const QString& tab_id) const;

Q_SIGNALS:
    void connection_count_changed(int count);
    void fullscreen_requested();
    void new_tab_requested();

private:
    // What an RDP tab was opened with, in memory only until the tab closes, so that
    // Reconnect needs no new prompt.
    using RdpCredentials = SessionFactory::RdpCredentials;

    void open_placeholder(const Host& host);
    void open_ssh(const Host& host);
    void wire_ssh(const QString& tab_id, SSHConnection* connection, TerminalWidget* terminal, const Host& host);
    QCoro::Task<> connect_async(QString tab_id, QPointer<AbstractConnection> connection, Host host);

    void show_overlay(const QString& tab_id, const QString& text, const QString& color, bool show_reconnect);
    void on_error(const QString& tab_id, const QString& message);
    void on_tab_selected(const QString& tab_id);

    // Remote-desktop (VNC and RDP) tabs.
    void _open_vnc(const Host& host);
    void _open_rdp(const Host& host);
    void _reconnect_vnc(const QString& tab_id, QWidget* session_widget, const Host& host);
    void _reconnect_rdp(const QString& tab_id, QWidget* session_widget, const Host& host);
    std::optional<RdpCredentials> ask_rdp_credentials(const Host& host, const QString& username);
    void wire_remote(const QString& tab_id, AbstractConnection* connection, RemoteDesktopContainer* container);
    void add_remote_tab(const QString& tab_id, const Host& host, RemoteDesktopContainer* container,
                        AbstractConnection* connection, const QString& badge, int port);

    void on_tab_close(const QString& tab_id);
    // The close question for a tab whose connection is up; true when it may close.
    bool confirm_close(const QString& tab_id, const QString& label, QWidget* parent);
    // Ends a tab's session, docked or detached; the tab bar is left to the caller.
    void end_session(const QString& tab_id);
    void on_disconnected(const QString& tab_id);
    void reconnect_tab(const QString& tab_id);
    void reconnect_ssh(const QString& tab_id, QWidget* session_widget, const Host& host);
    // A reconnect whose credentials cannot be loaded: ends it and says why on the tab.
    // The tab's rebuilt connection registered, "Reconnecting to ..." shown through `show_text`, and connected.
    void start_reconnect(const QString& tab_id, AbstractConnection* connection, const Host& host, int port,
                         const std::function<void(const QString&)>& show_text);
    void fail_reconnect(const QString& tab_id, const Host& host, const std::exception& failure);
    void start_monitor(const QString& tab_id, AbstractConnection* connection);
    void stop_monitor(const QString& tab_id);
    void update_status_bar(const QString& tab_id);
    void on_monitoring_toggled(bool enabled);
    void close_history_row(const QString& tab_id);
    void retire_connection(AbstractConnection* connection, QWidget* session_widget);

    void reconnect_split_panel(const QString& tab_id, SplitContainer* container, const Host& host);
    // The current session takes the keyboard focus whenever the page comes to the front, so the first keys
    // after a page switch or a palette reach it.
    void showEvent(QShowEvent* event) override;

    // The bar lost a tab (closed or detached): the status bar and the empty state follow.
    void after_tab_left_bar();

    HostManager& _host_manager;
    CredentialStore& _credential_store;
    Keychain& _keychain;
    ConnectionPool& _pool;
    KnownHostsManager& _known_hosts;
    WorkerPool& _workers;
    HistoryManager* _history;
    ConfigManager* _config;

    ConnectionTabBar* _tab_bar = nullptr;
    QStackedWidget* _terminal_stack = nullptr;
    EmptyState* _empty_state = nullptr;
    SessionStatusBar* _status_bar = nullptr;

    TabRegistry _tabs;
    QHash<QString, RdpCredentials> _tab_rdp_creds;

    HostKeyQuestions* _host_keys = nullptr;
    std::unique_ptr<SessionFactory> _factory;
    SessionMonitors* _monitors = nullptr;
    DetachController* _detach = nullptr;
    SplitController* _splits = nullptr;
    TerminalUserPasswords* _user_passwords = nullptr;
    CloseQuestion _close_question;
};

}  // namespace marivelt
