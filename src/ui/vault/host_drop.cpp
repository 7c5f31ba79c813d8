/*
 * Turns a host id into drag data and back, and works out the order of ids a drop leads to.
 */
#include "ui/vault/host_drop.h"

#include <algorithm>

namespace marivelt {

QByteArray host_id_payload(std::int64_t host_id) {
    return QByteArray::number(static_cast<qlonglong>(host_id));
}

std::optional<std::int64_t> dropped_host_id(const QMimeData* mime) {
    if (!mime || !mime->hasFormat(QString::fromLatin1(HOST_ID_MIME))) return std::nullopt;
    const QByteArray payload = mime->data(QString::fromLatin1(HOST_ID_MIME));
    // Any 18-digit number fits in 64 bits, so the conversion below cannot overflow.
    if (payload.isEmpty() || payload.size() > 18) return std::nullopt;
    if (!std::all_of(payload.begin(), payload.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return payload.toLongLong();
}

// The index is the host's place in the result: 1 dropped at 2 in {1, 2, 3, 4} gives {2, 3, 1, 4}.
// A host from elsewhere is inserted.
std::optional<std::vector<std::int64_t>> order_after_drop(std::vector<std::int64_t> ids, std::int64_t host_id,
                                                          int index) {
    const auto found = std::find(ids.begin(), ids.end(), host_id);
    if (found != ids.end()) {
        if (found - ids.begin() == index) return std::nullopt;
        ids.erase(found);
    }
    index = std::clamp(index, 0, static_cast<int>(ids.size()));
    ids.insert(ids.begin() + index, host_id);
    return ids;
}

}  // namespace marivelt
