/*
 * Holds the open sessions as tabs and joins the helpers that open, split, detach, monitor and
 * close them. The helpers share one record of the tabs, _tabs, and reach back into the page
 * through callbacks. Opening and reconnecting load the host and pick an opener by its protocol;
 * connection events return through tab_events() and start or stop monitors and refresh the status
 * bar. Closing a tab asks first, then ends the session, then removes the tab from the bar, and
 * last brings the rest of the page in line with the tabs that remain.
 */
#include "ui/connections/connections_page.h"

#include "base/config.h"
#include "base/constants.h"
#include "core/connections/connection_pool.h"
#include "core/records/host_manager.h"
#include "protocols/ssh/connection.h"
#include "ui/connections/monitoring/session_monitors.h"
#include "ui/connections/monitoring/session_status_bar.h"
#include "ui/connections/sessions/focused_session.h"
#include "ui/connections/sessions/host_key_questions.h"
#include "ui/connections/sessions/remote_desktop_tabs.h"
#include "ui/connections/sessions/session_factory.h"
#include "ui/connections/sessions/session_view_refresh.h"
#include "ui/connections/sessions/ssh_tabs.h"
#include "ui/connections/sessions/tab_connector.h"
#include "ui/connections/sessions/terminal_user_passwords.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_controller.h"
#include "ui/connections/splits/split_picker.h"
#include "ui/connections/tabs/detach_controller.h"
#include "ui/connections/tabs/detached_window.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/tabs/tab_terminals.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/remote_desktop/remote_desktop_container.h"
#include "ui/widgets/empty_state.h"
#include "ui/widgets/message_box_title.h"
#include "ui/widgets/toast.h"
#include "utils/logger.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger connections_page_log("marivelt.ui.connections.connections_page");

ConnectionsPage::CloseAnswer ask_close_with_message_box(QWidget* parent, const QString& label) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Close Connection"),
                    QStringLiteral("Disconnect from %1?").arg(label), QMessageBox::Yes | QMessageBox::No, parent);
    // With No as the default, pressing Enter out of habit leaves the session connected.
    box.setDefaultButton(QMessageBox::No);
    auto* dont_ask = new QCheckBox(QStringLiteral("Don't ask again"), &box);
    box.setCheckBox(dont_ask);
    fit_window_title(box);
    const int answer = box.exec();
    // The checkbox belongs to the box, so its state is read before the box goes out of scope.
    return {answer == QMessageBox::Yes, dont_ask->isChecked()};
}

}  // namespace

// The order of construction matters: helpers take references to those made before them. The
// question handler precedes the factory, the tab bar and stack precede the connector, and the
// connector and the password helper precede the openers. The detach and split controllers must
// exist before the connections below, which name them as receivers.
ConnectionsPage::ConnectionsPage(HostManager& host_manager, CredentialStore& credential_store,
                                 IdentityManager& identities, HostUserPasswordManager& user_passwords,
                                 Keychain& keychain, ConnectionPool& connection_pool, KnownHostsManager& known_hosts,
                                 WorkerPool& workers, HistoryManager* history_manager, ConfigManager* config,
                                 QWidget* parent)
    : QWidget(parent),
      _host_manager(host_manager),
      _credential_store(credential_store),
      _pool(connection_pool),
      _config(config),
      _close_question(ask_close_with_message_box) {
    _host_keys = new HostKeyQuestions(
        known_hosts, [this] { return window(); }, this);
    _factory = std::make_unique<SessionFactory>(_credential_store, identities, keychain, workers, *_host_keys, _config);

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

    _connector =
        new TabConnector(_tabs, *_tab_bar, *_terminal_stack, _pool, *_host_keys, history_manager, &_host_manager, this);
    _user_passwords = new TerminalUserPasswords(_credential_store, user_passwords, _tabs, *this, this);
    _terminals = std::make_unique<TabTerminals>(_tabs, *_tab_bar);
    build_openers(identities, known_hosts);
    build_detach_controller();
    build_split_controller();

    connect(_tab_bar, &ConnectionTabBar::tab_selected, this, &ConnectionsPage::on_tab_selected);
    connect(_tab_bar, &ConnectionTabBar::tab_close_requested, this, &ConnectionsPage::on_tab_close);
    connect(_tab_bar, &ConnectionTabBar::tab_detach_requested, _detach, &DetachController::detach);
    connect(_tab_bar, &ConnectionTabBar::fullscreen_requested, this, &ConnectionsPage::fullscreen_requested);
    connect(_tab_bar, &ConnectionTabBar::new_tab_requested, this, &ConnectionsPage::new_tab_requested);
    connect(_tab_bar, &ConnectionTabBar::split_requested, this, [this] { show_split_picker(); });
    connect(_tab_bar, &ConnectionTabBar::broadcast_toggled, _splits, &SplitController::on_broadcast_button_toggled);
    connect(_monitors, &SessionMonitors::enabled_changed, this, &ConnectionsPage::on_monitoring_toggled);
    connect(&_pool, &ConnectionPool::connection_count_changed, this, &ConnectionsPage::connection_count_changed);
}

// The openers and the split controller each receive such a set, so a session reports to the same
// page methods however it was started. The lambdas hold a bare this, so they must not be called
// once the page is gone.
TabEvents ConnectionsPage::tab_events() {
    TabEvents events;
    events.connected = [this](const QString& tab_id, AbstractConnection* connection) {
        start_monitor(tab_id, connection);
    };
    events.disconnected = [this](const QString& tab_id) { on_disconnected(tab_id); };
    events.stop_monitor = [this](const QString& tab_id) { stop_monitor(tab_id); };
    events.reconnect = [this](const QString& tab_id) { reconnect_tab(tab_id); };
    return events;
}

void ConnectionsPage::build_openers(IdentityManager& identities, KnownHostsManager& known_hosts) {
    _ssh = new SshTabs(
        *_factory, *_connector, _tabs, *_user_passwords, tab_events(), [this] { return window(); }, this);
    RemoteDesktopTabs::Page remote_page;
    remote_page.route_fullscreen = [this](RemoteDesktopContainer* desktop) { route_fullscreen(desktop, true); };
    remote_page.dialog_parent = [this] { return window(); };
    _remote = new RemoteDesktopTabs(*_factory, _credential_store, identities, known_hosts, *_connector, _tabs,
                                    tab_events(), std::move(remote_page), this);
    // The keys are the protocol names stored in hosts. One opener serves both vnc and rdp; a
    // protocol without an entry gets a placeholder tab from open_connection(). A new protocol
    // needs its entry here.
    _openers.insert(QStringLiteral("ssh"), _ssh);
    _openers.insert(QStringLiteral("vnc"), _remote);
    _openers.insert(QStringLiteral("rdp"), _remote);
}

void ConnectionsPage::set_remote_desktop_settings(RemoteDesktopContainer::SettingsSource settings) {
    _remote->set_settings(std::move(settings));
}

void ConnectionsPage::build_detach_controller() {
    DetachController::Page page;
    page.confirm_close = [this](const QString& tab_id, const QString& label, QWidget* parent) {
        return confirm_close(tab_id, label, parent);
    };
    // Unlike on_tab_close(), this neither asks nor touches the bar: the question is a callback of
    // its own, and a detached tab has already left the bar.
    page.end_session = [this](const QString& tab_id) { end_session(tab_id); };
    page.tab_left_bar = [this] { after_tab_left_bar(); };
    page.route_page_fullscreen = [this](RemoteDesktopContainer* desktop, bool to_page) {
        route_fullscreen(desktop, to_page);
    };
    _detach = new DetachController(_tabs, *_tab_bar, *_terminal_stack, *_monitors, std::move(page), this);
}

void ConnectionsPage::build_split_controller() {
    SplitController::Page page;
    page.update_status_bar = [this](const QString& tab_id) { update_status_bar(tab_id); };
    // Goes through on_tab_close(), so a close asked for by the split controller can still raise
    // the question and be refused.
    page.close_tab = [this](const QString& tab_id) { on_tab_close(tab_id); };
    _splits = new SplitController(_tabs, *_tab_bar, *_terminal_stack, _host_manager, _pool, *_factory, *_connector,
                                  *_user_passwords, tab_events(), std::move(page), this);
}

// Decides whether the page passes on a desktop's fullscreen requests. Calls should alternate: each
// call with true adds another connection, so two in a row would emit fullscreen_requested twice
// per request. One call with false removes them all.
void ConnectionsPage::route_fullscreen(RemoteDesktopContainer* desktop, bool to_page) {
    if (to_page) {
        connect(desktop, &RemoteDesktopContainer::fullscreen_requested, this, &ConnectionsPage::fullscreen_requested);
    } else {
        disconnect(desktop, &RemoteDesktopContainer::fullscreen_requested, this, nullptr);
    }
}

ConnectionsPage::~ConnectionsPage() {
    // Before any connection closes: a worker waiting on a question must not hold the close up.
    _host_keys->shut();
    // Monitors and split panels work on top of the connections, so they end before the loop closes
    // those of the tabs.
    _monitors->stop_all();
    _splits->close_all();
    for (const QString& tab_id : std::as_const(_tabs.order)) {
        if (AbstractConnection* connection = _tabs.sessions.value(tab_id).connection) {
            // Cuts the signals to the connector first, so that close() does not report an ended
            // session to a page that is being destroyed.
            connection->disconnect(_connector);
            connection->close();
            _pool.remove(tab_id);
        }
    }
    // Detached windows are top-level: nothing else would take them and their session widgets down.
    delete _detach;
    // end_session() tests this pointer; a late call would otherwise reach the deleted controller.
    _detach = nullptr;
}

// ---- opening

void ConnectionsPage::open_connection(std::int64_t host_id) {
    const std::optional<Host> host = load_host(host_id);
    if (!host) {
        connections_page_log.error("Host %d not found", static_cast<int>(host_id));
        return;
    }
    // value() gives null for an unknown protocol, which leads on to the placeholder.
    if (SessionOpener* opener = _openers.value(host->protocol)) {
        opener->open(*host);
        return;
    }
    connections_page_log.warning("Protocol %s is not yet supported", host->protocol);
    open_placeholder(*host);
}

// A host that is not found and a failed lookup both come out as nullopt, so callers need a single
// test. The exception ends here, after it is logged.
std::optional<Host> ConnectionsPage::load_host(std::int64_t host_id) const {
    try {
        return _host_manager.get_host(host_id);
    } catch (const std::exception& failure) {
        connections_page_log.exception(failure, "Cannot load host %lld", static_cast<long long>(host_id));
        return std::nullopt;
    }
}

// Opens a tab that only carries a message. Its session has a null connection, so closing it raises
// no question and the status bar stays hidden for it.
void ConnectionsPage::open_placeholder(const Host& host) {
    const QString tab_id = SessionFactory::new_tab_id();
    auto* terminal = _factory->terminal();
    _terminal_stack->addWidget(terminal);
    terminal->show_overlay(QStringLiteral("Protocol \"%1\" is not yet supported.").arg(host.protocol.toUpper()),
                           Colors::WARNING, false);
    // Recorded before the bar gets the tab, so that a selection raised by add_tab() would already
    // find the widget.
    _tabs.add(tab_id, terminal, nullptr, std::nullopt);
    _tab_bar->add_tab(tab_id, SessionFactory::tab_label(host), host.protocol.toUpper(), host.color_label);
    _terminal_stack->setCurrentWidget(terminal);
}

void ConnectionsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const std::optional<QString> active = _tab_bar->active_tab();
    if (!active) return;
    // Gives the keyboard back to the active session when the page is shown again, so typing works
    // without a click.
    if (QWidget* widget = _tabs.sessions.value(*active).widget) widget->setFocus();
}

void ConnectionsPage::on_tab_selected(const QString& tab_id) {
    if (QWidget* widget = _tabs.sessions.value(tab_id).widget) {
        _terminal_stack->setCurrentWidget(widget);
        // One broadcast button serves the whole bar, so its visibility and check mark are set anew
        // from the tab selected. A tab without a split container hides it.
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

// ---- host keys

void ConnectionsPage::reject_host_key_questions() {
    // The same call opens the destructor: a worker may be blocked on an open question.
    _host_keys->shut();
}

void ConnectionsPage::set_host_key_timeout(std::chrono::milliseconds timeout) {
    _host_keys->set_timeout(timeout);
}

QList<HostKeyDialog*> ConnectionsPage::host_key_dialogs() const {
    return _host_keys->dialogs();
}

// ---- closing

bool ConnectionsPage::confirm_close(const QString& tab_id, const QString& label, QWidget* parent) {
    // A copy, since the question below runs its own event loop, during which the entry in _tabs
    // may change or vanish.
    const TabSession session = _tabs.sessions.value(tab_id);
    // Without a config, or with the key unset, the question is asked. It is skipped for a session
    // that has no connection or is no longer connected, as nothing would be lost.
    const bool confirm = _config ? _config->get_bool("general.confirm_close_tab", true) : true;
    if (!confirm || !session.connection || !session.connection->is_connected()) return true;
    const CloseAnswer answer = _close_question(parent, label);
    if (answer.dont_ask_again && _config) {
        _config->set("general.confirm_close_tab", false);
        try {
            // A failed save is only logged: it must not stop the close, and the value set above
            // still holds in memory.
            _config->save();
        } catch (const std::exception& failure) {
            connections_page_log.exception(failure, "Cannot save the settings");
        }
    }
    return answer.yes;
}

// The order matters: the label is read and the session ended while the tab is still on the bar,
// and after_tab_left_bar() comes last because it reads the active tab and the tab count. A refused
// question leaves everything as it was.
void ConnectionsPage::on_tab_close(const QString& tab_id) {
    const std::optional<TabInfo> info = _tab_bar->tab_info(tab_id);
    if (!confirm_close(tab_id, info ? info->label : QStringLiteral("this host"), this)) return;
    end_session(tab_id);
    _tab_bar->remove_tab(tab_id);
    after_tab_left_bar();
}

// Also called by the detach controller, whose tab leaves the bar with its session still alive. The
// status bar follows the tab that is active now; with none left, the empty state takes the place
// of the last session's widget.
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

// Ends a session whether its tab is on the bar or in a window of its own. The caller removes the
// tab from the bar and asks any question beforehand.
void ConnectionsPage::end_session(const QString& tab_id) {
    // A tab ended by the page itself (for instance all its panels closed) takes its window along.
    if (_detach) _detach->close_window(tab_id);
    // The monitor stops while the connection it uses is still there, and the split panels'
    // connections go before the tab's own.
    stop_monitor(tab_id);
    _splits->close_sub_connections(tab_id);
    _connector->close(tab_id);
    // Both openers are told, so nothing here needs to know which of them opened the tab.
    _remote->forget(tab_id);
    _ssh->forget(tab_id);
}

void ConnectionsPage::on_disconnected(const QString& tab_id) {
    connections_page_log.info("Connection %s disconnected", tab_id);
    stop_monitor(tab_id);
    // While a tab reconnects, the end of its old connection is expected; a "Disconnected" overlay
    // would hide the new attempt.
    if (_tabs.reconnecting.contains(tab_id)) return;
    // The overlay's last argument is true only when a host id is kept for the tab, without which
    // reconnect_tab() gives up.
    if (_tabs.sessions.contains(tab_id))
        _connector->show_overlay(tab_id, QStringLiteral("Disconnected"), Colors::WARNING,
                                 _tabs.host_ids.contains(tab_id));
    _connector->close_history_row(tab_id);
    // Refreshes the bar for the active tab, which need not be the one that was disconnected.
    if (const std::optional<QString> active = _tab_bar->active_tab()) update_status_bar(*active);
}

// Starts a session again inside its existing tab. The first test drops repeated requests while one
// is running and requests for tabs already closed. The host is loaded afresh, so settings edited
// since the tab was opened take effect.
void ConnectionsPage::reconnect_tab(const QString& tab_id) {
    if (_tabs.reconnecting.contains(tab_id) || !_tabs.sessions.contains(tab_id)) return;
    if (!_tabs.host_ids.contains(tab_id)) {
        connections_page_log.warning("Reconnect requested for %s but no host_id cached", tab_id);
        return;
    }
    const std::int64_t host_id = _tabs.host_ids.value(tab_id);
    const std::optional<Host> host = load_host(host_id);
    if (!host) {
        connections_page_log.warning("Reconnect requested for %s but host %d not found", tab_id,
                                     static_cast<int>(host_id));
        // Ids of deleted hosts are never given again: the tab's server is gone from the vault.
        ToastManager::instance().show_toast(
            QStringLiteral("Cannot reconnect: the host of this tab was deleted from the vault."),
            QStringLiteral("warning"));
        return;
    }
    // A split tab leaves here, before the steps below that take down the session of a whole tab.
    if (SplitContainer* container = _tabs.split_container(tab_id)) {
        _ssh->reconnect_panel(tab_id, container, *host);
        return;
    }
    stop_monitor(tab_id);
    // Fetched before the teardown, because the opener is handed the same widget and so the tab
    // keeps its place.
    QWidget* session_widget = _tabs.sessions.value(tab_id).widget;
    _connector->take_down(tab_id, session_widget);
    if (SessionOpener* opener = _openers.value(host->protocol)) {
        opener->reconnect(tab_id, session_widget, *host);
    } else {
        // No opener serves the host's protocol any more: the tab stays ended.
        _tabs.reconnecting.remove(tab_id);
    }
}

// ---- monitoring

bool ConnectionsPage::has_monitor(const QString& tab_id) const {
    return _monitors->has(tab_id);
}

void ConnectionsPage::start_monitor(const QString& tab_id, AbstractConnection* connection) {
    // For anything but SSH the cast gives null, so start() has to accept null; a false result
    // means there is nothing to show.
    if (!_monitors->start(tab_id, qobject_cast<SSHConnection*>(connection))) return;
    if (_monitors->has_detached_bar(tab_id)) return;
    QWidget* widget = _tabs.sessions.value(tab_id).widget;
    // The page has one status bar. Refreshing it for a tab in the background would replace the
    // figures of the tab on view.
    if (widget && _terminal_stack->currentWidget() == widget) update_status_bar(tab_id);
}

void ConnectionsPage::stop_monitor(const QString& tab_id) {
    _monitors->stop(tab_id);
}

void ConnectionsPage::update_status_bar(const QString& tab_id) {
    // Cleared first: the tab's monitor then shows its last figures at once.
    _status_bar->clear();
    _monitors->show_on_page_bar(tab_id);
    const TabSession session = _tabs.sessions.value(tab_id);
    // isHidden() tells whether the tab bar itself was hidden. isVisible() would also be false
    // while the page is not on show, and the status bar would then be hidden wrongly.
    _status_bar->setVisible(session.connection && session.connection->protocol() == QStringLiteral("ssh") &&
                            !_tab_bar->isHidden());
}

void ConnectionsPage::on_monitoring_toggled(bool enabled) {
    // Only switching on needs work here: sessions that connected while monitoring was off have no
    // monitor yet.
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
    // Any value other than "vertical" becomes "horizontal", so the controller receives one of just
    // these two.
    _splits->show_picker(default_orientation == QStringLiteral("vertical") ? QStringLiteral("vertical")
                                                                           : QStringLiteral("horizontal"));
}

void ConnectionsPage::toggle_broadcast() {
    _splits->toggle_broadcast();
}

bool ConnectionsPage::has_remembered_rdp_credentials(const QString& tab_id) const {
    return _remote->remembers_credentials(tab_id);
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
    // value() returns an empty session for an unknown id, so the result is then null, as it is in
    // connection().
    return _tabs.sessions.value(tab_id).widget;
}

AbstractConnection* ConnectionsPage::connection(const QString& tab_id) const {
    return _tabs.sessions.value(tab_id).connection;
}

std::optional<std::int64_t> ConnectionsPage::history_record(const QString& tab_id) const {
    // A lookup by iterator keeps a missing row apart from a stored 0, which value() would blur.
    auto found = _tabs.history_rows.constFind(tab_id);
    if (found == _tabs.history_rows.constEnd()) return std::nullopt;
    return found.value();
}

void ConnectionsPage::close_current_tab() {
    // Takes the same path as the tab's close button, question included.
    if (const std::optional<QString> active = _tab_bar->active_tab()) on_tab_close(*active);
}

bool ConnectionsPage::reconnect_focused_session() {
    const std::optional<QString> active = _tab_bar->active_tab();
    // With no active tab the widget passed is null.
    return FocusedSession::reconnect(*this, active ? session_widget(*active) : nullptr);
}

void ConnectionsPage::next_tab() {
    const QStringList ids = _tab_bar->ordered_tab_ids();
    const std::optional<QString> active = _tab_bar->active_tab();
    // Without the contains() test, indexOf() could give -1 and the step would start from a tab
    // that is not on the bar.
    if (ids.size() < 2 || !active || !ids.contains(*active)) return;
    // Follows the order on the bar and wraps round: with three tabs, index 2 leads to (2 + 1) % 3
    // = 0.
    _tab_bar->select_tab(ids.at((ids.indexOf(*active) + 1) % ids.size()));
}

void ConnectionsPage::prev_tab() {
    const QStringList ids = _tab_bar->ordered_tab_ids();
    const std::optional<QString> active = _tab_bar->active_tab();
    if (ids.size() < 2 || !active || !ids.contains(*active)) return;
    // Adding the size keeps the left side from going negative: from index 0 of three, (0 + 3 - 1)
    // % 3 = 2, whereas -1 % 3 is -1 in C++ and no valid index.
    _tab_bar->select_tab(ids.at((ids.indexOf(*active) + ids.size() - 1) % ids.size()));
}

void ConnectionsPage::refresh_terminal_config() {
    // Without a config the terminals keep the settings they have.
    if (_config) _terminals->apply_config(*_config);
}

bool ConnectionsPage::send_to_active_terminal(const QString& script) {
    return _terminals->send_to_active(script);
}

QList<QPair<QString, QString>> ConnectionsPage::get_terminal_sessions() const {
    QList<QPair<QString, QString>> sessions = _terminals->sessions();
    // A detached tab has left the bar: its label is its window's.
    for (QPair<QString, QString>& session : sessions) {
        // The loop variable is a reference, so the label is replaced in the list that is returned.
        if (const DetachedTabWindow* window = detached_window(session.first)) session.second = window->label_text();
    }
    return sessions;
}

int ConnectionsPage::send_to_terminals(const QString& script, const QStringList& tab_ids) {
    return _terminals->send_to(script, tab_ids);
}

void ConnectionsPage::set_tab_bar_visible(bool visible) {
    // Must come before update_status_bar(), which reads the tab bar's hidden state and would
    // otherwise keep the status bar hidden.
    _tab_bar->setVisible(visible);
    if (!visible) {
        _status_bar->hide();
    } else if (const std::optional<QString> active = _tab_bar->active_tab()) {
        update_status_bar(*active);
    }
}

}  // namespace marivelt
