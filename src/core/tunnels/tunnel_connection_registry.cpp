/*
 * Counts how many tunnels hold each host's connection, so that the last one to let go is handed
 * the entry to close. hold() and release() change the count together with the context's own flag,
 * which is why both need the engine's lock. Closing is a separate step, done after that lock is
 * released.
 */
#include "core/tunnels/tunnel_connection_registry.h"

#include "core/tunnels/tunnel_context.h"
#include "protocols/ssh/connection.h"
#include "protocols/ssh/ssh_transport.h"

#include <QMetaObject>

namespace marivelt {

std::shared_ptr<TunnelConnection> TunnelConnectionRegistry::hold(std::int64_t host_id, TunnelContext& context,
                                                                 bool& created) {
    std::shared_ptr<TunnelConnection> entry;
    auto found = _by_host.find(host_id);
    // A connecting entry counts as usable, so two starts for one host share a single connect.
    if (found != _by_host.end() && (found->second->connecting || found->second->is_alive())) {
        entry = found->second;
        created = false;
    } else {
        // A dead entry leaves the map; the tunnels still holding it close it.
        entry = std::make_shared<TunnelConnection>();
        _by_host[host_id] = entry;
        created = true;
    }
    entry->holders += 1;
    context.connection = entry;
    context.holds_connection = true;
    return entry;
}

void TunnelConnectionRegistry::drop_failed(std::int64_t host_id, const std::shared_ptr<TunnelConnection>& entry) {
    auto found = _by_host.find(host_id);
    // A newer entry may have taken the host's place since this connect began, and it has to stay.
    if (found != _by_host.end() && found->second == entry) _by_host.erase(found);
}

std::shared_ptr<TunnelConnection> TunnelConnectionRegistry::release(TunnelContext& context) {
    if (!context.holds_connection || !context.connection) return nullptr;
    // Makes a second release harmless: a tunnel that failed and is then stopped lowers the count
    // once.
    context.holds_connection = false;
    std::shared_ptr<TunnelConnection> entry = context.connection;
    entry->holders -= 1;
    if (entry->holders > 0) return nullptr;
    // Searched by entry, since the host may by now map to another entry or to none.
    for (auto it = _by_host.begin(); it != _by_host.end(); ++it) {
        if (it->second == entry) {
            _by_host.erase(it);
            break;
        }
    }
    return entry;
}

void TunnelConnectionRegistry::close(const std::shared_ptr<TunnelConnection>& entry) {
    if (!entry || !entry->connection) return;
    std::shared_ptr<SSHConnection> connection = entry->connection;
    // The transport ends at once on any thread; the connection object itself (which
    // may still be connecting) is closed on its own thread.
    if (auto transport = connection->transport()) transport->shutdown();
    // The lambda's own copy keeps the connection alive until its thread has run the close.
    QMetaObject::invokeMethod(
        connection.get(), [connection] { connection->close(); }, Qt::AutoConnection);
}

}  // namespace marivelt
