/*
 * Assembles a whole payload from the database: the version, one record list per entity under its
 * type, then the tombstones. `export_payload` gives each entity its own `PayloadEntityExport` but
 * shares one `ExportReferences` among them, and can collect row snapshots in the same pass.
 * `read_row_snapshots` collects the snapshots alone, without building records.
 */
#include "core/sync/payload_export/payload_export.h"

#include "core/database/database_connection.h"
#include "core/sync/payload_export/export_cells.h"
#include "core/sync/payload_export/export_references.h"
#include "core/sync/payload_export/payload_entity_export.h"

#include <set>
#include <string>

namespace marivelt::payload_store {

namespace {

std::string export_quoted(const QString& name) {
    return "\"" + name.toStdString() + "\"";
}

// Leaves out the entity's export condition, since snapshots cover rows that are not exported too.
// The uuid test must stay the same as in `PayloadEntityExport::read`, or the two ways of taking
// snapshots would differ in their rows.
std::string export_synced_rows_sql(const SyncEntity& entity) {
    return "SELECT * FROM " + export_quoted(entity.table) + " WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''";
}

}  // namespace

PayloadJson export_tombstones(DatabaseConnection& connection, const SyncPayloadSpec& spec) {
    // Entity types compared in their UTF-8 form, as the tombstones are read.
    std::set<std::string> own_types;
    for (const SyncEntity& entity : spec.entities) own_types.insert(entity.entity_type.toStdString());
    PayloadJson tombstones = PayloadJson::array();
    auto& list = tombstones.get_ref<PayloadJson::array_t&>();
    connection.query(
        "SELECT entity_type, sync_uuid, deleted_at FROM sync_tombstones ORDER BY entity_type, sync_uuid", {},
        [&](const DatabaseCursor& row) {
            std::string type = export_cells::text(row.cell(0));
            // With a payload of type "a" only, a tombstone of type "b" is skipped here unless the
            // spec carries them all. The test comes before `type` is moved into the record.
            if (!spec.carries_all_tombstones && !own_types.contains(type)) return;
            PayloadJson tombstone = PayloadJson::object();
            auto& members = tombstone.get_ref<PayloadJson::object_t&>();
            members.reserve(3);
            // The three names are distinct, so they can be appended without a search; their order
            // here is their order in the output.
            members.PayloadJson::object_t::Container::emplace_back("entity_type", std::move(type));
            members.PayloadJson::object_t::Container::emplace_back("sync_uuid", export_cells::text(row.cell(1)));
            members.PayloadJson::object_t::Container::emplace_back("deleted_at", export_cells::text(row.cell(2)));
            list.push_back(std::move(tombstone));
        });
    return tombstones;
}

PayloadJson export_payload(DatabaseConnection& connection, const SyncPayloadSpec& spec, RowSnapshots* rows) {
    PayloadJson payload = PayloadJson::object();
    // Every member's place up front: the members' vector holds pairs with a const key,
    // which it copies (whole record lists) instead of moving when it grows.
    payload.get_ref<PayloadJson::object_t&>().reserve(spec.entities.size() + 2);
    // The two places beyond the entities are for this member and the tombstones: three entities
    // reserve five.
    payload["version"] = spec.version;
    ExportReferences references(connection);
    for (const SyncEntity& entity : spec.entities) {
        // Looking up the entry also creates it, so an entity without rows still gets an empty
        // snapshot map.
        PayloadEntityExport::Snapshots* snapshots = rows ? &(*rows)[entity.entity_type] : nullptr;
        PayloadJson list = PayloadEntityExport(connection, entity, references).read(snapshots);
        payload[entity.entity_type.toStdString()] = std::move(list);
    }
    payload["tombstones"] = export_tombstones(connection, spec);
    return payload;
}

RowSnapshots read_row_snapshots(DatabaseConnection& connection, const SyncPayloadSpec& spec) {
    RowSnapshots snapshots;
    for (const SyncEntity& entity : spec.entities) {
        auto& rows = snapshots[entity.entity_type];
        connection.for_each_row(export_synced_rows_sql(entity), {}, [&](DatabaseRow&& row) {
            // The uuid has to be taken before the next line moves the row's values away. Should a
            // uuid repeat, the later row replaces the earlier.
            const QString uuid = row["sync_uuid"].to_text();
            rows[uuid] = std::move(row.values());
        });
    }
    return snapshots;
}

}  // namespace marivelt::payload_store
