/*
 * Refuses an oversized body before any parsing and turns the depth error into
 * InvalidArgumentError, while other read errors reach the caller unchanged.
 */
#include "core/updates/manifest_reader.h"

#include "utils/errors.h"
#include "utils/json_reader.h"

namespace marivelt {

Json ManifestReader::parse(const QByteArray& body) {
    if (body.size() > MAX_BYTES) throw InvalidArgumentError("manifest too large");
    try {
        return json_reader::read(body, MAX_DEPTH);
    } catch (const JsonTooDeep&) {
        throw InvalidArgumentError("manifest nested too deeply");
    }
}

}  // namespace marivelt
