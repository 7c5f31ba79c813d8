/*
 * Tells whether stored records still match what a tunnel runs on, by comparing tuples of the
 * fields that matter.
 */
#include "core/tunnels/tunnel_origin.h"

#include <tuple>

namespace marivelt {

bool TunnelOrigin::same_rule(const PortForwardRule& stored) const {
    const auto ends = [](const PortForwardRule& r) {
        return std::tie(r.id, r.sync_uuid, r.host_id, r.direction, r.bind_address, r.local_port, r.remote_host,
                        r.remote_port);
    };
    return ends(rule) == ends(stored);
}

bool TunnelOrigin::same_host(const std::optional<Host>& stored) const {
    if (!host) return true;
    // A host that was read at the start but is no longer stored counts as changed.
    if (!stored) return false;
    const auto login = [](const Host& h) {
        return std::tie(h.id, h.sync_uuid, h.address, h.ssh_port, h.ssh_identity_id);
    };
    return login(*host) == login(*stored);
}

}  // namespace marivelt
