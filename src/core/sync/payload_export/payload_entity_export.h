#pragma once

#include "core/database/database_cursor.h"
#include "core/database/database_value.h"
#include "core/sync/payload_export/export_range.h"
#include "core/sync/payload_export/export_references.h"
#include "core/sync/payloads/sync_entity.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace marivelt {

// One entity's synchronised rows as payload records, in sync_uuid order, each built in
// one pass straight from the row as SQLite holds it. The row snapshots an apply compares
// against are read in the same pass, an export condition or not.
class PayloadEntityExport {
public:
    // Every column of a synchronised row as stored, by sync_uuid.
    using Snapshots = std::map<QString, std::vector<DatabaseValue>>;

    PayloadEntityExport(DatabaseConnection& connection, const SyncEntity& entity, ExportReferences& references);

    // The record list; with `snapshots`, fills in every synchronised row of the table,
    // or of the range of it.
    PayloadJson read(Snapshots* snapshots, const ExportRange& range = ExportRange());

private:
    void locate_columns(const DatabaseCursor& row, int table_columns);
    PayloadJson record_of();
    PayloadJson reference_of(std::size_t key);
    const DatabaseCursor::Cell& cell(std::size_t key) const;
    void put(PayloadJson& record, std::size_t key, PayloadJson value) const;

    DatabaseConnection& _connection;
    const SyncEntity& _entity;
    ExportReferences& _references;
    // Member names in record order and their columns (-1: the table has none).
    std::vector<std::string> _keys;
    std::vector<int> _columns;
    // Members are appended without the search for an existing one when no two names clash.
    bool _distinct = true;
    // Members a record ends up with (its hook adding some): reserved at once, so a
    // vector of tens of thousands of records holds no unused places.
    std::size_t _members = 0;
    bool _members_seen = false;
    // Per reference, the target table's sync_uuids once a row needed them.
    std::vector<const ExportReferences::Uuids*> _targets;
    std::shared_ptr<const QStringList> _names;
    // The current row's table columns, each read once; a null cell for a missing column.
    std::vector<DatabaseCursor::Cell> _cells;
    const DatabaseCursor::Cell _missing;
};

}  // namespace marivelt
