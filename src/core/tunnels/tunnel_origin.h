#pragma once

#include "core/models/host.h"
#include "core/records/port_forward_manager.h"

#include <optional>

namespace marivelt {

// What a tunnel runs on: its rule as it was started and the host it connected to. Rules and
// hosts change under a running tunnel (a sync, another device's edit); one whose stored rule
// or host no longer reads the same forwards for settings nobody sees any more.
struct TunnelOrigin {
    PortForwardRule rule;
    std::optional<Host> host;  // none until the start has read it

    // The stored rule asks for this very tunnel: the same record, host and ends. Its label or
    // auto-start may differ.
    bool same_rule(const PortForwardRule& stored) const;
    // The stored host is the one connected to, at the same address, port and login; true while
    // the start has not read the host yet.
    bool same_host(const std::optional<Host>& stored) const;
};

}  // namespace marivelt
