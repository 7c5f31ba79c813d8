/*
 * Takes a tab's connection through its life: opening, reconnecting, failing and closing. Opening
 * and reconnecting both record the connection in the shared tab registry and the pool, show a
 * progress text and start a coroutine that awaits the connect. Its result counts only while that
 * connection is still the tab's current one; success leads to the history row, at once or after a
 * later signal, and failure to an overlay on the tab. A reconnect needs the old connection taken
 * down first, which marks the tab as reconnecting until the new attempt ends.
 */
#include "ui/connections/sessions/tab_connector.h"

#include "base/constants.h"
#include "core/connections/connection_pool.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "protocols/base.h"
#include "ui/connections/sessions/host_key_questions.h"
#include "ui/connections/sessions/session_factory.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/tabs/tab_registry.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/remote_desktop/remote_desktop_container.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QStackedWidget>

#include <memory>

namespace marivelt {

namespace {

const Logger tab_connector_log("marivelt.ui.connections.connections_page");

// A progress text in the plain style of the view: a terminal or a remote desktop.
void show_progress(QWidget* view, const QString& text) {
    // A view of another type, such as a split container, fails both casts and gets no progress
    // text.
    if (auto* terminal = qobject_cast<TerminalWidget*>(view)) {
        terminal->show_overlay(text);
    } else if (auto* desktop = qobject_cast<RemoteDesktopContainer*>(view)) {
        desktop->show_overlay(text);
    }
}

QString address_of(const Host& host) {
    return host.address.value_or(QString());
}

}  // namespace

TabConnector::TabConnector(TabRegistry& tabs, ConnectionTabBar& tab_bar, QStackedWidget& stack, ConnectionPool& pool,
                           HostKeyQuestions& host_keys, HistoryManager* history, HostManager* hosts, QObject* parent)
    : QObject(parent),
      _tabs(tabs),
      _tab_bar(tab_bar),
      _stack(stack),
      _pool(pool),
      _host_keys(host_keys),
      _history(history),
      _hosts(hosts) {}

void TabConnector::open(const QString& tab_id, const Host& host, const QString& badge, int port, QWidget* view,
                        AbstractConnection* connection) {
    // A host without an id is registered under 0, in the tab registry and in the pool alike.
    const std::int64_t host_id = host.id.value_or(0);
    if (_stack.indexOf(view) < 0) _stack.addWidget(view);
    // The registration has to precede connect_tab(), because connect_async() drops the result of a
    // connection that the registry does not hold as the tab's current one.
    _tabs.add(tab_id, view, connection, host_id);
    _pool.add(tab_id, connection, static_cast<int>(host_id));

    _tab_bar.add_tab(tab_id, SessionFactory::tab_label(host), badge, host.color_label);
    _stack.setCurrentWidget(view);
    view->setFocus();
    show_progress(view, QStringLiteral("Connecting to %1:%2...").arg(address_of(host)).arg(port));
    connect_tab(tab_id, connection, host);
}

// Also works for a tab without a session: the steps after the block run regardless and find
// nothing to remove. The entry in the tab bar is not touched here.
void TabConnector::close(const QString& tab_id) {
    _host_keys.end(tab_id);
    if (_tabs.sessions.contains(tab_id)) {
        // Taken out of the registry before the connection closes, so an error reported during the
        // close finds no session in show_error() and is only logged.
        const TabSession session = _tabs.sessions.take(tab_id);
        _tabs.order.removeAll(tab_id);
        // The connection is null when the tab is closed between take_down() and reconnect();
        // retire() then returns at once and the view is still deleted below.
        retire(session.connection, session.widget);
        if (session.widget) {
            _stack.removeWidget(session.widget);
            session.widget->deleteLater();
        }
    }
    close_history_row(tab_id);
    _pool.remove(tab_id);
    _tabs.host_ids.remove(tab_id);
    _tabs.reconnecting.remove(tab_id);
}

void TabConnector::take_down(const QString& tab_id, QWidget* view) {
    // Marked first, so that show_error() stays quiet about errors the old connection raises while
    // it goes down.
    _tabs.reconnecting.insert(tab_id);
    close_history_row(tab_id);
    _host_keys.end(tab_id);
    TabSession& session = _tabs.sessions[tab_id];
    QPointer<AbstractConnection> old = session.connection;
    // Cleared before the old connection is retired, so an attempt still pending on it no longer
    // counts as the tab's current one. The guarded copy above keeps the connection reachable for
    // retire().
    session.connection = nullptr;
    retire(old, view);
    _pool.remove(tab_id);
}

// Expects take_down() to have run: the new connection overwrites the session's pointer without
// retiring what was there. The reconnecting mark stays set until connect_async() has a result.
void TabConnector::reconnect(const QString& tab_id, const Host& host, int port, QWidget* view,
                             AbstractConnection* connection) {
    _tabs.sessions[tab_id].connection = connection;
    _pool.add(tab_id, connection, static_cast<int>(host.id.value_or(0)));
    show_progress(view, QStringLiteral("Reconnecting to %1:%2...").arg(address_of(host)).arg(port));
    connect_tab(tab_id, connection, host);
}

void TabConnector::fail_reconnect(const QString& tab_id, const Host& host, const std::exception& failure) {
    tab_connector_log.exception(failure, "Cannot reconnect %s: its credentials cannot be loaded", tab_id);
    // No attempt follows that would clear the mark, and while it stood show_error() would keep
    // later errors off the tab.
    _tabs.reconnecting.remove(tab_id);
    show_overlay(tab_id, QStringLiteral("Connection to %1 failed: %2").arg(address_of(host), error_text(failure)),
                 Colors::DANGER, true);
}

void TabConnector::connect_tab(const QString& tab_id, AbstractConnection* connection, const Host& host) {
    start_task(connect_async(tab_id, connection, host));
}

// The parameters are copies because the coroutine outlives the call that started it; references
// would dangle after the first suspension. The guarded connection pointer turns null if the
// connection is deleted during the wait.
QCoro::Task<> TabConnector::connect_async(QString tab_id, QPointer<AbstractConnection> connection, Host host) {
    QPointer<TabConnector> self(this);
    const QString address = address_of(host);
    const std::optional<QString> failed = co_await connect_session(connection);
    // Tested before any member is used: the connector may have been destroyed while the connect
    // was awaited.
    if (!self) co_return;
    if (!_tabs.is_current(tab_id, connection)) {
        // The tab was closed or reconnected meanwhile: its old connection is already
        // closed, and nothing of this attempt may reach the tab.
        tab_connector_log.info("Connection %s: result of an abandoned attempt dropped", tab_id);
        // Retiring deletes the connection only later, so it may still exist here; it is closed
        // again in case the connect completed after the first close.
        if (connection) connection->close();
        co_return;
    }
    _tabs.reconnecting.remove(tab_id);
    if (!failed) {
        // A connect that returned without an error does not prove that the session is up, so the
        // history row may have to wait for the signal.
        if (connection->is_established()) {
            session_up(tab_id, host);
        } else {
            await_session(tab_id, connection, host);
        }
        co_return;
    }
    tab_connector_log.error("Connection %s to %s failed: %s", tab_id, address, *failed);
    // A failed connection is no live connection: the host must not show as connected.
    if (_pool.connection(tab_id) == connection.data()) _pool.remove(tab_id);
    // The failed connection stays in the tab's session until close() or take_down() retires it.
    // Reconnect is offered only if the tab is registered with a host.
    show_overlay(tab_id, QStringLiteral("Connection to %1 failed: %2").arg(address, *failed), Colors::DANGER,
                 _tabs.host_ids.contains(tab_id));
}

void TabConnector::await_session(const QString& tab_id, AbstractConnection* connection, const Host& host) {
    tab_connector_log.info("Connection %s started, its session not up yet", tab_id);
    // Whichever comes first decides; retiring the connection drops both.
    auto settled = std::make_shared<bool>(false);
    // Both handlers share one flag through the shared pointer, which outlives this call. If
    // established comes first, the flag is set and a later disconnected is ignored, so a session
    // that was up and then ended is not recorded as a failed connect.
    connect(connection, &AbstractConnection::established, this, [this, tab_id, connection, host, settled] {
        if (*settled || !_tabs.is_current(tab_id, connection)) return;
        *settled = true;
        session_up(tab_id, host);
    });
    connect(connection, &AbstractConnection::disconnected, this, [this, tab_id, connection, host, settled] {
        if (*settled || !_tabs.is_current(tab_id, connection)) return;
        *settled = true;
        tab_connector_log.info("Connection %s ended before its session was up", tab_id);
        if (!_history) return;
        // The exception is caught here because it must not leave a handler that Qt calls.
        try {
            _history->record_failed_connect(host.id, SessionFactory::tab_label(host), address_of(host), host.protocol);
        } catch (const std::exception& error) {
            tab_connector_log.exception(error, "Cannot record the failed connection of %s", tab_id);
        }
    });
}

void TabConnector::session_up(const QString& tab_id, const Host& host) {
    tab_connector_log.info("Connection %s established", tab_id);
    note_connect(_hosts, host);
    if (!_history) return;
    try {
        // If record_connect() throws, nothing is inserted, and close_history_row() later finds no
        // row to end.
        _tabs.history_rows.insert(tab_id, _history->record_connect(host.id, SessionFactory::tab_label(host),
                                                                   address_of(host), host.protocol));
    } catch (const std::exception& error) {
        tab_connector_log.exception(error, "Cannot record the connection of %s", tab_id);
    }
}

void note_connect(HostManager* hosts, const Host& host) {
    // A host without an id has no record to count on.
    if (!hosts || !host.id) return;
    try {
        hosts->note_connect(*host.id);
    } catch (const std::exception& failure) {
        tab_connector_log.exception(failure, "Cannot count the connect to host %lld", static_cast<long long>(*host.id));
    }
}

void TabConnector::show_overlay(const QString& tab_id, const QString& text, const QString& color, bool show_reconnect) {
    // An unknown tab yields an empty session whose null widget fails each cast, so nothing is
    // shown.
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

void TabConnector::show_error(const QString& tab_id, const QString& message) {
    tab_connector_log.error("Connection %s error: %s", tab_id, message);
    // During a reconnect the progress text stays in place; the error is still in the log.
    if (_tabs.reconnecting.contains(tab_id) || !_tabs.sessions.contains(tab_id)) return;
    show_overlay(tab_id, QStringLiteral("Error: %1").arg(message), Colors::DANGER, _tabs.host_ids.contains(tab_id));
}

void TabConnector::close_history_row(const QString& tab_id) {
    auto found = _tabs.history_rows.find(tab_id);
    if (found == _tabs.history_rows.end()) return;
    const std::int64_t row = found.value();
    // Removed before the write, so a row is ended at most once: when close() follows take_down(),
    // the second call finds nothing, even if the first write failed.
    _tabs.history_rows.erase(found);
    if (!_history) return;
    try {
        _history->record_disconnect(row);
    } catch (const std::exception& failure) {
        tab_connector_log.exception(failure, "Cannot record the end of connection %s", tab_id);
    }
}

void TabConnector::retire(AbstractConnection* connection, QWidget* view) {
    if (!connection) return;
    _host_keys.forget(connection);
    // The handlers are dropped before close(), so signals sent while closing no longer reach this
    // object.
    connection->disconnect(this);
    if (view) view->disconnect(connection);
    try {
        connection->close();
    } catch (const std::exception& failure) {
        tab_connector_log.exception(failure, "Error closing old connection");
    }
    // Reached even when close() throws. The deletion is deferred, so code of the connection still
    // on the call stack can finish.
    connection->deleteLater();
}

}  // namespace marivelt
