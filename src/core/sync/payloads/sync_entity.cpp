/*
 * Builds a function that reads a record's trimmed name, empty when the field is missing or no
 * text.
 */
#include "core/sync/payloads/sync_entity.h"

#include <string>

namespace marivelt {

std::function<QString(const PayloadJson& record)> name_from_field(const char* field) {
    // Owns a copy of the key, so it may outlive `field`.
    return [key = std::string(field)](const PayloadJson& record) {
        const auto found = record.find(key);
        if (found == record.end() || !found->is_string()) return QString();
        return QString::fromStdString(found->get_ref<const std::string&>()).trimmed();
    };
}

}  // namespace marivelt
