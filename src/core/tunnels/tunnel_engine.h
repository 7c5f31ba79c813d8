#pragma once

#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_connection_registry.h"
#include "core/tunnels/tunnel_info.h"
#include "core/tunnels/tunnel_origin.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace marivelt {

class CredentialStore;
class IdentityManager;
class HostManager;
class Keychain;
class KnownHostsManager;
class SSHTransport;
class TunnelAcceptLoop;
class WorkerPool;
struct Host;
struct TunnelConnection;
struct TunnelContext;

// Runs stored port-forwarding rules as SSH tunnels: a local rule listens on a local port
// and carries each client through the server to its target; a remote rule has the
// server listen and carries what arrives there to a local address. Tunnels of one host
// share one shell-less connection, whose server key must already be trusted. Every
// change of state goes out as `tunnel_state_changed`, every failure as `tunnel_error`,
// from whichever thread meets it. Operations are for the GUI thread.
class TunnelEngine : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds JOIN_TIMEOUT{2};

    TunnelEngine(HostManager& hosts, CredentialStore& credential_store, const IdentityManager& identities,
                 Keychain& keychain, KnownHostsManager& known_hosts, WorkerPool& workers, QObject* parent = nullptr);
    ~TunnelEngine() override;

    // Nothing for a rule without id or whose tunnel is starting or active for this very rule
    // and host; a tunnel of that id started from another rule or host (one that went by sync,
    // or changed since) is stopped first. A dynamic rule is refused; otherwise the start runs
    // in the background and returns at once.
    void start_tunnel(const PortForwardRule& rule);
    void stop_tunnel(std::int64_t rule_id);
    // Stops every tunnel: all are woken first, then awaited with one deadline.
    void stop_all();
    // The same stop, but the wait for the tunnels' threads lets the event loop run: the
    // GUI thread only looks at them between turns, never blocks on a join.
    QCoro::Task<> stop_all_async();
    // stop_tunnel without blocking the GUI thread on the joins, as stop_all_async.
    QCoro::Task<> stop_tunnel_async(std::int64_t rule_id);
    // Starting or active.
    bool is_running(std::int64_t rule_id) const;
    std::optional<TunnelInfo> get_tunnel_info(std::int64_t rule_id) const;
    // The rule and host a starting or active tunnel runs on; none when it is not running.
    std::optional<TunnelOrigin> running_origin(std::int64_t rule_id) const;
    int active_count() const;
    // Shared SSH connections held by tunnels now (connecting ones included).
    int connection_count() const;

Q_SIGNALS:
    void tunnel_state_changed(std::int64_t rule_id, const QString& state);
    void tunnel_error(std::int64_t rule_id, const QString& message);
    // An active tunnel whose forwarded connections keep failing (the server refuses them, or
    // nothing listens at the target): once per run of failures in a row, with the last one.
    void tunnel_warning(std::int64_t rule_id, const QString& message);

private:
    using Context = std::shared_ptr<TunnelContext>;
    using Deadline = std::chrono::steady_clock::time_point;

    QCoro::Task<> start_async(Context context);
    QCoro::Task<std::shared_ptr<TunnelConnection>> acquire_connection(Context context, Host host);
    std::shared_ptr<class SSHConnection> create_connection(const Host& host);
    void start_local_forward(const Context& context, const std::shared_ptr<SSHTransport>& transport);
    QCoro::Task<> start_remote_forward(Context context, std::shared_ptr<SSHTransport> transport);
    // The accept loop of a started tunnel, reporting back to this engine while it lives.
    TunnelAcceptLoop accept_loop_for(const Context& context, const std::shared_ptr<SSHTransport>& transport) const;

    bool is_current(const Context& context) const;  // under _lock
    void become_active(const Context& context);
    // Ends a start at once: the rule's tunnel shows the error `reason`.
    void refuse(const PortForwardRule& rule, const QString& reason);
    // Takes the context to error unless it is stopping, stopped or replaced.
    void fail(const Context& context, const QString& message);
    // Counts a forwarded connection that failed; reports the `failures_in_a_row`th one.
    void connection_failed(const Context& context, int failures_in_a_row, const QString& message);
    // Wakes the context's threads (flag, wake-up pipe, forwarded pairs); the caller holds nothing.
    void wake(const Context& context);
    bool begin_stop(const Context& context);
    void finish_stop(const Context& context, Deadline deadline);
    // Lets the event loop run until the contexts' threads have ended or the join time is up, then finishes them.
    QCoro::Task<> finish_stops_async(std::vector<Context> stopping);
    // Wakes every tunnel not yet stopping; the ones it woke.
    std::vector<Context> begin_stop_all();
    void emit_state(std::int64_t rule_id, TunnelState state);

    HostManager& _hosts;
    CredentialStore& _credential_store;
    const IdentityManager& _identities;
    Keychain& _keychain;
    KnownHostsManager& _known_hosts;
    WorkerPool& _workers;

    mutable std::mutex _lock;
    std::map<std::int64_t, Context> _tunnels;
    TunnelConnectionRegistry _connections;  // under _lock
    // Tunnel threads hold this; it is cleared before the engine goes, so a thread that
    // outlived its join reports nothing to a destroyed engine.
    std::shared_ptr<struct TunnelEngineAnchor> _anchor;
};

}  // namespace marivelt
