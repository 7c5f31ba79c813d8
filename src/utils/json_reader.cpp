#include "utils/json_reader.h"

namespace marivelt::json_reader {

void check_depth(const QByteArray& bytes, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > max_depth)
                throw JsonTooDeep(QStringLiteral("JSON nested deeper than %1 levels").arg(max_depth));
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
}

nlohmann::ordered_json read(const QByteArray& bytes, int max_depth) {
    check_depth(bytes, max_depth);
    try {
        return nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::ordered_json::exception& error) {
        throw JsonReadError(std::string("Not valid JSON: ") + error.what());
    }
}

}  // namespace marivelt::json_reader
