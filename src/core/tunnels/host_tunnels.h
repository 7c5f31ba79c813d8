#pragma once

#include <cstdint>

namespace marivelt {

class PortForwardManager;
class TunnelEngine;

// Stops the running tunnels of a host's rules. Called before the host is deleted: the engine
// runs a tunnel by rule id alone, so one left running would go on listening and forwarding
// with no row anywhere to stop it. Either service absent: nothing runs, nothing to stop.
void stop_host_tunnels(TunnelEngine* engine, PortForwardManager* rules, std::int64_t host_id);

}  // namespace marivelt
