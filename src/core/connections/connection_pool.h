#pragma once

#include "protocols/base.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace marivelt {

// Registry of the live connections of the process by session id, with a count per host.
// It owns no connection and never reuses one; it is used on the GUI thread only.
class ConnectionPool : public QObject {
    Q_OBJECT
public:
    explicit ConnectionPool(QObject* parent = nullptr);

    // Registers `connection` under `conn_id`; a connection that reports `disconnected`
    // later removes itself, but only while the id still holds that same connection.
    void add(const QString& conn_id, AbstractConnection* connection, std::optional<int> host_id = std::nullopt);
    // Forgets the id without closing its connection; an unknown id changes nothing.
    void remove(const QString& conn_id);
    QSet<int> connected_host_ids() const;
    // A host was deleted: its sessions stay registered (they end as they do), but no status is
    // reported for its id any more.
    void forget_host(int host_id);
    // Whether a registered session reads the local clipboard by itself (an RDP client sharing it).
    bool any_shares_local_clipboard() const;
    // Closes every registered connection and empties the registry.
    void close_all();

    int count() const { return static_cast<int>(_order.size()); }
    AbstractConnection* connection(const QString& conn_id) const;

Q_SIGNALS:
    void connection_count_changed(int count);
    void host_status_changed(int host_id, const QString& status);
    // A registered connection of the host has come up: its host key and login are settled. Every
    // connect and reconnect of a registered connection reports it once.
    void host_session_up(int host_id);

private:
    void on_disconnected(const QString& conn_id, AbstractConnection* connection);

    QHash<QString, QPointer<AbstractConnection>> _connections;
    QStringList _order;  // registration order, for close_all
    QHash<QString, int> _host_of_id;
    QHash<int, int> _live_count;
    QHash<QString, QList<QMetaObject::Connection>> _subscriptions;
};

}  // namespace marivelt
