/*
 * Looks up the host's stored rules and stops those the engine reports running, skipping rules
 * without an id because tunnels are keyed by it.
 */
#include "core/tunnels/host_tunnels.h"

#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_engine.h"

namespace marivelt {

void stop_host_tunnels(TunnelEngine* engine, PortForwardManager* rules, std::int64_t host_id) {
    if (!engine || !rules) return;
    for (const PortForwardRule& rule : rules->list_rules(host_id)) {
        if (rule.id && engine->is_running(*rule.id)) engine->stop_tunnel(*rule.id);
    }
}

}  // namespace marivelt
