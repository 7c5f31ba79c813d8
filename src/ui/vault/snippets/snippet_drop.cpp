/*
 * Ties the shared id drag helpers to snippets: reading asks for the snippet MIME type.
 */
#include "ui/vault/snippets/snippet_drop.h"

#include "ui/vault/id_drag.h"

namespace marivelt {

QByteArray snippet_id_payload(std::int64_t snippet_id) {
    return id_drag_payload(snippet_id);
}

std::optional<std::int64_t> dropped_snippet_id(const QMimeData* mime) {
    return dropped_id(mime, SNIPPET_ID_MIME);
}

}  // namespace marivelt
