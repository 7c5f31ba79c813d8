#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace marivelt {

enum class TunnelState { STOPPED, STARTING, ACTIVE, ERROR, STOPPING };

// "stopped", "starting", "active", "error" or "stopping": the text `tunnel_state_changed` carries.
QString tunnel_state_text(TunnelState state);
std::optional<TunnelState> tunnel_state_from_text(const QString& text);

// The runtime figures of one tunnel, as `TunnelEngine::get_tunnel_info` reports them.
struct TunnelInfo {
    std::int64_t rule_id = 0;
    TunnelState state = TunnelState::STOPPED;
    std::optional<QString> error_message;
    int active_channels = 0;
    std::optional<QDateTime> started_at;
};

}  // namespace marivelt
