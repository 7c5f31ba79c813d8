#pragma once

#include <QByteArray>
#include <QMimeData>

#include <cstdint>
#include <optional>

namespace marivelt {

// The drag format of a snippet row: its id as ASCII decimal digits, nothing else. Only the
// snippet list makes and reads it.
inline constexpr const char* SNIPPET_ID_MIME = "application/x-marivelt-snippet-id";

QByteArray snippet_id_payload(std::int64_t snippet_id);
// The id a drag carries; none without the type or with a payload that is not plain digits.
std::optional<std::int64_t> dropped_snippet_id(const QMimeData* mime);

}  // namespace marivelt
