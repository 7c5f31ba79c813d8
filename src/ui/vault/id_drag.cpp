/*
 * Writes a record id into a drag as decimal text and reads it back, refusing malformed payloads.
 */
#include "ui/vault/id_drag.h"

#include <algorithm>

namespace marivelt {

QByteArray id_drag_payload(std::int64_t id) {
    return QByteArray::number(static_cast<qlonglong>(id));
}

std::optional<std::int64_t> dropped_id(const QMimeData* mime, const char* mime_type) {
    if (!mime || !mime->hasFormat(QString::fromLatin1(mime_type))) return std::nullopt;
    const QByteArray payload = mime->data(QString::fromLatin1(mime_type));
    // Eighteen digits at most: 999999999999999999 fits in 64 signed bits, so toLongLong below
    // cannot overflow.
    if (payload.isEmpty() || payload.size() > 18) return std::nullopt;
    if (!std::all_of(payload.begin(), payload.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return payload.toLongLong();
}

}  // namespace marivelt
