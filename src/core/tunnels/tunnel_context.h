#pragma once

// The engine's record of one start of a rule and of one shared connection; private to
// the tunnel engine's sources.

#include "core/models/host.h"
#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_info.h"
#include "core/tunnels/tunnel_pump.h"
#include "core/tunnels/tunnel_threads.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

namespace marivelt {

class SSHConnection;

// Announces the end of a connect to the starts that wait for it.
class TunnelConnectNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

// One host's shared SSH connection. Fields are guarded by the engine lock.
struct TunnelConnection {
    std::shared_ptr<SSHConnection> connection;  // released with deleteLater on its own thread
    int holders = 0;
    bool connecting = true;
    QString failure;  // why the connect failed
    std::unique_ptr<TunnelConnectNotifier> notifier = std::make_unique<TunnelConnectNotifier>();

    bool is_alive() const;
};

struct TunnelContext {
    explicit TunnelContext(PortForwardRule start_rule);
    ~TunnelContext();

    TunnelContext(const TunnelContext&) = delete;
    TunnelContext& operator=(const TunnelContext&) = delete;

    const PortForwardRule rule;
    const std::int64_t rule_id;

    // Under the engine lock.
    TunnelInfo info;
    std::optional<Host> host;  // as the start read it
    std::shared_ptr<TunnelConnection> connection;
    bool holds_connection = false;
    int bound_port = 0;  // the server port of a granted remote forward

    std::atomic<int> active_channels{0};
    std::atomic<bool> stop{false};
    int wake_read = -1;  // the local accept loop polls it beside the listener
    int wake_write = -1;
    int listen_fd = -1;  // owned by the accept loop once it runs

    std::mutex forwards_mutex;
    std::set<std::shared_ptr<TunnelPump>> forwards;

    TunnelThreadGroup threads;

    void wake_accept_loop();
    void abort_forwards();
};

}  // namespace marivelt
