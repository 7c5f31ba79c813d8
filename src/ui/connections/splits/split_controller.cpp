/*
 * Turns a host choice or a dropped tab into an extra SSH panel, and keeps the tab's records in
 * step as panels come and go. A pick runs through on_host_picked, which builds a terminal and a
 * connection, wires them, wraps a plain terminal in a SplitContainer if needed, splits it and
 * starts connecting. The tab's own connection lives in its TabSession under the tab id, while
 * added panels are kept in _sub_connections and the pool under "tab id:panel id". The container's
 * signals drive the way back: an added panel is unregistered, a lost own connection is replaced by
 * the first panel left, and a last single panel becomes a plain terminal again.
 */
#include "ui/connections/splits/split_controller.h"

#include "base/constants.h"
#include "core/connections/connection_pool.h"
#include "core/records/host_manager.h"
#include "protocols/ssh/connection.h"
#include "ui/connections/sessions/session_factory.h"
#include "ui/connections/sessions/session_view_refresh.h"
#include "ui/connections/sessions/tab_connector.h"
#include "ui/connections/sessions/terminal_user_passwords.h"
#include "ui/connections/splits/drop_zone_overlay.h"
#include "ui/connections/splits/focus_keeper.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/splits/split_picker.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/tabs/tab_registry.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QDragEnterEvent>
#include <QLayout>
#include <QMimeData>
#include <QStackedWidget>
#include <QTimer>

namespace marivelt {

namespace {

// Messages from this class appear under the connections_page name, so a log filter has to use that
// one.
const Logger split_controller_log("marivelt.ui.connections.connections_page");

}  // namespace

// The collaborators are held but not owned, so they must outlive the controller. The overlay
// receives a function instead of a container because the container it must ask about changes with
// the active tab.
SplitController::SplitController(TabRegistry& tabs, ConnectionTabBar& tab_bar, QStackedWidget& stack,
                                 HostManager& host_manager, ConnectionPool& pool, SessionFactory& factory,
                                 TabConnector& connector, TerminalUserPasswords& user_passwords, TabEvents events,
                                 Page page, QObject* parent)
    : QObject(parent),
      _tabs(tabs),
      _tab_bar(&tab_bar),
      _terminal_stack(&stack),
      _host_manager(host_manager),
      _pool(pool),
      _factory(&factory),
      _connector(connector),
      _user_passwords(user_passwords),
      _events(std::move(events)),
      _page(std::move(page)) {
    _terminal_stack->setAcceptDrops(true);
    _terminal_stack->installEventFilter(this);
    _drop_overlay = new DropZoneOverlay(_terminal_stack, [this] { return current_container(); });
    connect(_drop_overlay, &DropZoneOverlay::drop_requested, this, &SplitController::on_drop);
}

SplitController::~SplitController() = default;

// Covers added panels; the tab's own connection is registered under the bare tab id and is not in
// this list.
QStringList SplitController::registry_ids(const QString& tab_id) const {
    QStringList ids;
    for (const SubConnection& entry : _sub_connections.value(tab_id)) ids.append(entry.registry_id);
    return ids;
}

void SplitController::close_all() {
    // keys() is a copy, which matters because close_sub_connections takes each entry out of the
    // map during the loop.
    for (const QString& tab_id : _sub_connections.keys()) close_sub_connections(tab_id);
}

// Every public way into a split starts without a drop position, so it goes next to
// the focused panel.
void SplitController::show_picker(const QString& orientation) {
    clear_pending_position();
    open_picker(orientation);
}

void SplitController::clear_pending_position() {
    _pending_insert_before = false;
    _pending_target_panel_id.clear();
}

// Null when no tab is active, and also when the tab shows a plain terminal; callers use this to
// tell a split tab from an unsplit one.
SplitContainer* SplitController::current_container() const {
    const std::optional<QString> active = _tab_bar->active_tab();
    if (!active) return nullptr;
    return qobject_cast<SplitContainer*>(_tabs.sessions.value(*active).widget.data());
}

// Each way out that opens nothing clears the pending drop position, so it cannot leak into a later
// split. When the picker does open, the position stays until a host is picked or the picker is
// dismissed.
void SplitController::open_picker(const QString& orientation) {
    const std::optional<QString> active = _tab_bar->active_tab();
    const TabSession session = active ? _tabs.sessions.value(*active) : TabSession{};
    // at_panel_limit stands last because it shows a toast: a tab that cannot split for another
    // reason gets no message about the limit.
    if (!active || !session.connection || session.connection->protocol() != QStringLiteral("ssh") ||
        !_tabs.host_ids.contains(*active) || at_panel_limit(*active)) {
        clear_pending_position();
        return;
    }
    std::vector<Host> hosts;
    std::vector<Group> groups;
    try {
        for (Host& host : _host_manager.list_hosts(1, std::nullopt, QString(), QStringLiteral("ssh"))) {
            // A pick is passed on by id, so a host without one is left out; the dereference for a
            // single host below relies on this.
            if (host.id) hosts.push_back(std::move(host));
        }
        groups = _host_manager.list_groups();
    } catch (const std::exception& failure) {
        split_controller_log.exception(failure, "Cannot list the SSH hosts for a split");
        clear_pending_position();
        return;
    }
    if (hosts.empty()) {
        clear_pending_position();
        ToastManager::instance().show_toast(QStringLiteral("No SSH hosts available in Vault."),
                                            QStringLiteral("warning"));
        return;
    }
    // With one host there is nothing to choose, so the split starts without a dialog.
    if (hosts.size() == 1) {
        on_host_picked(*hosts.front().id, orientation);
        return;
    }
    std::vector<SplitPickerHost> entries;
    for (const Host& host : hosts) entries.push_back(SplitPickerHost::of(host));
    // One dialog serves all later picks; its hosts, groups and orientation are set anew each time
    // before it is shown.
    if (!_picker) {
        _picker = new SplitPickerDialog(_terminal_stack->window());
        connect(_picker, &SplitPickerDialog::host_picked, this,
                [this](int host_id, const QString& word) { on_host_picked(host_id, word); });
        // A picker closed without a pick takes a pending drop position with it.
        connect(_picker, &SplitPickerDialog::dismissed, this, &SplitController::clear_pending_position);
    }
    // Reparenting keeps the pop-up flags, which a bare setParent would drop.
    if (_picker->parentWidget() != _terminal_stack->window())
        _picker->setParent(_terminal_stack->window(), _picker->windowFlags());
    _picker->set_hosts(entries, split_picker_groups(groups));
    _picker->set_orientation(orientation);
    _picker->show_picker();
}

// Not a silent test: when it returns true the user has been told. A tab with three panels may
// still split, one with four may not, and a plain terminal is below the limit.
bool SplitController::at_panel_limit(const QString& tab_id) const {
    const auto* container = qobject_cast<SplitContainer*>(_tabs.sessions.value(tab_id).widget.data());
    if (!container || container->panels().size() < SplitContainer::MAX_PANELS) return false;
    ToastManager::instance().show_toast(
        QStringLiteral("A tab holds at most %1 panels: close one to split again.").arg(SplitContainer::MAX_PANELS),
        QStringLiteral("warning"));
    return true;
}

// Returns true once the panel exists and its connection attempt has started, not once it is
// connected. The tab is checked again here, because it may have changed or filled up while the
// picker was open.
bool SplitController::on_host_picked(std::int64_t host_id, const QString& orientation_word) {
    // The pending position serves this split only, whatever becomes of it.
    const bool insert_before = _pending_insert_before;
    const QString target_panel_id = _pending_target_panel_id;
    clear_pending_position();

    // The word describes the dividing line and not Qt's axis: "vertical" means a vertical line,
    // hence panels side by side, which is Qt::Horizontal. Any other word stacks them.
    const Qt::Orientation orientation = orientation_word == QStringLiteral("vertical") ? Qt::Horizontal : Qt::Vertical;
    std::optional<Host> picked;
    try {
        picked = _host_manager.get_host(host_id);
    } catch (const std::exception& failure) {
        split_controller_log.exception(failure, "Cannot load host %lld", static_cast<long long>(host_id));
    }
    if (!picked) return false;
    const std::optional<QString> active = _tab_bar->active_tab();
    if (!active) return false;
    const QString tab_id = *active;
    const TabSession session = _tabs.sessions.value(tab_id);
    if (!session.widget || !session.connection || session.connection->protocol() != QStringLiteral("ssh") ||
        !_tabs.host_ids.contains(tab_id) || at_panel_limit(tab_id))
        return false;

    // Names the existing terminal's panel if the tab has to be wrapped: the host's label if it can
    // be loaded, else the label on the tab, else a fixed text.
    QString base_label;
    try {
        if (const std::optional<Host> tab_host = _host_manager.get_host(_tabs.host_ids.value(tab_id)))
            base_label = SessionFactory::tab_label(*tab_host);
    } catch (const std::exception& failure) {
        split_controller_log.exception(failure, "Cannot load the host of tab %s", tab_id);
    }
    if (base_label.isEmpty()) {
        const std::optional<TabInfo> info = _tab_bar->tab_info(tab_id);
        base_label = info ? info->label : QStringLiteral("SSH Session");
    }

    // The panel that has the focus keeps it: the new panel does not take it, and wrapping or
    // nesting the terminal must not hand it to the next widget in the chain.
    const FocusKeeper keep_focus(session.widget);

    // Credentials first: a key that cannot be loaded leaves nothing behind.
    SessionFactory::SshCredentials credentials;
    try {
        credentials = _factory->ssh_credentials(*picked);
    } catch (const std::exception& failure) {
        split_controller_log.exception(failure, "Cannot split %s: the credentials of %s cannot be loaded", tab_id,
                                       SessionFactory::tab_label(*picked));
        ToastManager::instance().show_toast(error_text(failure), QStringLiteral("error"), 8000);
        return false;
    }
    // The terminal has no owner until split() accepts it, so the failure paths below must delete
    // it themselves. Its size stays frozen until refresh_layout, so passing layout steps are not
    // taken for real sizes.
    auto* terminal = _factory->terminal();
    terminal->freeze_resize(true);
    // The connection's id ends in a fresh tab id because the panel, and with it the panel id, does
    // not exist yet. The registry id below is therefore a different string.
    SSHConnection* connection =
        _factory->ssh(tab_id + QLatin1Char(':') + SessionFactory::new_tab_id(), *picked, credentials, this);
    // Must come before split(): during a broadcast split() adds the relay link, and the terminal's
    // link to its own connection has to be older so that it is served first.
    wire_panel(tab_id, connection, terminal, *picked);

    auto* container = qobject_cast<SplitContainer*>(session.widget.data());
    if (container) {
        freeze_terminals(container, true);
    } else {
        auto* plain = qobject_cast<TerminalWidget*>(session.widget.data());
        if (!plain) {
            delete terminal;
            _connector.retire(connection, nullptr);
            return false;
        }
        container = wrap(tab_id, plain, base_label);
    }
    _tab_bar->set_broadcast_button_visible(true);
    // split() places the panel next to the focused one, so the drop target is focused first. If
    // that panel has closed meanwhile, the call does nothing and the panel goes next to the
    // current one.
    if (!target_panel_id.isEmpty()) container->set_active_panel(target_panel_id);

    SplitPanel* panel = container->split(orientation, terminal, connection, picked->id,
                                         SessionFactory::tab_label(*picked), insert_before);
    if (!panel) {
        freeze_terminals(container, false);
        // Nothing of the refused panel may stay: its terminal and its connection go.
        delete terminal;
        _connector.retire(connection, nullptr);
        return false;
    }
    QPointer<SplitContainer> guard(container);
    QPointer<SplitPanel> added(panel);
    // The timers fire after control has returned to the event loop, when pending layout work has
    // had its turn; the second pass catches sizes that settle later. Tab or panel may be closed by
    // then, hence the guards.
    for (int delay : {120, 320}) {
        QTimer::singleShot(delay, this, [this, guard, added] {
            if (guard) refresh_layout(guard, added);
        });
    }
    const QString registry_id = tab_id + QLatin1Char(':') + panel->panel_id();
    connect(terminal, &TerminalWidget::reconnect_requested, this,
            [this, tab_id, added] { reconnect_panel(tab_id, added); });
    // Both records are made before the attempt starts, as connect_panel_async looks up this id
    // when it fails.
    _pool.add(registry_id, connection, static_cast<int>(picked->id.value_or(0)));
    _sub_connections[tab_id].append(SubConnection{registry_id, connection});
    // Shown before the attempt starts, so the connected handler in wire_panel has an overlay to
    // clear and this text cannot cover a session that is already up.
    terminal->show_overlay(QStringLiteral("Connecting to %1:%2...")
                               .arg(picked->address.value_or(QString()))
                               .arg(picked->ssh_port.value_or(22)));
    start_task(connect_panel_async(connection, registry_id, *picked));
    return true;
}

// Links a terminal and a connection in both directions. Reconnecting passes false for
// wire_terminal, since the terminal outlives its connection and was given its password handling
// the first time.
void SplitController::wire_panel(const QString& tab_id, SSHConnection* connection, TerminalWidget* terminal,
                                 const Host& host, bool wire_terminal) {
    const QString address = host.address.value_or(QString());
    QPointer<TerminalWidget> view(terminal);
    connect(connection, &AbstractConnection::data_received, terminal, &TerminalWidget::feed);
    // A screen behind the output holds the server back, so a key's echo does not wait behind a flood.
    connect(terminal, &TerminalWidget::output_behind_changed, connection, &AbstractConnection::hold_output);
    // The signal reports changes only, so the present state is handed over once by hand; the same
    // holds for the size at the end of the wiring.
    connection->hold_output(terminal->output_behind());
    // A panel's connection may become its tab's own (when the first panel is closed);
    // from then on the tab's handlers serve it.
    connect(connection, &AbstractConnection::connected, this, [this, tab_id, connection, view, address] {
        if (view) view->clear_overlay();
        if (_tabs.is_current(tab_id, connection)) _events.connected(tab_id, connection);
    });
    // Whose end this is gets decided when the signal arrives, not when it is wired. The tab's
    // handler takes over if the connection is the tab's own by then; otherwise just this panel
    // shows the notice, with its reconnect option.
    connect(connection, &AbstractConnection::disconnected, this, [this, tab_id, connection, view] {
        if (_tabs.is_current(tab_id, connection)) {
            _events.disconnected(tab_id);
            return;
        }
        if (view) view->show_overlay(QStringLiteral("Disconnected"), Colors::WARNING, true);
    });
    connect(connection, &AbstractConnection::error, this, [this, tab_id, connection, view](const QString& message) {
        if (_tabs.is_current(tab_id, connection)) {
            _connector.show_error(tab_id, message);
            return;
        }
        if (view) view->show_overlay(QStringLiteral("Error: %1").arg(message), Colors::DANGER, true);
    });
    connect(terminal, &TerminalWidget::input_ready, connection, &AbstractConnection::send);
    connect(terminal, &TerminalWidget::size_changed, connection, &AbstractConnection::resize);
    connection->resize(terminal->columns(), terminal->rows());
    if (!wire_terminal) return;
    _user_passwords.wire(terminal, host.id.value_or(0));
}

// Replaces a panel's connection while the panel and its terminal stay. Host and credentials are
// loaded before anything is taken down, so a failure there leaves the registrations as they were
// and shows the reason in the panel.
void SplitController::reconnect_panel(const QString& tab_id, SplitPanel* panel) {
    TerminalWidget* terminal = panel ? panel->terminal() : nullptr;
    AbstractConnection* old = panel ? panel->connection() : nullptr;
    // The tab's own connection is rebuilt by the tab's Reconnect.
    if (!terminal || !panel->host_id() || _tabs.is_current(tab_id, old)) return;
    const QString registry_id = tab_id + QLatin1Char(':') + panel->panel_id();
    std::optional<Host> host;
    SessionFactory::SshCredentials credentials;
    try {
        host = _host_manager.get_host(*panel->host_id());
        if (host) credentials = _factory->ssh_credentials(*host);
    } catch (const std::exception& failure) {
        split_controller_log.exception(failure, "Cannot reconnect split panel %s", registry_id);
        terminal->show_overlay(QStringLiteral("Connection to %1 failed: %2")
                                   .arg(host ? host->address.value_or(QString()) : QString(), error_text(failure)),
                               Colors::DANGER, true);
        return;
    }
    if (!host) return;  // the host was deleted: its panel keeps the end it shows
    // The new connection will use the same registry id, so the old entries go first; otherwise the
    // list would hold two for one panel.
    _pool.remove(registry_id);
    if (auto found = _sub_connections.find(tab_id); found != _sub_connections.end())
        found->removeIf([&](const SubConnection& entry) { return entry.registry_id == registry_id; });
    // Its handlers here go with it: a late end of the old connection must not reach the new one's view.
    if (old) old->disconnect(this);
    _connector.retire(old, terminal);

    SSHConnection* connection =
        _factory->ssh(tab_id + QLatin1Char(':') + SessionFactory::new_tab_id(), *host, credentials, this);
    // Wired before the panel is given the connection, and registered before the attempt starts, in
    // the same order as for a new panel.
    wire_panel(tab_id, connection, terminal, *host, false);
    panel->replace_connection(connection);
    _pool.add(registry_id, connection, static_cast<int>(host->id.value_or(0)));
    _sub_connections[tab_id].append(SubConnection{registry_id, connection});
    terminal->show_overlay(QStringLiteral("Reconnecting to %1:%2...")
                               .arg(host->address.value_or(QString()))
                               .arg(host->ssh_port.value_or(22)));
    start_task(connect_panel_async(connection, registry_id, *host));
}

// Puts a container in the place of the tab's plain terminal and makes that terminal its first
// panel, with the tab's connection and host. Afterwards the session's widget is the container, so
// a copy of the session taken earlier still names the terminal.
SplitContainer* SplitController::wrap(const QString& tab_id, TerminalWidget* terminal, const QString& label) {
    TabSession& session = _tabs.sessions[tab_id];
    terminal->freeze_resize(true);
    // Read before the removal, because the stack then picks another current page by itself.
    const bool was_current = _terminal_stack->currentWidget() == terminal;
    _terminal_stack->removeWidget(terminal);
    auto* container = new SplitContainer(terminal, session.connection, _tabs.host_ids.value(tab_id), label);
    connect(container, &SplitContainer::all_panels_closed, this, [this, tab_id] { _page.close_tab(tab_id); });
    connect(container, &SplitContainer::panel_removed, this,
            [this, tab_id](const QString& panel_id) { on_panel_removed(tab_id, panel_id); });
    connect(container, &SplitContainer::single_panel_remaining, this,
            [this, tab_id](SplitPanel* panel) { unwrap(tab_id, panel); });
    QPointer<SplitContainer> guard(container);
    connect(container, &SplitContainer::broadcast_toggled, this,
            [this, guard](bool enabled) { on_broadcast_state_changed(guard, enabled); });
    // The container is made without a parent; adding it here gives it to the stack.
    _terminal_stack->addWidget(container);
    if (was_current) _terminal_stack->setCurrentWidget(container);
    session.widget = container;
    // A widget that is given a new parent is hidden by Qt until it is shown again.
    terminal->show();
    return container;
}

// Lifts the freeze, measures each terminal and tells its connection the result, so the remote side
// wraps lines at the new width. If the added panel has closed meanwhile, added is null and no
// panel is exempt from the redraw request.
void SplitController::refresh_layout(SplitContainer* container, const SplitPanel* added) {
    for (SplitPanel* panel : container->panels()) {
        TerminalWidget* terminal = panel->terminal();
        if (!terminal) continue;
        terminal->show();
        terminal->freeze_resize(false);
        terminal->recompute_size();
        terminal->repaint();
        AbstractConnection* connection = panel->connection();
        if (!connection) continue;
        connection->resize(terminal->columns(), terminal->rows());
        // A redraw request reaching a shell that is still starting would clear the screen after
        // its first output: the added panel's view is blank only because nothing came yet.
        if (panel != added && terminal_view_is_blank(terminal)) {
            try {
                // Form feed is what Ctrl+L sends, which shells commonly answer by clearing the
                // screen and drawing the prompt again.
                connection->send(QByteArray(1, '\x0c'));
            } catch (const std::exception&) {
                split_controller_log.debug("Redraw send failed for split panel %s", panel->panel_id());
            }
        }
    }
}

// The arguments are taken by value because the coroutine is suspended while connecting, and
// references could dangle by the time it resumes.
QCoro::Task<> SplitController::connect_panel_async(QPointer<AbstractConnection> connection, QString registry_id,
                                                   Host host) {
    QPointer<SplitController> self(this);
    const QString address = host.address.value_or(QString());
    const std::optional<QString> failed = co_await connect_session(connection);
    const bool established = !failed;
    const QString failure = failed.value_or(QString());
    // The controller may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self) co_return;
    if (established) {
        split_controller_log.info("Split panel connected to %s", address);
        note_connect(&_host_manager, host);
        co_return;
    }
    split_controller_log.error("Split panel connection to %s failed: %s", address, failure);
    // A failed connection is no live connection of its host.
    if (connection && _pool.connection(registry_id) == connection.data()) _pool.remove(registry_id);
}

void SplitController::close_sub_connections(const QString& tab_id) {
    // take() empties the tab's entry before any connection is retired, so a handler that runs
    // meanwhile finds nothing left to close. The tab's own connection is not part of this.
    const QList<SubConnection> entries = _sub_connections.take(tab_id);
    for (const SubConnection& entry : entries) {
        _pool.remove(entry.registry_id);
        _connector.retire(entry.connection, nullptr);
    }
}

// Runs when the panel is already out of the container's list. Say a tab holds its own panel A and
// an added panel B: closing B finds its entry and retires it, while closing A finds none and leads
// to promote_panel. An added panel whose connection failed still has its entry here, though the
// pool has dropped it.
void SplitController::on_panel_removed(const QString& tab_id, const QString& panel_id) {
    const QString registry_id = tab_id + QLatin1Char(':') + panel_id;
    auto found = _sub_connections.find(tab_id);
    if (found != _sub_connections.end()) {
        QList<SubConnection>& entries = found.value();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries.at(i).registry_id != registry_id) continue;
            // Copied out first, because removing the entry destroys the pointer it holds.
            const QPointer<AbstractConnection> connection = entries.at(i).connection;
            entries.removeAt(i);
            if (entries.isEmpty()) _sub_connections.erase(found);
            _pool.remove(registry_id);
            _connector.retire(connection, nullptr);
            return;
        }
    }
    // Not an added panel: the one that held the tab's own connection went.
    auto* container = qobject_cast<SplitContainer*>(_tabs.sessions.value(tab_id).widget.data());
    // Promotion happens only if no remaining panel holds the tab's connection, so a panel without
    // an entry cannot displace a live one.
    if (container && !_tabs.panel_holding(tab_id, _tabs.sessions.value(tab_id).connection))
        promote_panel(tab_id, container);
}

// The panel that held the tab's own connection was closed: the first panel left takes
// its place, so the tab's host, label, registry entry and handlers follow the live
// session instead of the closed one.
void SplitController::promote_panel(const QString& tab_id, SplitContainer* container) {
    // The old connection's monitor, history row and pool entry are wound up first, while the tab
    // id still stands for it; the heir then moves in under the same id.
    TabSession& session = _tabs.sessions[tab_id];
    const QPointer<AbstractConnection> old = session.connection;
    _events.stop_monitor(tab_id);
    _connector.close_history_row(tab_id);
    _tabs.reconnecting.remove(tab_id);
    if (_pool.connection(tab_id) == old.data()) _pool.remove(tab_id);
    // Cleared before retiring, so the session does not point to a connection that is being shut
    // down.
    session.connection = nullptr;
    _connector.retire(old, nullptr);

    const QList<SplitPanel*> panels = container->panels();
    // Empty when the last panel was closed: the container then emits all_panels_closed, which
    // closes the tab.
    if (panels.isEmpty()) return;
    SplitPanel* heir = panels.first();
    AbstractConnection* connection = heir->connection();
    const QString registry_id = tab_id + QLatin1Char(':') + heir->panel_id();
    // Registered under the tab id exactly when it was registered as a panel (connecting
    // or up; a failed one had already left the registry).
    const bool registered = connection && _pool.connection(registry_id) == connection;
    _pool.remove(registry_id);
    auto found = _sub_connections.find(tab_id);
    if (found != _sub_connections.end()) {
        found->removeIf([&](const SubConnection& entry) { return entry.registry_id == registry_id; });
        if (found->isEmpty()) _sub_connections.erase(found);
    }
    session.connection = connection;
    if (heir->host_id()) {
        _tabs.host_ids.insert(tab_id, *heir->host_id());
    } else {
        _tabs.host_ids.remove(tab_id);
    }
    _tab_bar->set_tab_label(tab_id, heir->host_label());
    // The tab is the heir's host's now, in its colour too.
    std::optional<QString> color;
    if (heir->host_id()) {
        try {
            if (const std::optional<Host> host = _host_manager.get_host(*heir->host_id())) color = host->color_label;
        } catch (const std::exception& failure) {
            split_controller_log.exception(failure, "Cannot load the host of tab %s", tab_id);
        }
    }
    // If the host is unknown or cannot be loaded, the empty value goes in, so the closed session's
    // colour does not linger.
    _tab_bar->set_tab_color(tab_id, color);
    if (connection) {
        if (registered) {
            std::optional<int> pool_host;
            if (heir->host_id()) pool_host = static_cast<int>(*heir->host_id());
            _pool.add(tab_id, connection, pool_host);
        }
        // An heir that is already up will not signal connected again, so the tab's handler is
        // called here. One still connecting reaches it through wire_panel, because the session now
        // points to it.
        if (auto* ssh = qobject_cast<SSHConnection*>(connection); ssh && ssh->is_connected())
            _events.connected(tab_id, ssh);
    }
    // The link made when the panel was added leads to reconnect_panel, which declines the tab's
    // own connection. From now on a reconnect request has to go to the tab.
    if (TerminalWidget* terminal = heir->terminal())
        connect(terminal, &TerminalWidget::reconnect_requested, this, [this, tab_id] { _events.reconnect(tab_id); });
    if (_tab_bar->active_tab() == tab_id) _page.update_status_bar(tab_id);
}

// Undoes wrap when one panel is left. The terminal is taken out of its panel first, since the
// container and what it still holds are deleted afterwards.
void SplitController::unwrap(const QString& tab_id, SplitPanel* panel) {
    auto* container = qobject_cast<SplitContainer*>(_tabs.sessions.value(tab_id).widget.data());
    if (!panel || !container) return;
    TabSession& session = _tabs.sessions[tab_id];
    AbstractConnection* connection = panel->connection();
    TerminalWidget* terminal = panel->take_terminal();
    if (!terminal) return;
    terminal->freeze_resize(true);
    if (_terminal_stack->indexOf(container) >= 0) {
        // As in wrap, the current page is noted before the removal changes it, so a background tab
        // does not jump to the front.
        const bool was_current = _terminal_stack->currentWidget() == container;
        _terminal_stack->removeWidget(container);
        _terminal_stack->addWidget(terminal);
        if (was_current) _terminal_stack->setCurrentWidget(terminal);
    } else if (QWidget* holder = container->parentWidget(); holder && holder->layout()) {
        // A detached tab: the terminal takes the container's place in its window.
        holder->layout()->replaceWidget(container, terminal);
        container->hide();
    }
    // This runs inside a signal of the container itself, so it must live until that call has
    // unwound.
    container->deleteLater();
    terminal->show();
    session.widget = terminal;
    // The session keeps the connection it had if the panel has none.
    if (connection) session.connection = connection;
    // The broadcast button is shared by all tabs, so a background tab being unwrapped leaves the
    // button and the keyboard focus alone.
    if (_tab_bar->active_tab() == tab_id) {
        _tab_bar->set_broadcast_button_visible(false);
        _tab_bar->set_broadcast_button_checked(false);
        terminal->setFocus();
    }
    QPointer<TerminalWidget> view(terminal);
    QPointer<AbstractConnection> link(session.connection);
    // The terminal stays frozen until its new place has been laid out; it is then measured once
    // and the size sent on.
    QTimer::singleShot(150, this, [this, view, link] {
        if (view) refresh_unwrapped(view, link);
    });
}

void SplitController::refresh_unwrapped(TerminalWidget* terminal, AbstractConnection* connection) {
    terminal->freeze_resize(false);
    terminal->recompute_size();
    terminal->repaint();
    if (connection) connection->resize(terminal->columns(), terminal->rows());
}

// Flips the active tab's mode and sets the button to match. An unsplit tab has no other panel to
// send to, so a hint is shown instead, provided the tab has a session.
void SplitController::toggle_broadcast() {
    const std::optional<QString> active = _tab_bar->active_tab();
    if (!active) return;
    if (SplitContainer* container = current_container()) {
        const bool enabled = !container->broadcast_mode();
        container->set_broadcast(enabled);
        _tab_bar->set_broadcast_button_checked(enabled);
        return;
    }
    if (_tabs.sessions.contains(*active))
        ToastManager::instance().show_toast(QStringLiteral("Split the terminal first to use Broadcast Mode."),
                                            QStringLiteral("info"));
}

// The button is the source here, so its state is passed on as given and not flipped; a tab without
// a container ignores it.
void SplitController::on_broadcast_button_toggled(bool checked) {
    SplitContainer* container = current_container();
    if (!container) return;
    container->set_broadcast(checked);
    _tab_bar->set_broadcast_button_active(checked);
}

void SplitController::on_broadcast_state_changed(SplitContainer* container, bool enabled) {
    // A background tab's broadcast may end as its panels close, which must not change the button
    // for the visible tab. The null test matters too: a vanished container would otherwise equal
    // the null of an unsplit tab.
    if (container && container == current_container()) _tab_bar->set_broadcast_button_checked(enabled);
}

// Watches the stack for tab drags. Returning true for an accepted one keeps the stack from
// handling it, and the overlay then reports the drop; other events go on as usual.
bool SplitController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _terminal_stack) {
        if (event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            const std::optional<QString> active = _tab_bar->active_tab();
            const AbstractConnection* connection = active ? _tabs.sessions.value(*active).connection.data() : nullptr;
            const QString mime_type = QString::fromLatin1(ConnectionTabBar::TAB_MIME_TYPE);
            if (drag->mimeData()->hasFormat(mime_type) && connection &&
                connection->protocol() == QStringLiteral("ssh") &&
                drop_can_split(QString::fromUtf8(drag->mimeData()->data(mime_type)))) {
                _drop_overlay->setGeometry(_terminal_stack->rect());
                _drop_overlay->show();
                _drop_overlay->raise();
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Resize) {
            // The overlay is placed by hand, so it has to follow the stack's size during a drag.
            _drop_overlay->setGeometry(_terminal_stack->rect());
        }
    }
    return QObject::eventFilter(watched, event);
}

// Translates the zone into a direction and a side: "left" gives "vertical" with the new panel
// before the target, "bottom" gives "horizontal" with it after. A tab with a host splits at once,
// one without opens the picker.
void SplitController::on_drop(const QString& zone, const QString& dropped_tab_id, const QString& panel_id) {
    const bool side_by_side = zone == QStringLiteral("left") || zone == QStringLiteral("right");
    const QString word = side_by_side ? QStringLiteral("vertical") : QStringLiteral("horizontal");
    const bool before = zone == QStringLiteral("left") || zone == QStringLiteral("top");
    if (!drop_can_split(dropped_tab_id)) return;
    if (const std::optional<std::int64_t> host_id = _tabs.host_id(dropped_tab_id)) {
        _pending_insert_before = before;
        _pending_target_panel_id = panel_id;
        const bool added = on_host_picked(*host_id, word);
        // The dropped tab is closed only after its host has a panel here, so a failed split loses
        // nothing. A tab dropped on itself stays open and gains a second session to the same host.
        if (added && _tab_bar->active_tab() != dropped_tab_id) _page.close_tab(dropped_tab_id);
        return;
    }
    _pending_insert_before = before;
    _pending_target_panel_id = panel_id;
    // Calls open_picker directly because show_picker would wipe the position just stored.
    open_picker(word);
}

// Only a terminal session's host opens in a panel, and a placeholder tab opens the picker;
// a remote-desktop tab has nothing to split with, so it is refused before any overlay shows.
bool SplitController::drop_can_split(const QString& dropped_tab_id) const {
    if (!_tabs.host_id(dropped_tab_id)) return true;
    const AbstractConnection* dropped = _tabs.sessions.value(dropped_tab_id).connection;
    return dropped && dropped->protocol() == QStringLiteral("ssh");
}

}  // namespace marivelt
