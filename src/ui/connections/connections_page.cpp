#include "ui/connections/connections_page.h"

#include "core/ssh_credential_resolver.h"

#include "app/config.h"
#include "app/constants.h"
#include "core/connection_pool.h"
#include "core/credential_store.h"
#include "core/history_manager.h"
#include "core/host_manager.h"
#include "core/known_hosts.h"
#include "protocols/clipboard_bridge.h"
#include "protocols/rdp/connection.h"
#include "protocols/rdp/widget.h"
#include "protocols/ssh/connection.h"
#include "protocols/ssh/monitor.h"
#include "protocols/vnc/connection.h"
#include "protocols/vnc/widget.h"
#include "ui/connections/detach_controller.h"
#include "ui/connections/detached_window.h"
#include "ui/connections/drop_zone_overlay.h"
#include "ui/connections/host_key_questions.h"
#include "ui/connections/session_monitors.h"
#include "ui/connections/session_status_bar.h"
#include "ui/connections/session_view_refresh.h"
#include "ui/connections/split_container.h"
#include "ui/connections/split_controller.h"
#include "ui/connections/split_panel.h"
#include "ui/connections/split_picker.h"
#include "ui/connections/tab_bar.h"
#include "ui/connections/terminal_user_passwords.h"
#include "ui/connections/terminal_widget.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/dialogs/rdp_credentials_dialog.h"
#include "ui/widgets/empty_state.h"
#include "ui/widgets/remote_desktop_container.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace marivelt {

namespace {

const Logger log("marivelt.ui.connections.connections_page");

ConnectionsPage::CloseAnswer ask_close_with_message_box(QWidget* parent, const QString& label) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Close Connection"),
                    QStringLiteral("Disconnect from %1?").arg(label), QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    auto* dont_ask = new QCheckBox(QStringLiteral("Don't ask again"), &box);
    box.setCheckBox(dont_ask);
    const int answer = box.exec();
    return {answer == QMessageBox::Yes, dont_ask->isChecked()};
}

QByteArray script_bytes(const QString& script) {
    return script.toUtf8() + '\n';
}

}  // namespace

ConnectionsPage::ConnectionsPage(HostManager& host_manager, CredentialStore& credential_store, Keychain& keychain,
                                 ConnectionPool& connection_pool, KnownHostsManager& known_hosts, WorkerPool& workers,
                                 HistoryManager* history_manager, ConfigManager* config, QWidget* parent)
    : QWidget(parent),
      _host_manager(host_manager),
      _credential_store(credential_store),
      _keychain(keychain),
      _pool(connection_pool),
      _known_hosts(known_hosts),
      _workers(workers),
      _history(history_manager),
      _config(config),
      _close_question(ask_close_with_message_box) {
    _host_keys = new HostKeyQuestions(
        _known_hosts, [this] { return window(); }, this);
    _factory = std::make_unique<SessionFactory>(_credential_store, _keychain, _workers, *_host_keys, _config);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _tab_bar = new ConnectionTabBar(this);
    layout->addWidget(_tab_bar);
    _terminal_stack = new QStackedWidget(this);
    _empty_state = new EmptyState(QStringLiteral("No Active Connections"),
                                  QStringLiteral("Connect to a host from the Vault to start a terminal session."),
                                  std::nullopt, QStringLiteral("~>_"), _terminal_stack);
    _terminal_stack->addWidget(_empty_state);
    layout->addWidget(_terminal_stack, 1);
    _status_bar = new SessionStatusBar(this);
    _monitors = new SessionMonitors(*_status_bar, _config, this);
    layout->addWidget(_status_bar);

    connect(_tab_bar, &ConnectionTabBar::tab_selected, this, &ConnectionsPage::on_tab_selected);
    connect(_tab_bar, &ConnectionTabBar::tab_close_requested, this, &ConnectionsPage::on_tab_close);
    DetachController::Page detach_page;
    detach_page.confirm_close = [this](const QString& tab_id, const QString& label, QWidget* parent) {
        return confirm_close(tab_id, label, parent);
    };
    detach_page.end_session = [this](const QString& tab_id) { end_session(tab_id); };
    detach_page.tab_left_bar = [this] { after_tab_left_bar(); };
    detach_page.route_page_fullscreen = [this](RemoteDesktopContainer* desktop, bool to_page) {
        if (to_page) {
            connect(desktop, &RemoteDesktopContainer::fullscreen_requested, this,
                    &ConnectionsPage::fullscreen_requested);
        } else {
            disconnect(desktop, &RemoteDesktopContainer::fullscreen_requested, this, nullptr);
        }
    };
    _detach = new DetachController(_tabs, *_tab_bar, *_terminal_stack, *_monitors, std::move(detach_page), this);
    connect(_tab_bar, &ConnectionTabBar::tab_detach_requested, _detach, &DetachController::detach);
    connect(_tab_bar, &ConnectionTabBar::fullscreen_requested, this, &ConnectionsPage::fullscreen_requested);
    connect(_tab_bar, &ConnectionTabBar::new_tab_requested, this, &ConnectionsPage::new_tab_requested);
    _user_passwords = new TerminalUserPasswords(_credential_store, _tabs, *this, this);
    SplitController::Page split_page;
    split_page.retire_connection = [this](AbstractConnection* connection, QWidget* session_widget) {
        retire_connection(connection, session_widget);
    };
    split_page.start_monitor = [this](const QString& tab_id, AbstractConnection* connection) {
        start_monitor(tab_id, connection);
    };
    split_page.stop_monitor = [this](const QString& tab_id) { stop_monitor(tab_id); };
    split_page.close_history_row = [this](const QString& tab_id) { close_history_row(tab_id); };
    split_page.update_status_bar = [this](const QString& tab_id) { update_status_bar(tab_id); };
    split_page.close_tab = [this](const QString& tab_id) { on_tab_close(tab_id); };
    split_page.reconnect_tab = [this](const QString& tab_id) { reconnect_tab(tab_id); };
    split_page.on_disconnected = [this](const QString& tab_id) { on_disconnected(tab_id); };
    split_page.on_error = [this](const QString& tab_id, const QString& message) { on_error(tab_id, message); };
    split_page.wire_user_passwords = [this](TerminalWidget* terminal, std::int64_t host_id) {
        _user_passwords->wire(terminal, host_id);
    };
    _splits = new SplitController(_tabs, *_tab_bar, *_terminal_stack, _host_manager, _pool, *_factory,
                                  std::move(split_page), this);
    connect(_tab_bar, &ConnectionTabBar::split_requested, this, [this] { show_split_picker(); });
    connect(_tab_bar, &ConnectionTabBar::broadcast_toggled, _splits, &SplitController::on_broadcast_button_toggled);
    connect(_monitors, &SessionMonitors::enabled_changed, this, &ConnectionsPage::on_monitoring_toggled);
    connect(&_pool, &ConnectionPool::connection_count_changed, this, &ConnectionsPage::connection_count_changed);
}

ConnectionsPage::~ConnectionsPage() {
    // Before any connection closes: a worker waiting on a question must not hold the close up.
    _host_keys->shut();
    _monitors->stop_all();
    _splits->close_all();
    for (const QString& tab_id : std::as_const(_tabs.order)) {
        if (AbstractConnection* connection = _tabs.sessions.value(tab_id).connection) {
            connection->disconnect(this);
            connection->close();
            _pool.remove(tab_id);
        }
    }
    // Detached windows are top-level: nothing else would take them and their session widgets down.
    delete _detach;
    _detach = nullptr;
}

// ---- opening

void ConnectionsPage::open_connection(std::int64_t host_id) {
    std::optional<Host> host;
    try {
        host = _host_manager.get_host(host_id);
    } catch (const std::exception& failure) {
        log.exception(failure, "Cannot load host %lld", static_cast<long long>(host_id));
        return;
    }
    if (!host) {
        log.error("Host %d not found", static_cast<int>(host_id));
        return;
    }
    const QString protocol = host->protocol;
    if (protocol == QStringLiteral("ssh")) {
        open_ssh(*host);
    } else if (protocol == QStringLiteral("vnc")) {
        _open_vnc(*host);
    } else if (protocol == QStringLiteral("rdp")) {
        _open_rdp(*host);
    } else {
        log.warning("Protocol %s is not yet supported", protocol);
        open_placeholder(*host);
    }
}

void ConnectionsPage::open_placeholder(const Host& host) {
    const QString tab_id = SessionFactory::new_tab_id();
    auto* terminal = _factory->terminal();
    _terminal_stack->addWidget(terminal);
    terminal->show_overlay(QStringLiteral("Protocol \"%1\" is not yet supported.").arg(host.protocol.toUpper()),
                           Colors::WARNING, false);
    _tabs.add(tab_id, terminal, nullptr, std::nullopt);
    _tab_bar->add_tab(tab_id, SessionFactory::tab_label(host), host.protocol.toUpper(), host.color_label);
    _terminal_stack->setCurrentWidget(terminal);
}

void ConnectionsPage::wire_ssh(const QString& tab_id, SSHConnection* connection, TerminalWidget* terminal,
                               const Host& host) {
    const QString address = host.address.value_or(QString());
    QPointer<TerminalWidget> view(terminal);
    connect(connection, &AbstractConnection::data_received, terminal, &TerminalWidget::feed);
    // Every handler acts only for the tab's current connection: a late signal of a
    // closed or replaced one must not touch the live session.
    connect(connection, &AbstractConnection::connected, this, [this, tab_id, connection, view, address] {
        if (!_tabs.is_current(tab_id, connection)) return;
        if (view) view->clear_overlay();
        start_monitor(tab_id, connection);
    });
    connect(connection, &AbstractConnection::disconnected, this, [this, tab_id, connection] {
        if (_tabs.is_current(tab_id, connection)) on_disconnected(tab_id);
    });
    connect(connection, &AbstractConnection::error, this, [this, tab_id, connection](const QString& message) {
        if (_tabs.is_current(tab_id, connection)) on_error(tab_id, message);
    });
    connect(terminal, &TerminalWidget::input_ready, connection, &AbstractConnection::send);
    connect(terminal, &TerminalWidget::size_changed, connection, &AbstractConnection::resize);
}

void ConnectionsPage::open_ssh(const Host& host) {
    // Credentials first: a key that cannot be loaded leaves no tab behind.
    SessionFactory::SshCredentials credentials;
    try {
        credentials = _factory->ssh_credentials(host);
    } catch (const std::exception& failure) {
        log.exception(failure, "Cannot open %s: its credentials cannot be loaded", SessionFactory::tab_label(host));
        return;
    }
    const QString tab_id = SessionFactory::new_tab_id();
    const std::int64_t host_id = host.id.value_or(0);
    auto* terminal = _factory->terminal();
    _terminal_stack->addWidget(terminal);

    SSHConnection* connection = _factory->ssh(tab_id, host, credentials, this);
    wire_ssh(tab_id, connection, terminal, host);
    connect(terminal, &TerminalWidget::reconnect_requested, this, [this, tab_id] { reconnect_tab(tab_id); });
    _user_passwords->wire(terminal, host_id);

    _tabs.add(tab_id, terminal, connection, host_id);
    _pool.add(tab_id, connection, static_cast<int>(host_id));

    _tab_bar->add_tab(tab_id, SessionFactory::tab_label(host), QStringLiteral("SSH"), host.color_label);
    _terminal_stack->setCurrentWidget(terminal);
    terminal->setFocus();
    terminal->show_overlay(
        QStringLiteral("Connecting to %1:%2...").arg(host.address.value_or(QString())).arg(host.ssh_port.value_or(22)));
    start_task(connect_async(tab_id, connection, host));
}

QCoro::Task<> ConnectionsPage::connect_async(QString tab_id, QPointer<AbstractConnection> connection, Host host) {
    QPointer<ConnectionsPage> self(this);
    const QString address = host.address.value_or(QString());
    const std::optional<QString> failed = co_await connect_session(connection);
    const bool established = !failed;
    const QString failure = failed.value_or(QString());
    if (!self) co_return;
    if (!_tabs.is_current(tab_id, connection)) {
        // The tab was closed or reconnected meanwhile: its old connection is already
        // closed, and nothing of this attempt may reach the tab.
        log.info("Connection %s: result of an abandoned attempt dropped", tab_id);
        if (connection) connection->close();
        co_return;
    }
    _tabs.reconnecting.remove(tab_id);
    if (established) {
        log.info("Connection %s established", tab_id);
        if (_history) {
            try {
                _tabs.history_rows.insert(
                    tab_id, _history->record_connect(host.id, SessionFactory::tab_label(host), address, host.protocol));
            } catch (const std::exception& error) {
                log.exception(error, "Cannot record the connection of %s", tab_id);
            }
        }
        co_return;
    }
    log.error("Connection %s to %s failed: %s", tab_id, address, failure);
    // A failed connection is no live connection: the host must not show as connected.
    if (_pool.connection(tab_id) == connection.data()) _pool.remove(tab_id);
    show_overlay(tab_id, QStringLiteral("Connection to %1 failed: %2").arg(address, failure), Colors::DANGER,
                 _tabs.host_ids.contains(tab_id));
}

void ConnectionsPage::show_overlay(const QString& tab_id, const QString& text, const QString& color,
                                   bool show_reconnect) {
    const TabSession session = _tabs.sessions.value(tab_id);
    if (auto* terminal = qobject_cast<TerminalWidget*>(session.widget.data())) {
        terminal->show_overlay(text, color, show_reconnect);
    } else if (qobject_cast<SplitContainer*>(session.widget.data())) {
        // Only the panel that holds the tab's own connection; once it is gone, nowhere.
        SplitPanel* panel = _tabs.panel_holding(tab_id, session.connection);
        if (panel && panel->terminal()) panel->terminal()->show_overlay(text, color, show_reconnect);
    } else if (auto* remote = qobject_cast<RemoteDesktopContainer*>(session.widget.data())) {
        remote->show_overlay(text, color, show_reconnect);
    }
}

void ConnectionsPage::on_error(const QString& tab_id, const QString& message) {
    log.error("Connection %s error: %s", tab_id, message);
    if (_tabs.reconnecting.contains(tab_id) || !_tabs.sessions.contains(tab_id)) return;
    show_overlay(tab_id, QStringLiteral("Error: %1").arg(message), Colors::DANGER, _tabs.host_ids.contains(tab_id));
}

void ConnectionsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const std::optional<QString> active = _tab_bar->active_tab();
    if (!active) return;
    if (QWidget* widget = _tabs.sessions.value(*active).widget) widget->setFocus();
}

void ConnectionsPage::on_tab_selected(const QString& tab_id) {
    if (QWidget* widget = _tabs.sessions.value(tab_id).widget) {
        _terminal_stack->setCurrentWidget(widget);
        if (auto* container = qobject_cast<SplitContainer*>(widget)) {
            container->setFocus();
            _tab_bar->set_broadcast_button_visible(true);
            _tab_bar->set_broadcast_button_checked(container->broadcast_mode());
        } else {
            widget->setFocus();
            _tab_bar->set_broadcast_button_visible(false);
        }
    }
    update_status_bar(tab_id);
}

// ---- remote desktops (VNC and RDP)

std::optional<ConnectionsPage::RdpCredentials> ConnectionsPage::ask_rdp_credentials(const Host& host,
                                                                                    const QString& username) {
    QPointer<ConnectionsPage> self(this);
    // On the heap: the parent window may go away while the dialog runs its own loop.
    QPointer<RDPCredentialsDialog> dialog = new RDPCredentialsDialog(
        host.address.value_or(QString()), username, host.rdp_domain.value_or(QString()), &_credential_store, window());
    const int result = dialog->exec();
    if (!dialog) return std::nullopt;
    std::optional<RdpCredentials> credentials;
    if (self && result == QDialog::Accepted) {
        // A domain has no surrounding blanks; a blank one means "the host's own".
        credentials = RdpCredentials{dialog->username(), dialog->password(), dialog->domain().trimmed()};
    }
    delete dialog.data();
    return credentials;
}

void ConnectionsPage::wire_remote(const QString& tab_id, AbstractConnection* connection,
                                  RemoteDesktopContainer* container) {
    QPointer<RemoteDesktopContainer> view(container);
    // As for SSH tabs, every handler acts only for the tab's current connection.
    connect(connection, &AbstractConnection::connected, this, [this, tab_id, connection, view] {
        if (_tabs.is_current(tab_id, connection) && view) view->clear_overlay();
    });
    // An RDP client that fails reports why just before it ends; the reason stays in view
    // instead of a bare "Disconnected".
    auto last_error = std::make_shared<QString>();
    connect(connection, &AbstractConnection::error, this,
            [this, tab_id, connection, last_error](const QString& message) {
                if (!_tabs.is_current(tab_id, connection)) return;
                *last_error = message;
                on_error(tab_id, message);
            });
    connect(connection, &AbstractConnection::disconnected, this, [this, tab_id, connection, last_error] {
        if (!_tabs.is_current(tab_id, connection)) return;
        on_disconnected(tab_id);
        if (!last_error->isEmpty() && !_tabs.reconnecting.contains(tab_id) && _tabs.sessions.contains(tab_id))
            show_overlay(tab_id, QStringLiteral("Error: %1").arg(*last_error), Colors::DANGER,
                         _tabs.host_ids.contains(tab_id));
    });
}

void ConnectionsPage::add_remote_tab(const QString& tab_id, const Host& host, RemoteDesktopContainer* container,
                                     AbstractConnection* connection, const QString& badge, int port) {
    const std::int64_t host_id = host.id.value_or(0);
    connect(container, &RemoteDesktopContainer::fullscreen_requested, this, &ConnectionsPage::fullscreen_requested);
    connect(container, &RemoteDesktopContainer::reconnect_requested, this, [this, tab_id] { reconnect_tab(tab_id); });
    wire_remote(tab_id, connection, container);

    _tabs.add(tab_id, container, connection, host_id);
    _pool.add(tab_id, connection, static_cast<int>(host_id));

    _tab_bar->add_tab(tab_id, SessionFactory::tab_label(host), badge, host.color_label);
    _terminal_stack->setCurrentWidget(container);
    container->setFocus();
    container->show_overlay(QStringLiteral("Connecting to %1:%2...").arg(host.address.value_or(QString())).arg(port));
}

void ConnectionsPage::_open_vnc(const Host& host) {
    SessionFactory::RemoteCredentials credentials;
    try {
        credentials = _factory->remote_credentials(host);
    } catch (const std::exception& failure) {
        log.exception(failure, "Cannot open %s: its credentials cannot be loaded", SessionFactory::tab_label(host));
        return;
    }
    const QString tab_id = SessionFactory::new_tab_id();
    VNCConnection* connection = _factory->vnc(host, credentials.password, this);
    auto* display = new VNCWidget(connection);
    auto* container =
        new RemoteDesktopContainer(display, connection, QStringLiteral("vnc"), nullptr, host.vnc_clipboard);
    _terminal_stack->addWidget(container);
    add_remote_tab(tab_id, host, container, connection, QStringLiteral("VNC"), host.vnc_port.value_or(5900));
    start_task(connect_async(tab_id, connection, host));
}

void ConnectionsPage::_open_rdp(const Host& host) {
    RdpCredentials credentials;
    try {
        credentials = _factory->stored_rdp_credentials(host);
    } catch (const std::exception& failure) {
        log.exception(failure, "Cannot open %s: its credentials cannot be loaded", SessionFactory::tab_label(host));
        return;
    }
    if (credentials.username.isEmpty() || credentials.password.isEmpty()) {
        std::optional<RdpCredentials> typed = ask_rdp_credentials(host, credentials.username);
        // Cancelled (or the page went away meanwhile): nothing is built.
        if (!typed) return;
        credentials = std::move(*typed);
    }
    const QString tab_id = SessionFactory::new_tab_id();
    RDPConnection* connection = _factory->rdp(host, credentials, this);
    auto* display = new RDPWidget(connection);
    auto* container = new RemoteDesktopContainer(display, connection, QStringLiteral("rdp"), nullptr, false);
    _terminal_stack->addWidget(container);
    _tab_rdp_creds.insert(tab_id, credentials);
    add_remote_tab(tab_id, host, container, connection, QStringLiteral("RDP"), host.rdp_port.value_or(3389));
    // The client reports connected once its process runs; the history row is written then.
    start_task(connect_async(tab_id, connection, host));
}

void ConnectionsPage::_reconnect_vnc(const QString& tab_id, QWidget* session_widget, const Host& host) {
    auto* container = qobject_cast<RemoteDesktopContainer*>(session_widget);
    if (!container) {
        _tabs.reconnecting.remove(tab_id);
        return;
    }
    SessionFactory::RemoteCredentials credentials;
    try {
        credentials = _factory->remote_credentials(host);
    } catch (const std::exception& failure) {
        fail_reconnect(tab_id, host, failure);
        return;
    }
    VNCConnection* connection = _factory->vnc(host, credentials.password, this);
    container->set_connection(connection, QStringLiteral("vnc"), host.vnc_clipboard);
    wire_remote(tab_id, connection, container);
    start_reconnect(tab_id, connection, host, host.vnc_port.value_or(5900),
                    [view = container](const QString& text) { view->show_overlay(text); });
}

void ConnectionsPage::_reconnect_rdp(const QString& tab_id, QWidget* session_widget, const Host& host) {
    auto* container = qobject_cast<RemoteDesktopContainer*>(session_widget);
    if (!container) {
        _tabs.reconnecting.remove(tab_id);
        return;
    }
    // What the tab was opened with, the domain typed in the dialog included; the host's
    // stored credentials only when the tab remembers none.
    RdpCredentials credentials;
    if (auto remembered = _tab_rdp_creds.constFind(tab_id); remembered != _tab_rdp_creds.constEnd()) {
        credentials = remembered.value();
    } else {
        try {
            credentials = _factory->stored_rdp_credentials(host);
        } catch (const std::exception& failure) {
            log.exception(failure, "Cannot reconnect %s: its credentials cannot be loaded", tab_id);
        }
    }
    if (credentials.username.isEmpty() || credentials.password.isEmpty()) {
        _tabs.reconnecting.remove(tab_id);
        show_overlay(tab_id, QStringLiteral("Reconnect needs credentials — please reopen the tab."), Colors::DANGER,
                     false);
        return;
    }
    RDPConnection* connection = _factory->rdp(host, credentials, this);
    container->set_connection(connection, QStringLiteral("rdp"), false);
    wire_remote(tab_id, connection, container);
    start_reconnect(tab_id, connection, host, host.rdp_port.value_or(3389),
                    [view = container](const QString& text) { view->show_overlay(text); });
}

// ---- host keys

void ConnectionsPage::set_host_key_timeout(std::chrono::milliseconds timeout) {
    _host_keys->set_timeout(timeout);
}

QList<HostKeyDialog*> ConnectionsPage::host_key_dialogs() const {
    return _host_keys->dialogs();
}

// ---- closing

void ConnectionsPage::retire_connection(AbstractConnection* connection, QWidget* session_widget) {
    if (!connection) return;
    _host_keys->forget(connection);
    connection->disconnect(this);
    if (session_widget) session_widget->disconnect(connection);
    try {
        connection->close();
    } catch (const std::exception& failure) {
        log.exception(failure, "Error closing old connection");
    }
    connection->deleteLater();
}

void ConnectionsPage::close_history_row(const QString& tab_id) {
    auto found = _tabs.history_rows.find(tab_id);
    if (found == _tabs.history_rows.end()) return;
    const std::int64_t row = found.value();
    _tabs.history_rows.erase(found);
    if (!_history) return;
    try {
        _history->record_disconnect(row);
    } catch (const std::exception& failure) {
        log.exception(failure, "Cannot record the end of connection %s", tab_id);
    }
}

bool ConnectionsPage::confirm_close(const QString& tab_id, const QString& label, QWidget* parent) {
    const TabSession session = _tabs.sessions.value(tab_id);
    const bool confirm = _config ? _config->get_bool("general.confirm_close_tab", true) : true;
    if (!confirm || !session.connection || !session.connection->is_connected()) return true;
    const CloseAnswer answer = _close_question(parent, label);
    if (answer.dont_ask_again && _config) {
        _config->set("general.confirm_close_tab", false);
        try {
            _config->save();
        } catch (const std::exception& failure) {
            log.exception(failure, "Cannot save the settings");
        }
    }
    return answer.yes;
}

void ConnectionsPage::on_tab_close(const QString& tab_id) {
    const std::optional<TabInfo> info = _tab_bar->tab_info(tab_id);
    if (!confirm_close(tab_id, info ? info->label : QStringLiteral("this host"), this)) return;
    end_session(tab_id);
    _tab_bar->remove_tab(tab_id);
    after_tab_left_bar();
}

void ConnectionsPage::after_tab_left_bar() {
    if (const std::optional<QString> active = _tab_bar->active_tab()) {
        update_status_bar(*active);
    } else {
        _status_bar->clear();
        _status_bar->hide();
    }
    if (_tab_bar->tab_count() == 0) {
        _terminal_stack->setCurrentWidget(_empty_state);
        _tab_bar->set_broadcast_button_visible(false);
    }
}

void ConnectionsPage::end_session(const QString& tab_id) {
    // A tab ended by the page itself (for instance all its panels closed) takes its window along.
    if (_detach) _detach->close_window(tab_id);
    const TabSession session = _tabs.sessions.value(tab_id);
    stop_monitor(tab_id);
    _host_keys->end(tab_id);
    _splits->close_sub_connections(tab_id);
    if (_tabs.sessions.contains(tab_id)) {
        _tabs.sessions.remove(tab_id);
        _tabs.order.removeAll(tab_id);
        retire_connection(session.connection, session.widget);
        if (session.widget) {
            _terminal_stack->removeWidget(session.widget);
            session.widget->deleteLater();
        }
    }
    close_history_row(tab_id);
    _pool.remove(tab_id);
    _tabs.host_ids.remove(tab_id);
    _tab_rdp_creds.remove(tab_id);
    _tabs.reconnecting.remove(tab_id);
}

void ConnectionsPage::on_disconnected(const QString& tab_id) {
    log.info("Connection %s disconnected", tab_id);
    stop_monitor(tab_id);
    if (_tabs.reconnecting.contains(tab_id)) return;
    if (_tabs.sessions.contains(tab_id))
        show_overlay(tab_id, QStringLiteral("Disconnected"), Colors::WARNING, _tabs.host_ids.contains(tab_id));
    close_history_row(tab_id);
    if (const std::optional<QString> active = _tab_bar->active_tab()) update_status_bar(*active);
}

void ConnectionsPage::reconnect_tab(const QString& tab_id) {
    if (_tabs.reconnecting.contains(tab_id) || !_tabs.sessions.contains(tab_id)) return;
    if (!_tabs.host_ids.contains(tab_id)) {
        log.warning("Reconnect requested for %s but no host_id cached", tab_id);
        return;
    }
    const std::int64_t host_id = _tabs.host_ids.value(tab_id);
    std::optional<Host> host;
    try {
        host = _host_manager.get_host(host_id);
    } catch (const std::exception& failure) {
        log.exception(failure, "Cannot load host %lld", static_cast<long long>(host_id));
    }
    if (!host) {
        log.warning("Reconnect requested for %s but host %d not found", tab_id, static_cast<int>(host_id));
        return;
    }
    if (auto* container = qobject_cast<SplitContainer*>(_tabs.sessions.value(tab_id).widget.data())) {
        reconnect_split_panel(tab_id, container, *host);
        return;
    }
    _tabs.reconnecting.insert(tab_id);
    stop_monitor(tab_id);
    close_history_row(tab_id);
    _host_keys->end(tab_id);
    TabSession& session = _tabs.sessions[tab_id];
    QPointer<AbstractConnection> old = session.connection;
    session.connection = nullptr;
    retire_connection(old, session.widget);
    _pool.remove(tab_id);
    if (host->protocol == QStringLiteral("ssh")) {
        reconnect_ssh(tab_id, session.widget, *host);
    } else if (host->protocol == QStringLiteral("vnc")) {
        _reconnect_vnc(tab_id, session.widget, *host);
    } else if (host->protocol == QStringLiteral("rdp")) {
        _reconnect_rdp(tab_id, session.widget, *host);
    } else {
        _tabs.reconnecting.remove(tab_id);
    }
}

void ConnectionsPage::start_reconnect(const QString& tab_id, AbstractConnection* connection, const Host& host, int port,
                                      const std::function<void(const QString&)>& show_text) {
    _tabs.sessions[tab_id].connection = connection;
    _pool.add(tab_id, connection, static_cast<int>(host.id.value_or(0)));
    show_text(QStringLiteral("Reconnecting to %1:%2...").arg(host.address.value_or(QString())).arg(port));
    start_task(connect_async(tab_id, connection, host));
}

void ConnectionsPage::fail_reconnect(const QString& tab_id, const Host& host, const std::exception& failure) {
    log.exception(failure, "Cannot reconnect %s: its credentials cannot be loaded", tab_id);
    _tabs.reconnecting.remove(tab_id);
    show_overlay(
        tab_id,
        QStringLiteral("Connection to %1 failed: %2").arg(host.address.value_or(QString()), error_text(failure)),
        Colors::DANGER, true);
}

void ConnectionsPage::reconnect_ssh(const QString& tab_id, QWidget* session_widget, const Host& host) {
    auto* terminal = qobject_cast<TerminalWidget*>(session_widget);
    if (!terminal) {
        _tabs.reconnecting.remove(tab_id);
        return;
    }
    SessionFactory::SshCredentials credentials;
    try {
        credentials = _factory->ssh_credentials(host);
    } catch (const std::exception& failure) {
        fail_reconnect(tab_id, host, failure);
        return;
    }
    SSHConnection* connection = _factory->ssh(tab_id, host, credentials, this);
    wire_ssh(tab_id, connection, terminal, host);
    start_reconnect(tab_id, connection, host, host.ssh_port.value_or(22),
                    [view = terminal](const QString& text) { view->show_overlay(text); });
}

// ---- monitoring

bool ConnectionsPage::has_monitor(const QString& tab_id) const {
    return _monitors->has(tab_id);
}

void ConnectionsPage::start_monitor(const QString& tab_id, AbstractConnection* connection) {
    if (!_monitors->start(tab_id, qobject_cast<SSHConnection*>(connection))) return;
    if (_monitors->has_detached_bar(tab_id)) return;
    QWidget* widget = _tabs.sessions.value(tab_id).widget;
    if (widget && _terminal_stack->currentWidget() == widget) update_status_bar(tab_id);
}

void ConnectionsPage::stop_monitor(const QString& tab_id) {
    _monitors->stop(tab_id);
}

void ConnectionsPage::update_status_bar(const QString& tab_id) {
    _monitors->show_on_page_bar(tab_id);
    _status_bar->clear();
    const TabSession session = _tabs.sessions.value(tab_id);
    _status_bar->setVisible(session.connection && session.connection->protocol() == QStringLiteral("ssh") &&
                            !_tab_bar->isHidden());
}

void ConnectionsPage::on_monitoring_toggled(bool enabled) {
    if (!enabled) return;
    for (const QString& tab_id : std::as_const(_tabs.order)) {
        auto* ssh = qobject_cast<SSHConnection*>(_tabs.sessions.value(tab_id).connection.data());
        if (ssh && ssh->is_connected() && !_monitors->has(tab_id)) _monitors->start(tab_id, ssh);
    }
    if (const std::optional<QString> active = _tab_bar->active_tab()) update_status_bar(*active);
}

// ---- splits

std::optional<std::int64_t> ConnectionsPage::tab_host_id(const QString& tab_id) const {
    return _tabs.host_id(tab_id);
}

SplitPickerDialog* ConnectionsPage::split_picker() const {
    return _splits->picker();
}

DropZoneOverlay* ConnectionsPage::drop_zone_overlay() const {
    return _splits->drop_overlay();
}

QStringList ConnectionsPage::split_registry_ids(const QString& tab_id) const {
    return _splits->registry_ids(tab_id);
}

bool ConnectionsPage::has_pending_split_position() const {
    return _splits->has_pending_position();
}

void ConnectionsPage::split_vertical() {
    _splits->show_picker(QStringLiteral("vertical"));
}

void ConnectionsPage::split_horizontal() {
    _splits->show_picker(QStringLiteral("horizontal"));
}

void ConnectionsPage::show_split_picker(const QString& default_orientation) {
    _splits->show_picker(default_orientation == QStringLiteral("vertical") ? QStringLiteral("vertical")
                                                                           : QStringLiteral("horizontal"));
}

void ConnectionsPage::toggle_broadcast() {
    _splits->toggle_broadcast();
}

// The tab's own connection rebuilt in the panel that holds it; the other panels keep theirs.
void ConnectionsPage::reconnect_split_panel(const QString& tab_id, SplitContainer* container, const Host& host) {
    TabSession& session = _tabs.sessions[tab_id];
    SplitPanel* panel = _tabs.panel_holding(tab_id, session.connection);
    if (!panel || !panel->terminal() || host.protocol != QStringLiteral("ssh")) return;
    SessionFactory::SshCredentials credentials;
    try {
        credentials = _factory->ssh_credentials(host);
    } catch (const std::exception& failure) {
        fail_reconnect(tab_id, host, failure);  // on the panel that still holds the ended connection
        return;
    }
    _tabs.reconnecting.insert(tab_id);
    stop_monitor(tab_id);
    close_history_row(tab_id);
    QPointer<AbstractConnection> old = session.connection;
    session.connection = nullptr;
    TerminalWidget* terminal = panel->terminal();
    if (old) terminal->disconnect(old);
    retire_connection(old, container);
    _pool.remove(tab_id);

    SSHConnection* connection = _factory->ssh(tab_id, host, credentials, this);
    wire_ssh(tab_id, connection, terminal, host);
    panel->replace_connection(connection);
    start_reconnect(tab_id, connection, host, host.ssh_port.value_or(22),
                    [view = terminal](const QString& text) { view->show_overlay(text); });
}

// ---- detached windows

DetachedTabWindow* ConnectionsPage::detached_window(const QString& tab_id) const {
    return _detach->window(tab_id);
}

SessionStatusBar* ConnectionsPage::detached_status_bar(const QString& tab_id) const {
    return _monitors->detached_bar(tab_id);
}

bool ConnectionsPage::terminal_needs_redraw(QWidget* widget) {
    return terminal_view_is_blank(widget);
}

// ---- page operations

QWidget* ConnectionsPage::session_widget(const QString& tab_id) const {
    return _tabs.sessions.value(tab_id).widget;
}

AbstractConnection* ConnectionsPage::connection(const QString& tab_id) const {
    return _tabs.sessions.value(tab_id).connection;
}

std::optional<std::int64_t> ConnectionsPage::history_record(const QString& tab_id) const {
    auto found = _tabs.history_rows.constFind(tab_id);
    if (found == _tabs.history_rows.constEnd()) return std::nullopt;
    return found.value();
}

void ConnectionsPage::close_current_tab() {
    if (const std::optional<QString> active = _tab_bar->active_tab()) on_tab_close(*active);
}

void ConnectionsPage::next_tab() {
    const QStringList ids = _tab_bar->ordered_tab_ids();
    const std::optional<QString> active = _tab_bar->active_tab();
    if (ids.size() < 2 || !active || !ids.contains(*active)) return;
    _tab_bar->select_tab(ids.at((ids.indexOf(*active) + 1) % ids.size()));
}

void ConnectionsPage::prev_tab() {
    const QStringList ids = _tab_bar->ordered_tab_ids();
    const std::optional<QString> active = _tab_bar->active_tab();
    if (ids.size() < 2 || !active || !ids.contains(*active)) return;
    _tab_bar->select_tab(ids.at((ids.indexOf(*active) + ids.size() - 1) % ids.size()));
}

void ConnectionsPage::refresh_terminal_config() {
    if (!_config) return;
    for (const TabSession& session : std::as_const(_tabs.sessions)) {
        if (!session.widget) continue;
        if (auto* terminal = qobject_cast<TerminalWidget*>(session.widget.data())) {
            terminal->apply_config(*_config);
        } else {
            for (TerminalWidget* inner : session.widget->findChildren<TerminalWidget*>()) inner->apply_config(*_config);
        }
    }
}

bool ConnectionsPage::send_to_active_terminal(const QString& script) {
    const std::optional<QString> active = _tab_bar->active_tab();
    if (!active) return false;
    const TabSession session = _tabs.sessions.value(*active);
    if (!session.widget || !session.connection) return false;
    const QString protocol = session.connection->protocol();
    if (protocol == QStringLiteral("vnc") || protocol == QStringLiteral("rdp")) return false;
    if (auto* container = qobject_cast<SplitContainer*>(session.widget.data())) {
        SplitPanel* focused = container->focused_panel();
        if (!focused || !focused->connection()) return false;
        focused->connection()->send(script_bytes(script));
        return true;
    }
    session.connection->send(script_bytes(script));
    return true;
}

QList<QPair<QString, QString>> ConnectionsPage::get_terminal_sessions() const {
    QList<QPair<QString, QString>> sessions;
    for (const QString& tab_id : _tabs.order) {
        const AbstractConnection* connection = _tabs.sessions.value(tab_id).connection;
        if (!connection) continue;
        const QString protocol = connection->protocol();
        if (protocol == QStringLiteral("vnc") || protocol == QStringLiteral("rdp")) continue;
        const std::optional<TabInfo> info = _tab_bar->tab_info(tab_id);
        sessions.append({tab_id, info ? info->label : tab_id});
    }
    return sessions;
}

int ConnectionsPage::send_to_terminals(const QString& script, const QStringList& tab_ids) {
    const QByteArray bytes = script_bytes(script);
    int count = 0;
    for (const QString& tab_id : tab_ids) {
        const TabSession session = _tabs.sessions.value(tab_id);
        AbstractConnection* connection = session.connection;
        if (!connection) continue;
        const QString protocol = connection->protocol();
        if (protocol == QStringLiteral("vnc") || protocol == QStringLiteral("rdp")) continue;
        if (auto* container = qobject_cast<SplitContainer*>(session.widget.data())) {
            for (SplitPanel* panel : container->panels()) {
                if (!panel->connection()) continue;
                panel->connection()->send(bytes);
                ++count;
            }
            continue;
        }
        connection->send(bytes);
        ++count;
    }
    return count;
}

void ConnectionsPage::set_tab_bar_visible(bool visible) {
    _tab_bar->setVisible(visible);
    if (!visible) {
        _status_bar->hide();
    } else if (const std::optional<QString> active = _tab_bar->active_tab()) {
        update_status_bar(*active);
    }
}

}  // namespace marivelt
