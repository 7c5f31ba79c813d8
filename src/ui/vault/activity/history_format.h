#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace marivelt {

// "45s", "1m 0s", "25h 1m"; "active" while the connection has no recorded end.
QString format_duration(std::optional<std::int64_t> seconds);
// The Duration column of a history row: its duration, or "failed" for a connect that ended
// without one.
QString format_outcome(const std::optional<QString>& disconnected_at, std::optional<std::int64_t> seconds);

// A stored start time in local time as "YYYY-MM-DD HH:MM:SS". Rows written here carry
// "YYYY-MM-DD HH:MM:SS" and synchronised rows "YYYY-MM-DDTHH:MM:SSZ", both UTC; any
// other text is shown as stored, an absent one as empty.
QString local_start_time(const std::optional<QString>& stored);

}  // namespace marivelt
