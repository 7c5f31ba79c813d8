#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace marivelt {

struct TunnelConnection;
struct TunnelContext;

// The shared SSH connections of the tunnels, one per host, and the holds the tunnels have
// on them. Not locked itself: every call but close() is made under the engine's lock,
// which also guards the contexts' holds.
class TunnelConnectionRegistry {
public:
    // The host's connecting or live connection, or a new entry that `created` says the
    // caller must connect; the context holds it either way.
    std::shared_ptr<TunnelConnection> hold(std::int64_t host_id, TunnelContext& context, bool& created);
    // A connect that failed leaves the registry, so the next start tries anew.
    void drop_failed(std::int64_t host_id, const std::shared_ptr<TunnelConnection>& entry);
    // Gives the context's hold back (at most once); the connection to close, if it was the last.
    std::shared_ptr<TunnelConnection> release(TunnelContext& context);
    int count() const { return static_cast<int>(_by_host.size()); }

    // Ends a released connection; any thread, without the lock.
    static void close(const std::shared_ptr<TunnelConnection>& entry);

private:
    std::map<std::int64_t, std::shared_ptr<TunnelConnection>> _by_host;
};

}  // namespace marivelt
