#pragma once

#include <QByteArray>
#include <QMimeData>

#include <cstdint>
#include <optional>

namespace marivelt {

// A dragged record is its id as ASCII decimal digits, nothing else, under the list's own drag type.
QByteArray id_drag_payload(std::int64_t id);
// The id a drag carries; none for a drag without `mime_type` or with a payload that is not plain
// decimal digits.
std::optional<std::int64_t> dropped_id(const QMimeData* mime, const char* mime_type);

}  // namespace marivelt
