/*
 * Resolves the sync_uuid a record refers to into a local row id. find() queries the database each
 * time for the entity's own table; for another table it loads the uuid-to-id pairs in one query on
 * first use and answers later calls from that map. An unknown uuid gives nullopt on both paths.
 */
#include "core/sync/payloads/payload_reference_ids.h"

#include "core/database/database_connection.h"
#include "core/database/database_cursor.h"

namespace marivelt {

namespace {

std::string reference_ids_table(const QString& table) {
    return "\"" + table.toStdString() + "\"";
}

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and pass
// as ASCII.
bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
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
        SyncUuidIds ids;
        _connection.query("SELECT id, sync_uuid FROM " + reference_ids_table(table) + " WHERE sync_uuid IS NOT NULL",
                          {}, [&](const DatabaseCursor& row) {
                              const DatabaseCursor::Cell uuid = row.cell(1);
                              // A sync_uuid is ASCII text, taken as it is; anything else as
                              // its text reads.
                              if (uuid.type == DatabaseCursor::Cell::Type::TEXT && is_ascii(uuid.text())) {
                                  ids.insert_or_assign(uuid.text(), row.value(0).to_int());
                              } else {
                                  ids.insert_or_assign(row.value(1).to_text().toStdString(), row.value(0).to_int());
                              }
                          });
        // Stored even when the table had no rows, so an empty table is not queried again at the
        // next lookup.
        loaded = _tables.emplace(table, std::move(ids)).first;
    }
    const std::optional<std::int64_t> found = loaded->second.find(uuid);
    if (!found) return std::nullopt;
    return DatabaseValue(*found);
}

}  // namespace marivelt
