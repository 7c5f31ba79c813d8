/*
 * Builds a sync payload from the database, one entity of the spec after another. The rows of an
 * entity that have a sync_uuid become a list of records under its entity type, ordered by
 * sync_uuid, and the tombstones follow in a list of their own. Field values are converted by their
 * declared type, while references are turned from row ids into the sync_uuids of their target
 * rows. If the caller passes `rows`, the unconverted column values are collected as well, keyed by
 * entity type and sync_uuid.
 */
#include "support/reference_payload_export.h"

#include "core/database/database_connection.h"

#include <QByteArray>

#include <set>
#include <string>
#include <unordered_map>

namespace marivelt::testing {

namespace {

std::string reference_export_quoted(const QString& name) {
    return "\"" + name.toStdString() + "\"";
}

// Leaves out the entity's export_where on purpose: the snapshots cover every synchronised row,
// also those the export skips.
std::string reference_export_synced_rows_sql(const SyncEntity& entity) {
    return "SELECT * FROM " + reference_export_quoted(entity.table) +
           " WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''";
}

// Null becomes JSON null whatever the type, so the conversions below only see real values. Bytes
// travel as Base64 because a JSON string cannot hold arbitrary bytes: 01 02 03 becomes "AQID".
PayloadJson reference_export_field_to_json(const DatabaseValue& value, SyncFieldType type) {
    if (value.is_null()) return nullptr;
    switch (type) {
        case SyncFieldType::INTEGER:
            return value.to_int();
        case SyncFieldType::REAL:
            return value.to_double();
        case SyncFieldType::BOOLEAN:
            return value.to_bool();
        case SyncFieldType::BYTES:
            return value.to_bytes().toBase64().toStdString();
        case SyncFieldType::TEXT:
            break;
    }
    return value.to_text().toStdString();
}

// Row ids to sync_uuids of one table, read once per export.
class ReferenceExportUuidsById {
public:
    explicit ReferenceExportUuidsById(DatabaseConnection& connection) : _connection(connection) {}

    // Null when the row does not exist or has no sync_uuid. The pointer leads into the cached
    // table and stays valid as long as this object, since a loaded table is not changed again. A
    // table without such rows is cached too, as an empty map.
    const QString* find(const QString& table, std::int64_t id) {
        auto loaded = _tables.find(table);
        if (loaded == _tables.end()) {
            std::unordered_map<std::int64_t, QString> uuids;
            // This runs from inside the row callback of the entity being exported, so the
            // connection has to allow a query while another is still being read.
            _connection.for_each_row(
                "SELECT id, sync_uuid FROM " + reference_export_quoted(table) + " WHERE sync_uuid IS NOT NULL", {},
                [&](DatabaseRow&& row) { uuids.emplace(row[0].to_int(), row[1].to_text()); });
            loaded = _tables.emplace(table, std::move(uuids)).first;
        }
        const auto found = loaded->second.find(id);
        return found == loaded->second.end() ? nullptr : &found->second;
    }

private:
    DatabaseConnection& _connection;
    std::map<QString, std::unordered_map<std::int64_t, QString>> _tables;
};

}  // namespace

PayloadJson reference_export_payload(DatabaseConnection& connection, const SyncPayloadSpec& spec,
                                     payload_store::RowSnapshots* rows) {
    PayloadJson payload = PayloadJson::object();
    payload["version"] = spec.version;
    ReferenceExportUuidsById uuids(connection);
    for (const SyncEntity& entity : spec.entities) {
        PayloadJson list = PayloadJson::array();
        std::string sql = "SELECT * FROM " + reference_export_quoted(entity.table) +
                          " WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''";
        // The parentheses keep an OR inside the condition: without them "a OR b" would let rows
        // matching b through even with no sync_uuid.
        if (!entity.export_where.isEmpty()) sql += " AND (" + entity.export_where.toStdString() + ")";
        sql += " ORDER BY sync_uuid";
        // The rows the export reads are every synchronised row unless a condition limits it.
        std::map<QString, std::vector<DatabaseValue>>* snapshots = nullptr;
        if (rows) {
            // Indexing creates the entry, so an entity without rows still gets an empty map in the
            // snapshots.
            snapshots = &(*rows)[entity.entity_type];
            if (!entity.export_where.isEmpty()) {
                connection.for_each_row(reference_export_synced_rows_sql(entity), {}, [&](DatabaseRow&& row) {
                    (*snapshots)[row["sync_uuid"].to_text()] = std::move(row.values());
                });
                // The separate read above has already collected all rows; null tells the export
                // loop below not to collect them again.
                snapshots = nullptr;
            }
        }
        // Member names and column positions are found once per entity, and members are
        // appended without the search for an existing one when no two names clash.
        std::vector<std::string> keys{"sync_uuid", "updated_at"};
        // keys, columns and the index given to put() share one order: sync_uuid, updated_at, the
        // fields, the references. With two fields, the first reference is at index 4, so a change
        // to one list must be made to all.
        for (const SyncField& field : entity.fields) keys.push_back(field.name.toStdString());
        for (const SyncReference& reference : entity.references) keys.push_back(reference.field.toStdString());
        const bool distinct = std::set<std::string>(keys.begin(), keys.end()).size() == keys.size();
        std::vector<int> columns;
        connection.for_each_row(sql, {}, [&](DatabaseRow&& row) {
            // Positions are looked up through a row, so this waits for the first one; later rows
            // find the list filled.
            if (columns.empty()) {
                columns.push_back(row.index_of(u"sync_uuid"));
                columns.push_back(row.index_of(u"updated_at"));
                for (const SyncField& field : entity.fields) columns.push_back(row.index_of(field.name));
                for (const SyncReference& reference : entity.references)
                    columns.push_back(row.index_of(reference.column));
            }
            // A negative position, for a column the row does not have, gives a default
            // DatabaseValue instead of an index out of range.
            const auto at = [&row, &columns](std::size_t i) {
                return columns[i] < 0 ? DatabaseValue() : row.values()[static_cast<std::size_t>(columns[i])];
            };
            PayloadJson record = PayloadJson::object();
            auto& members = record.get_ref<PayloadJson::object_t&>();
            members.reserve(keys.size() + 4);
            const auto put = [&](std::size_t i, PayloadJson value) {
                if (distinct) {
                    members.PayloadJson::object_t::Container::emplace_back(keys[i], std::move(value));
                } else {
                    // When names clash, the later value replaces the earlier one and the record
                    // keeps a single member of that name.
                    record[keys[i]] = std::move(value);
                }
            };
            put(0, row[columns[0]].to_text().toStdString());
            put(1, at(1).to_text().toStdString());
            std::size_t i = 2;
            for (const SyncField& field : entity.fields) {
                put(i, reference_export_field_to_json(at(i), field.type));
                ++i;
            }
            for (const SyncReference& reference : entity.references) {
                const DatabaseValue id = at(i);
                // A null reference and one whose target has no sync_uuid both export as null; the
                // member is written either way.
                const QString* target = id.is_null() ? nullptr : uuids.find(reference.table, id.to_int());
                put(i, target ? PayloadJson(target->toStdString()) : PayloadJson(nullptr));
                ++i;
            }
            // The hook sees the record with all fields and references in place, and has to run
            // before the next step moves the values out of the row.
            if (entity.on_export) entity.on_export(connection, row, record);
            if (snapshots) (*snapshots)[row[columns[0]].to_text()] = std::move(row.values());
            list.push_back(std::move(record));
        });
        payload[entity.entity_type.toStdString()] = std::move(list);
    }
    PayloadJson tombstones = PayloadJson::array();
    connection.for_each_row(
        "SELECT entity_type, sync_uuid, deleted_at FROM sync_tombstones ORDER BY entity_type, sync_uuid", {},
        [&](DatabaseRow&& row) {
            const QString type = row[0].to_text();
            // A spec that does not carry all tombstones exports only those of its own entity
            // types.
            if (!spec.carries_all_tombstones && !spec.entity(type)) return;
            tombstones.push_back({{"entity_type", type.toStdString()},
                                  {"sync_uuid", row[1].to_text().toStdString()},
                                  {"deleted_at", row[2].to_text().toStdString()}});
        });
    payload["tombstones"] = std::move(tombstones);
    return payload;
}

}  // namespace marivelt::testing
