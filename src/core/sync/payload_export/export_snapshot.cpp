#include "core/sync/payload_export/export_snapshot.h"

#include "core/database/database_snapshot.h"
#include "core/database/lent_statements.h"
#include "core/sync/payloads/payload_local_rows.h"
#include "core/sync/payloads/payload_store.h"

#include <utility>

namespace marivelt {

ExportSnapshot::ExportSnapshot(std::unique_ptr<DatabaseSnapshot> snapshot) : _snapshot(std::move(snapshot)) {}

ExportSnapshot::~ExportSnapshot() = default;

payload_store::RowSnapshots ExportSnapshot::rows_named_by(const SyncPayloadSpec& spec, const PayloadJson& changes) {
    payload_store::RowSnapshots rows;
    // A few thousand names are read one by one with the same statement.
    const LentStatements statements(_snapshot->connection());
    for (const SyncEntity& entity : spec.entities) {
        DatabaseConnection& connection = _snapshot->connection();
        // Many names are read with one scan: they are not made then.
        PayloadLocalRows named = PayloadLocalRows::reads_every_row(payload_store::count_named(entity, changes))
                                     ? PayloadLocalRows(connection, entity, PayloadLocalRows::EveryRow())
                                     : PayloadLocalRows(connection, entity, payload_store::rows_named(entity, changes));
        rows[entity.entity_type] = named.take_stored();
    }
    return rows;
}

}  // namespace marivelt
