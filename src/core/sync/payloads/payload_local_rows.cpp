/*
 * Reads an entity's local rows into a hash by sync_uuid, each with its columns in table order and
 * a normalised updated_at. Both constructors pass their rows to keep(), which learns the column
 * positions from the first one; until a row is kept, column_index answers -1 for every name.
 * take_stored empties the hash, so look-ups with find have to come before it.
 */
#include "core/sync/payloads/payload_local_rows.h"

#include "core/database/database_connection.h"
#include "core/sync/payloads/sync_time.h"

#include <algorithm>
#include <string>

namespace marivelt {

namespace {

// Fewer rows than this named by an apply are read one by one, more with one scan.
constexpr std::size_t LOCAL_ROWS_READ_ONE_BY_ONE = 2000;

std::string local_rows_table(const SyncEntity& entity) {
    return "\"" + entity.table.toStdString() + "\"";
}

}  // namespace

PayloadLocalRows::PayloadLocalRows(DatabaseConnection& connection, const SyncEntity& entity,
                                   std::vector<QString> named) {
    // Only the named rows are ever looked up, so reading more of them changes nothing.
    if (reads_every_row(named.size())) {
        read_every_row(connection, entity);
        return;
    }
    // std::unique drops only neighbouring repeats, hence the sort: "b", "a", "b" becomes two
    // queries, not three.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    const std::string one = "SELECT * FROM " + local_rows_table(entity) + " WHERE sync_uuid = ?";
    for (const QString& uuid : named) {
        // Rows with an empty sync_uuid are left out here just as in the full scan.
        if (!uuid.isEmpty()) connection.query(one, {uuid}, [this](const DatabaseCursor& row) { keep(row); });
    }
}

PayloadLocalRows::PayloadLocalRows(DatabaseConnection& connection, const SyncEntity& entity, EveryRow) {
    read_every_row(connection, entity);
}

bool PayloadLocalRows::reads_every_row(std::size_t named) {
    // Repeats count too, as the names are not yet reduced: 1999 names are read one by one, 2000 by
    // a scan.
    return named >= LOCAL_ROWS_READ_ONE_BY_ONE;
}

void PayloadLocalRows::read_every_row(DatabaseConnection& connection, const SyncEntity& entity) {
    connection.query("SELECT * FROM " + local_rows_table(entity) + " WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''",
                     {}, [this](const DatabaseCursor& row) { keep(row); });
}

void PayloadLocalRows::keep(const DatabaseCursor& row) {
    const int count = row.column_count();
    if (_columns.isEmpty()) {
        for (int i = 0; i < count; ++i) _columns.insert(row.column_name(i), i);
        _uuid_column = _columns.value(QStringLiteral("sync_uuid"), -1);
        _updated_column = _columns.value(QStringLiteral("updated_at"), -1);
    }
    Row local;
    local.stored.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) local.stored.push_back(row.value(i));
    local.updated_at =
        sync_time::normalize_ts(_updated_column >= 0 ? local.stored[_updated_column].to_text() : QString());
    const QString uuid = _uuid_column >= 0 ? local.stored[_uuid_column].to_text() : QString();
    // A later row with the same sync_uuid would replace the earlier one.
    _rows.insert(uuid, std::move(local));
}

const PayloadLocalRows::Row* PayloadLocalRows::find(const QString& uuid) const {
    const auto found = _rows.constFind(uuid);
    // The pointer leads into the hash and holds only until take_stored clears it.
    return found == _rows.constEnd() ? nullptr : &*found;
}

int PayloadLocalRows::column_index(const QString& column) const {
    return _columns.value(column, -1);
}

std::map<QString, std::vector<DatabaseValue>> PayloadLocalRows::take_stored() {
    std::map<QString, std::vector<DatabaseValue>> stored;
    for (auto row = _rows.begin(); row != _rows.end(); ++row) stored.emplace(row.key(), std::move(row->stored));
    // The rows have just been moved from; clearing keeps find from returning emptied ones.
    _rows.clear();
    return stored;
}

}  // namespace marivelt
