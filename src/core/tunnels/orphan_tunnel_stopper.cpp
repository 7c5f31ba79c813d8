#include "core/tunnels/orphan_tunnel_stopper.h"

#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_engine.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger orphan_tunnel_stopper_log("marivelt.core.orphan_tunnel_stopper");

}  // namespace

OrphanTunnelStopper::OrphanTunnelStopper(TunnelEngine& engine, PortForwardManager& rules, QObject* parent)
    : QObject(parent), _engine(engine), _rules(rules) {
    // The engine reports from its own threads too; the set is only touched here, on this object's thread.
    connect(&_engine, &TunnelEngine::tunnel_state_changed, this, [this](std::int64_t rule_id, const QString& state) {
        if (state == QLatin1String("starting") || state == QLatin1String("active")) _started.insert(rule_id);
    });
}

int OrphanTunnelStopper::stop_orphans() {
    int stopped = 0;
    for (auto it = _started.begin(); it != _started.end();) {
        const std::int64_t rule_id = *it;
        if (!_engine.is_running(rule_id)) {
            it = _started.erase(it);
            continue;
        }
        if (!_rules.get_rule(rule_id)) {
            orphan_tunnel_stopper_log.info("Stopping the tunnel of rule %d: the rule is gone",
                                           static_cast<long long>(rule_id));
            _engine.stop_tunnel(rule_id);
            it = _started.erase(it);
            ++stopped;
            continue;
        }
        ++it;
    }
    return stopped;
}

}  // namespace marivelt
