#include "utils/spaced_json.h"

namespace marivelt {

namespace {

void write(const nlohmann::ordered_json& value, bool ascii_only, std::string& out) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += nlohmann::ordered_json(key).dump(-1, ' ', ascii_only);
            out += ": ";
            write(member, ascii_only, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            write(element, ascii_only, out);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', ascii_only);
    }
}

}  // namespace

std::string spaced_json(const nlohmann::ordered_json& value, bool ascii_only) {
    std::string out;
    write(value, ascii_only, out);
    return out;
}

}  // namespace marivelt
