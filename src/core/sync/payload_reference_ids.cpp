/*
 * Resolves a sync_uuid to the row id that a reference column stores. The own table is queried on
 * each call, so rows written while it is being applied are found. Another table is loaded whole at
 * its first lookup and answered from memory afterwards.
 */
#include "core/sync/payload_reference_ids.h"

#include "core/database/database_connection.h"

namespace marivelt {

namespace {

std::string reference_ids_table(const QString& table) {
    return "\"" + table.toStdString() + "\"";
}

}  // namespace

std::optional<DatabaseValue> PayloadReferenceIds::find(const QString& table, const std::string& uuid) {
    if (table == _own_table) {
        const std::optional<DatabaseRow> target = _connection.fetchone(
            "SELECT id FROM " + reference_ids_table(table) + " WHERE sync_uuid = ?", {QString::fromStdString(uuid)});
        if (!target) return std::nullopt;
        return (*target)[0];
    }
    auto loaded = _tables.find(table);
    if (loaded == _tables.end()) {
        std::unordered_map<std::string, std::int64_t> ids;
        _connection.query("SELECT id, sync_uuid FROM " + reference_ids_table(table) + " WHERE sync_uuid IS NOT NULL",
                          {}, [&](const DatabaseCursor& row) {
                              ids.insert_or_assign(row.value(1).to_text().toStdString(), row.value(0).to_int());
                          });
        loaded = _tables.emplace(table, std::move(ids)).first;
    }
    const auto found = loaded->second.find(uuid);
    // The loaded map is not refreshed, so a row inserted into that table after its first lookup
    // stays unresolved here.
    if (found == loaded->second.end()) return std::nullopt;
    return DatabaseValue(found->second);
}

}  // namespace marivelt
