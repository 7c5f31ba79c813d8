/*
 * Reads text members and fills in column defaults for the entities' hooks.
 */
#include "core/sync/payloads/payload_record.h"

#include <string>

namespace marivelt {

QString payload_text(const PayloadJson& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

void set_column_default(SyncColumnValues& values, const PayloadJson& record, const char* key,
                        const DatabaseValue& fallback) {
    // Appended at the end, so columns already read keep their positions and
    // PayloadRecordColumns::name_added can number the new one.
    if (!record.contains(key)) values.emplace_back(QString::fromLatin1(key), fallback);
}

}  // namespace marivelt
