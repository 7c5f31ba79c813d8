/*
 * Writes a snippet id as decimal text for a drag and reads it back, giving no value for a payload
 * that is not a plain run of digits.
 */
#include "ui/vault/snippet_drop.h"

#include <algorithm>

namespace marivelt {

QByteArray snippet_id_payload(std::int64_t snippet_id) {
    return QByteArray::number(static_cast<qlonglong>(snippet_id));
}

std::optional<std::int64_t> dropped_snippet_id(const QMimeData* mime) {
    if (!mime || !mime->hasFormat(QString::fromLatin1(SNIPPET_ID_MIME))) return std::nullopt;
    const QByteArray payload = mime->data(QString::fromLatin1(SNIPPET_ID_MIME));
    // Eighteen digits reach at most 999999999999999999, which fits in a signed 64-bit integer, so
    // the conversion below cannot overflow.
    if (payload.isEmpty() || payload.size() > 18) return std::nullopt;
    // Signs and spaces are refused too: "42" passes, while "-42" and " 42" do not.
    if (!std::all_of(payload.begin(), payload.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return payload.toLongLong();
}

}  // namespace marivelt
