#pragma once

#include "core/models/host.h"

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
class DetachedTabWindow;
class EmptyState;
class HistoryManager;
class HostKeyDecision;
class HostKeyDialog;
class HostKeyQuestion;
class HostManager;
class Keychain;
class KnownHostsManager;
class RDPConnection;
class RemoteDesktopContainer;
class ServerMonitor;
class SessionStatusBar;
class SSHConnection;
class TerminalWidget;
class VNCConnection;
class WorkerPool;
struct ServerStats;

// A call carried from a worker thread to the GUI thread.
using GuiCall = std::function<void()>;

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
    QStringList session_ids() const { return _session_order; }
    QWidget* session_widget(const QString& tab_id) const;
    AbstractConnection* connection(const QString& tab_id) const;
    std::optional<std::int64_t> history_record(const QString& tab_id) const;
    bool has_monitor(const QString& tab_id) const { return _monitors.contains(tab_id); }
    bool is_reconnecting(const QString& tab_id) const { return _reconnecting.contains(tab_id); }
    bool has_remembered_rdp_credentials(const QString& tab_id) const { return _tab_rdp_creds.contains(tab_id); }
    DetachedTabWindow* detached_window(const QString& tab_id) const;
    SessionStatusBar* detached_status_bar(const QString& tab_id) const;

Q_SIGNALS:
    void connection_count_changed(int count);
    void fullscreen_requested();
    void new_tab_requested();
    // Carries a call from a connecting worker to the GUI thread.
    void _host_key_verify_signal(marivelt::GuiCall call);

private:
    struct Session {
        QPointer<QWidget> widget;
        QPointer<AbstractConnection> connection;
    };
    struct Credentials {
        std::optional<QString> password;
        std::shared_ptr<ssh_key_struct> key;  // the keychain's key object, or empty
        QString username;
    };
    // What a remote-desktop host's identity supplies.
    struct RemoteCredentials {
        std::optional<QString> password;
        QString identity_username;
    };
    // What an RDP tab was opened with, in memory only until the tab closes, so that
    // Reconnect needs no new prompt.
    struct RdpCredentials {
        QString username;
        QString password;
        QString domain;  // typed in the credentials dialog; empty: the host's own
    };
    struct OpenQuestion {
        std::shared_ptr<HostKeyQuestion> question;
        QPointer<HostKeyDialog> dialog;
    };

    static QString new_tab_id();
    static QString tab_label(const Host& host);
    static QString local_login_name();

    void open_placeholder(const Host& host);
    void open_ssh(const Host& host);
    Credentials resolve_credentials(const Host& host) const;
    SSHConnection* build_ssh_connection(const QString& tab_id, const Host& host, const Credentials& credentials);
    void wire_ssh(const QString& tab_id, SSHConnection* connection, TerminalWidget* terminal, const Host& host);
    QCoro::Task<> connect_async(QString tab_id, QPointer<AbstractConnection> connection, Host host);
    bool is_current(const QString& tab_id, const AbstractConnection* connection) const;

    void show_overlay(const QString& tab_id, const QString& text, const QString& color, bool show_reconnect);
    void on_error(const QString& tab_id, const QString& message);
    void on_tab_selected(const QString& tab_id);
    void wire_user_passwords(TerminalWidget* terminal, std::int64_t host_id);
    void on_paste_user_password(TerminalWidget* terminal, int entry_id);
    void on_manage_user_passwords(std::int64_t host_id);
    void refresh_user_passwords_for_host(std::int64_t host_id);

    bool verify_host_key(const QString& tab_id, std::uint64_t generation, const QString& hostname, int port,
                         const QString& key_type, const QString& fingerprint);
    void show_host_key_question(const std::shared_ptr<HostKeyQuestion>& question);
    void abandon_host_key_questions(const QString& tab_id);

    // Remote-desktop (VNC and RDP) tabs.
    void _open_vnc(const Host& host);
    void _open_rdp(const Host& host);
    void _reconnect_vnc(const QString& tab_id, QWidget* session_widget, const Host& host);
    void _reconnect_rdp(const QString& tab_id, QWidget* session_widget, const Host& host);
    RemoteCredentials resolve_remote_credentials(const Host& host) const;
    RdpCredentials stored_rdp_credentials(const Host& host) const;
    std::optional<RdpCredentials> ask_rdp_credentials(const Host& host, const QString& username);
    VNCConnection* build_vnc_connection(const Host& host, const std::optional<QString>& password);
    RDPConnection* build_rdp_connection(const Host& host, const RdpCredentials& credentials);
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
    void start_monitor(const QString& tab_id, AbstractConnection* connection, const QString& hostname);
    void stop_monitor(const QString& tab_id);
    void update_status_bar(const QString& tab_id);
    void on_monitoring_toggled(bool enabled);
    void close_history_row(const QString& tab_id);
    void retire_connection(AbstractConnection* connection, QWidget* session_widget);
    bool monitoring_enabled() const;

    // Detached windows: a tab torn out of the bar into a window of its own and docked back.
    void on_tab_detach(const QString& tab_id);
    void on_tab_dock(const QString& tab_id);
    void on_detached_close(const QString& tab_id);
    void refresh_detached(QWidget* widget, AbstractConnection* connection);
    void schedule_detached_refresh(QWidget* widget, AbstractConnection* connection);
    // Takes a tab's window out of the page with its status bar, unlinked from the tab's monitor.
    QPointer<DetachedTabWindow> forget_detached_window(const QString& tab_id);
    void link_detached_bar(const QString& tab_id);
    void unlink_detached_bar(const QString& tab_id);
    static void freeze_all_terminals(QWidget* widget, bool freeze);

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

    QStringList _session_order;
    QHash<QString, Session> _sessions;
    QHash<QString, std::int64_t> _tab_host_ids;
    QHash<QString, std::int64_t> _history_records;
    QHash<QString, ServerMonitor*> _monitors;
    std::optional<QString> _active_monitor_id;
    QMetaObject::Connection _active_monitor_link;
    QSet<QString> _reconnecting;
    QHash<QString, RdpCredentials> _tab_rdp_creds;
    QHash<QString, QPointer<DetachedTabWindow>> _detached_windows;
    QHash<QString, QPointer<SessionStatusBar>> _detached_status_bars;
    // Which connection of a tab is current, for host-key questions asked on its behalf.
    QHash<QString, std::uint64_t> _tab_generation;
    std::uint64_t _next_generation = 1;

    std::shared_ptr<HostKeyDecision> _host_key_decision;
    QList<OpenQuestion> _open_questions;
    CloseQuestion _close_question;
};

}  // namespace marivelt

Q_DECLARE_METATYPE(marivelt::GuiCall)
