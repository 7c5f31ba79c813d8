#pragma once

#include <QObject>

#include <cstdint>
#include <set>

namespace marivelt {

class HostManager;
class PortForwardManager;
class TunnelEngine;

// Stops tunnels whose rule or host changed in the database while they ran: a sync that
// removes or rewrites rules (or their host) does it under the engine, which would go on
// listening and forwarding for settings no row holds any more.
class OrphanTunnelStopper : public QObject {
    Q_OBJECT

public:
    OrphanTunnelStopper(TunnelEngine& engine, PortForwardManager& rules, HostManager& hosts, QObject* parent = nullptr);

    // Stops every running tunnel whose rule is no longer stored, or no longer reads as the
    // rule it started from, or whose host is gone or now names another server or login; the
    // number stopped.
    int stop_orphans();

private:
    TunnelEngine& _engine;
    PortForwardManager& _rules;
    HostManager& _hosts;
    std::set<std::int64_t> _started;  // rule ids the engine reported starting since
};

}  // namespace marivelt
