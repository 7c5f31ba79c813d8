/*
 * Ties the shared id drag helpers to the host format and works out the order after a drop.
 */
#include "ui/vault/hosts/host_drop.h"

#include "ui/vault/id_drag.h"

#include <algorithm>

namespace marivelt {

QByteArray host_id_payload(std::int64_t host_id) {
    return id_drag_payload(host_id);
}

std::optional<std::int64_t> dropped_host_id(const QMimeData* mime) {
    return dropped_id(mime, HOST_ID_MIME);
}

std::optional<std::vector<std::int64_t>> order_after_drop(std::vector<std::int64_t> ids, std::int64_t host_id,
                                                          int index) {
    const auto found = std::find(ids.begin(), ids.end(), host_id);
    if (found != ids.end()) {
        if (found - ids.begin() == index) return std::nullopt;
        ids.erase(found);
    }
    // The index counts places without the dragged host: 1 dropped at 2 in 1, 2, 3 gives 2, 3, 1.
    index = std::clamp(index, 0, static_cast<int>(ids.size()));
    ids.insert(ids.begin() + index, host_id);
    return ids;
}

}  // namespace marivelt
