#pragma once

#include <QByteArray>
#include <QMimeData>

#include <cstdint>
#include <optional>
#include <vector>

namespace marivelt {

// The drag format of a host: its id as ASCII decimal digits, nothing else.
inline constexpr const char* HOST_ID_MIME = "application/x-marivelt-host-id";

QByteArray host_id_payload(std::int64_t host_id);
// The id a drag carries; none for a drag without the type or with a payload that is not
// plain decimal digits.
std::optional<std::int64_t> dropped_host_id(const QMimeData* mime);

// Where a dragged host would land in the host list.
struct HostDropTarget {
    enum class Area { NONE, GROUP_HEADER, GROUP_ROWS, UNGROUPED };
    Area area = Area::NONE;
    std::int64_t group_id = 0;      // GROUP_HEADER and GROUP_ROWS
    int index = 0;                  // drop index among the area's rows
    std::vector<std::int64_t> ids;  // the area's host ids in shown order
    int highlight_row = -1;         // the flat row tinted while hovering
};

// The order of an area's hosts after `host_id` was dropped at `index`; none when the host
// is already at that place.
std::optional<std::vector<std::int64_t>> order_after_drop(std::vector<std::int64_t> ids, std::int64_t host_id,
                                                          int index);

}  // namespace marivelt
