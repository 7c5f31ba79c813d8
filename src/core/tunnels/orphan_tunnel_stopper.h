#pragma once

#include <QObject>

#include <cstdint>
#include <set>

namespace marivelt {

class PortForwardManager;
class TunnelEngine;

// Stops tunnels whose rule is gone from the database while they run: a sync that removes
// rules (or their host) does it under the engine, which runs a tunnel by rule id alone and
// would go on listening with no row anywhere to stop it.
class OrphanTunnelStopper : public QObject {
    Q_OBJECT

public:
    OrphanTunnelStopper(TunnelEngine& engine, PortForwardManager& rules, QObject* parent = nullptr);

    // Stops every running tunnel whose rule is no longer stored; the number stopped.
    int stop_orphans();

private:
    TunnelEngine& _engine;
    PortForwardManager& _rules;
    std::set<std::int64_t> _started;  // rule ids the engine reported starting since
};

}  // namespace marivelt
