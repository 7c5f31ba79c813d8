/*
 * Remembers which rules began a tunnel and, when stop_orphans() runs, compares what each tunnel
 * was started from with what the database holds now. Tracking begins with the signal connection
 * made in the constructor, so a tunnel started before that is not seen. The call belongs after the
 * database has changed.
 */
#include "core/tunnels/orphan_tunnel_stopper.h"

#include "core/records/host_manager.h"
#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_engine.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger orphan_tunnel_stopper_log("marivelt.core.orphan_tunnel_stopper");

}  // namespace

OrphanTunnelStopper::OrphanTunnelStopper(TunnelEngine& engine, PortForwardManager& rules, HostManager& hosts,
                                         QObject* parent)
    : QObject(parent), _engine(engine), _rules(rules), _hosts(hosts) {
    // The engine reports from its own threads too; the set is only touched here, on this object's thread.
    connect(&_engine, &TunnelEngine::tunnel_state_changed, this, [this](std::int64_t rule_id, const QString& state) {
        if (state == QLatin1String("starting") || state == QLatin1String("active")) _started.insert(rule_id);
    });
}

int OrphanTunnelStopper::stop_orphans() {
    int stopped = 0;
    for (auto it = _started.begin(); it != _started.end();) {
        const std::int64_t rule_id = *it;
        // No origin means the tunnel has already stopped or failed; a later start reports the id
        // again.
        const std::optional<TunnelOrigin> origin = _engine.running_origin(rule_id);
        if (!origin) {
            it = _started.erase(it);
            continue;
        }
        const std::optional<PortForwardRule> stored = _rules.get_rule(rule_id);
        // The stored rule is tested first, since the host lookup needs its host_id.
        const char* reason = nullptr;
        if (!stored) {
            reason = "the rule is gone";
        } else if (!origin->same_rule(*stored)) {
            reason = "the rule now asks for another tunnel";
        } else if (!origin->same_host(_hosts.get_host(stored->host_id))) {
            reason = "its host is gone or names another server";
        }
        if (!reason) {
            ++it;
            continue;
        }
        orphan_tunnel_stopper_log.info("Stopping the tunnel of rule %lld: %s", static_cast<long long>(rule_id), reason);
        _engine.stop_tunnel(rule_id);
        // Erased here because the signal handler only adds ids and ignores the states a stop
        // reports.
        it = _started.erase(it);
        ++stopped;
    }
    return stopped;
}

}  // namespace marivelt
