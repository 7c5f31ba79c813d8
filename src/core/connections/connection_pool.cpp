/*
 * Tracks connections by id, counts them per host and signals when either changes. add registers a
 * connection and subscribes to it; a queued disconnected signal leads through on_disconnected to
 * remove, which undoes what add did. The containers must change together: _connections and _order
 * hold the same ids, while _host_of_id covers only ids counted for a host. close_all empties them
 * all at once instead of calling remove for each id.
 */
#include "core/connections/connection_pool.h"

#include "utils/logger.h"

namespace marivelt {

namespace {
const Logger connection_pool_log("marivelt.core.connection_pool");

std::string host_text(std::optional<int> host_id) {
    return host_id ? std::to_string(*host_id) : std::string("None");
}
}  // namespace

ConnectionPool::ConnectionPool(QObject* parent) : QObject(parent) {}

void ConnectionPool::add(const QString& conn_id, AbstractConnection* connection, std::optional<int> host_id) {
    // Without this the id would stand twice in _order, which count() is taken from, and the old
    // subscriptions would stay.
    if (_connections.contains(conn_id)) remove(conn_id);  // callers remove first; keep the maps consistent anyway
    _connections.insert(conn_id, connection);
    _order.append(conn_id);
    if (host_id) {
        _host_of_id.insert(conn_id, *host_id);
        const int before = _live_count.value(*host_id, 0);
        _live_count.insert(*host_id, before + 1);
        // Only the step from zero to one is reported: three sessions on one host count 1, 2, 3 and
        // send "connected" once.
        if (before == 0) Q_EMIT host_status_changed(*host_id, QStringLiteral("connected"));
    }
    if (connection) {
        // Queued: a connection may report the end from its own thread, and the removal
        // must run here, after whatever the caller is doing now.
        QList<QMetaObject::Connection>& subscriptions = _subscriptions[conn_id];
        subscriptions.append(QObject::connect(
            connection, &AbstractConnection::disconnected, this,
            [this, conn_id, connection] { on_disconnected(conn_id, connection); }, Qt::QueuedConnection));
        if (host_id) {
            subscriptions.append(QObject::connect(
                connection, &AbstractConnection::connected, this, [this, conn_id, connection, host = *host_id] {
                    // The first test ignores a connection whose id has since gone to another, the
                    // second one whose host was dropped by forget_host.
                    if (_connections.value(conn_id) == connection && _host_of_id.contains(conn_id))
                        Q_EMIT host_session_up(host);
                }));
        }
    }
    Q_EMIT connection_count_changed(count());
    connection_pool_log.info("Connection added: %s (host=%s, total: %d)", conn_id, host_text(host_id), count());
}

void ConnectionPool::forget_host(int host_id) {
    for (auto entry = _host_of_id.begin(); entry != _host_of_id.end();) {
        // erase returns the following entry, so the loop must not advance again after it. With the
        // mapping gone, a later remove finds no host and reports no status.
        entry = entry.value() == host_id ? _host_of_id.erase(entry) : std::next(entry);
    }
    _live_count.remove(host_id);
}

void ConnectionPool::on_disconnected(const QString& conn_id, AbstractConnection* connection) {
    auto found = _connections.constFind(conn_id);
    // The signal was queued, so by now the id may be gone or belong to a newer connection, which
    // must stay registered.
    if (found == _connections.constEnd() || found->data() != connection) return;
    remove(conn_id);
}

void ConnectionPool::remove(const QString& conn_id) {
    const bool registered = _connections.contains(conn_id);
    // The containers are updated before a signal goes out, so a slot that queries the pool sees
    // the state after the removal.
    _connections.remove(conn_id);
    _order.removeAll(conn_id);
    for (const QMetaObject::Connection& subscription : _subscriptions.take(conn_id)) QObject::disconnect(subscription);
    std::optional<int> host_id;
    if (auto found = _host_of_id.constFind(conn_id); found != _host_of_id.constEnd()) {
        host_id = *found;
        _host_of_id.erase(found);
        // Going from 3 to 2 only stores the new count; going from 1 to 0 drops the entry and
        // reports the host. Entries therefore exist only for hosts with a session, which
        // connected_host_ids relies on.
        const int remaining = _live_count.value(*host_id, 1) - 1;
        if (remaining <= 0) {
            _live_count.remove(*host_id);
            Q_EMIT host_status_changed(*host_id, QStringLiteral("disconnected"));
        } else {
            _live_count.insert(*host_id, remaining);
        }
    }
    if (registered) {
        Q_EMIT connection_count_changed(count());
        connection_pool_log.info("Connection removed: %s (host=%s, total: %d)", conn_id, host_text(host_id), count());
    }
}

QSet<int> ConnectionPool::connected_host_ids() const {
    QSet<int> ids;
    for (auto it = _live_count.constBegin(); it != _live_count.constEnd(); ++it) ids.insert(it.key());
    return ids;
}

bool ConnectionPool::any_shares_local_clipboard() const {
    for (const QPointer<AbstractConnection>& connection : _connections) {
        // The QPointer turns null if a connection is destroyed while still registered, hence the
        // test before the call.
        if (connection && connection->shares_local_clipboard()) return true;
    }
    return false;
}

AbstractConnection* ConnectionPool::connection(const QString& conn_id) const {
    return _connections.value(conn_id);
}

void ConnectionPool::close_all() {
    // A copy, because slots that run during close may add or remove ids and change _order under
    // the loop.
    const QStringList ids = _order;
    for (const QString& id : ids) {
        if (AbstractConnection* connection = _connections.value(id)) connection->close();
    }
    // A disconnected signal already queued by close may still arrive after this; on_disconnected
    // then finds no such id and returns.
    for (const auto& subscriptions : std::as_const(_subscriptions)) {
        for (const QMetaObject::Connection& subscription : subscriptions) QObject::disconnect(subscription);
    }
    _subscriptions.clear();
    _connections.clear();
    _order.clear();
    const QList<int> hosts = _live_count.keys();
    for (int host_id : hosts) Q_EMIT host_status_changed(host_id, QStringLiteral("disconnected"));
    _host_of_id.clear();
    _live_count.clear();
    Q_EMIT connection_count_changed(0);
}

}  // namespace marivelt
