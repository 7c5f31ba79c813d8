/*
 * Both directions of the state text search one table, so a state and its word cannot drift apart.
 */
#include "core/tunnels/tunnel_info.h"

#include <array>
#include <utility>

namespace marivelt {

namespace {
const std::array<std::pair<TunnelState, const char*>, 5> state_texts{{
    {TunnelState::STOPPED, "stopped"},
    {TunnelState::STARTING, "starting"},
    {TunnelState::ACTIVE, "active"},
    {TunnelState::ERROR, "error"},
    {TunnelState::STOPPING, "stopping"},
}};
}  // namespace

QString tunnel_state_text(TunnelState state) {
    for (const auto& [value, text] : state_texts) {
        if (value == state) return QString::fromLatin1(text);
    }
    // Reached only by a value outside the enum, which then reads as not running.
    return QStringLiteral("stopped");
}

std::optional<TunnelState> tunnel_state_from_text(const QString& text) {
    for (const auto& [value, name] : state_texts) {
        // The match is exact and case-sensitive: "Active" gives none.
        if (text == QLatin1String(name)) return value;
    }
    return std::nullopt;
}

}  // namespace marivelt
