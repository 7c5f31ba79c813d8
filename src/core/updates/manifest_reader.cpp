#include "core/updates/manifest_reader.h"

#include "utils/errors.h"

namespace marivelt {

Json ManifestReader::parse(const QByteArray& body) {
    if (body.size() > MAX_BYTES) throw InvalidArgumentError("manifest too large");
    // The parser reports the depth at every opening bracket: refused there, before the
    // levels below it are read.
    const Json::parser_callback_t depth_check = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= MAX_DEPTH) {
            throw InvalidArgumentError("manifest nested too deeply");
        }
        return true;
    };
    return Json::parse(body.constData(), body.constData() + body.size(), depth_check);
}

}  // namespace marivelt
