/*
 * Loads a table's sync_uuids on the first request for its name and answers later ones from memory,
 * so rows changed after that read go unseen.
 */
#include "core/sync/export_references.h"

#include "core/database/database_connection.h"
#include "core/sync/export_cells.h"

namespace marivelt {

const ExportReferences::UuidsById& ExportReferences::table(const QString& name) {
    auto loaded = _tables.find(name);
    if (loaded != _tables.end()) return loaded->second;
    UuidsById uuids;
    const std::string sql = "SELECT id, sync_uuid FROM \"" + name.toStdString() + "\" WHERE sync_uuid IS NOT NULL";
    _connection.query(sql, {}, [&](const DatabaseCursor& row) {
        uuids.emplace(export_cells::id(row, 0).value_or(0), export_cells::text(row, 1));
    });
    // std::map never moves its nodes, so references returned earlier survive this insert.
    return _tables.emplace(name, std::move(uuids)).first->second;
}

}  // namespace marivelt
