#pragma once

#include "core/database/database_value.h"
#include "core/sync/payloads/sync_entity.h"

#include <QHash>
#include <QString>

#include <map>
#include <vector>

namespace marivelt {

class DatabaseConnection;
class DatabaseCursor;

// The local rows of one entity that an apply may touch, read once before it writes:
// those its records and tombstones name, or every synchronised row when they are many.
class PayloadLocalRows {
public:
    struct Row {
        QString updated_at;                 // in the sync time form
        std::vector<DatabaseValue> stored;  // every column, in the table's order
    };

    // `named`: the sync_uuids of the records and tombstones, repeats allowed.
    PayloadLocalRows(DatabaseConnection& connection, const SyncEntity& entity, std::vector<QString> named);
    // Every synchronised row: what the constructor above reads for as many names as
    // `reads_every_row` admits, without the names.
    struct EveryRow {};
    PayloadLocalRows(DatabaseConnection& connection, const SyncEntity& entity, EveryRow);
    static bool reads_every_row(std::size_t named);

    const Row* find(const QString& uuid) const;
    // The position of a column in Row::stored; -1 when the table has none of that name.
    int column_index(const QString& column) const;
    // Every row's columns by sync_uuid, moved out: the form an export keeps its rows in.
    std::map<QString, std::vector<DatabaseValue>> take_stored();

private:
    void read_every_row(DatabaseConnection& connection, const SyncEntity& entity);
    void keep(const DatabaseCursor& row);

    QHash<QString, Row> _rows;
    QHash<QString, int> _columns;
    int _uuid_column = -1;
    int _updated_column = -1;
};

}  // namespace marivelt
