/*
 * Writes the start and end of connections to `connection_history` and lists them again.
 * record_connect inserts a row and remembers its id and sync_uuid in `_open`; record_disconnect
 * moves the id to `_finished` and fills in end time and duration. `_mutex` guards these two
 * containers and `_next_id`, and is held across the database write. Times come from SQL's own
 * clock, so start, end and duration are measured alike.
 */
#include "core/records/history_manager.h"

#include "core/database/case_folding.h"
#include "core/database/database.h"
#include "core/database/edit_time.h"
#include "core/database/like_pattern.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger history_manager_log("marivelt.core.history_manager");

// Whole seconds between the start and now, exact for both stored time forms.
constexpr const char* DURATION_SQL =
    "MAX(0, CAST(strftime('%s', 'now') AS INTEGER) - CAST(strftime('%s', connected_at) AS INTEGER))";

}  // namespace

const RecordTable<ConnectionRecord>& connection_record_table() {
    // The two whole-history users of this mapping, select_list and read_all in list_connections,
    // rely on the same entries, so a column added here is both selected and read.
    static const RecordTable<ConnectionRecord> table(
        "connection_history", {
                                  record_column<&ConnectionRecord::id>("id"),
                                  record_column<&ConnectionRecord::host_id>("host_id"),
                                  record_column<&ConnectionRecord::host_label>("host_label"),
                                  record_column<&ConnectionRecord::address>("address"),
                                  record_column<&ConnectionRecord::protocol>("protocol"),
                                  record_column<&ConnectionRecord::connected_at>("connected_at"),
                                  record_column<&ConnectionRecord::disconnected_at>("disconnected_at"),
                                  record_column<&ConnectionRecord::duration_seconds>("duration_seconds"),
                                  record_column<&ConnectionRecord::sync_uuid>("sync_uuid"),
                                  record_column<&ConnectionRecord::updated_at>("updated_at"),
                              });
    return table;
}

// Keeps a reference, so the database must outlive the manager.
HistoryManager::HistoryManager(Database& db) : _db(db) {}

// Picks the larger of the highest stored id plus one and `_next_id`. With 7 as the highest id and
// `_next_id` 1 the row gets 8 and `_next_id` becomes 9; if the table is then cleared, MAX(id) is
// null, COALESCE makes it 0 + 1 = 1, and the next row still gets 9. connected_at is not named, so
// the column's default fills it.
std::int64_t HistoryManager::record_connect(std::optional<std::int64_t> host_id, const QString& host_label,
                                            const QString& address, const QString& protocol) {
    std::lock_guard guard(_mutex);
    const QString sync_uuid = new_sync_uuid();
    const auto id = _db.execute(
                           "INSERT INTO connection_history (id, host_id, host_label, address, protocol, sync_uuid) "
                           "VALUES ((SELECT MAX(COALESCE(MAX(id), 0) + 1, ?) FROM connection_history), ?, ?, ?, ?, ?)",
                           {_next_id, host_id, host_label, address, protocol, sync_uuid})
                        .last_row_id;
    // Runs after the insert, so an insert that throws leaves `_next_id` and `_open` as they were.
    _next_id = id + 1;
    _open[id] = sync_uuid;
    history_manager_log.debug("Recorded connection start: %s (%s)", host_label, address);
    return id;
}

// Takes its id by the same rule as record_connect but stays out of `_open`, so
// record_disconnect_all_open passes it by. Its end time is already set, so a record_disconnect
// with this id matches no row.
std::int64_t HistoryManager::record_failed_connect(std::optional<std::int64_t> host_id, const QString& host_label,
                                                   const QString& address, const QString& protocol) {
    std::lock_guard guard(_mutex);
    const auto id = _db.execute(
                           "INSERT INTO connection_history "
                           "(id, host_id, host_label, address, protocol, disconnected_at, sync_uuid) "
                           "VALUES ((SELECT MAX(COALESCE(MAX(id), 0) + 1, ?) FROM connection_history), "
                           "?, ?, ?, ?, CURRENT_TIMESTAMP, ?)",
                           {_next_id, host_id, host_label, address, protocol, new_sync_uuid()})
                        .last_row_id;
    _next_id = id + 1;
    history_manager_log.debug("Recorded failed connect: %s (%s)", host_label, address);
    return id;
}

void HistoryManager::record_disconnect(std::int64_t record_id) {
    std::lock_guard guard(_mutex);
    // The duration is computed in SQL from the stored connected_at: a start at 12:00:00 ended at
    // 12:01:30 gives 90, and a clock set back in between gives 0 through MAX.
    const std::string set = std::string("UPDATE connection_history SET disconnected_at = CURRENT_TIMESTAMP, ") +
                            SET_EDIT_TIME + ", duration_seconds = " + DURATION_SQL;
    const auto open = _open.find(record_id);
    if (open != _open.end()) {
        // A copy, since the erase on the next line destroys the stored string.
        const QString sync_uuid = open->second;
        _open.erase(open);
        // From here on a second call with this id does nothing: it is no longer in `_open`, and
        // `_finished` keeps it out of the branch below.
        _finished.insert(record_id);
        // The sync_uuid must match too, so another row that has come to carry this id is left
        // alone; the null check keeps an end time that is already stored.
        _db.execute(set + " WHERE id = ? AND sync_uuid = ? AND disconnected_at IS NULL", {record_id, sync_uuid});
    } else if (!_finished.contains(record_id)) {
        // A row this process did not record (left open by an earlier run).
        _db.execute(set + " WHERE id = ? AND disconnected_at IS NULL", {record_id});
    }
}

void HistoryManager::record_disconnect_all_open() {
    std::vector<std::int64_t> open;
    {
        // The ids are copied and the lock is released before the loop, because record_disconnect
        // takes the same non-recursive mutex and erases from `_open`.
        std::lock_guard guard(_mutex);
        for (const auto& [id, sync_uuid] : _open) open.push_back(id);
    }
    for (const std::int64_t id : open) {
        // Caught per row, so one failed update does not keep the remaining rows open.
        try {
            record_disconnect(id);
        } catch (const std::exception& failure) {
            history_manager_log.exception(failure, "Cannot record the end of connection %lld",
                                          static_cast<long long>(id));
        }
    }
    if (!open.empty())
        history_manager_log.info("Recorded the end of %d open connection(s)", static_cast<int>(open.size()));
}

std::vector<ConnectionRecord> HistoryManager::list_connections(int limit, const QString& search) {
    const std::string select = "SELECT " + connection_record_table().select_list() + " FROM connection_history";
    // julianday turns both stored time forms into numbers that compare by instant, where comparing
    // the text would not; the id settles equal instants in favour of the later row.
    const std::string order = " ORDER BY julianday(connected_at) DESC, id DESC LIMIT ?";
    std::vector<DatabaseRow> rows;
    if (search.isEmpty()) {
        rows = _db.fetchall(select + order, {limit});
    } else {
        // The pattern is folded like the columns it is compared with, and is bound twice, for
        // label and address.
        const QString pattern = folded_contains_pattern(search);
        rows = _db.fetchall(select + " WHERE casefold(host_label) LIKE ?" + LIKE_ESCAPE +
                                " OR casefold(address) LIKE ?" + LIKE_ESCAPE + order,
                            {pattern, pattern, limit});
    }
    std::vector<ConnectionRecord> records = connection_record_table().read_all(std::move(rows));
    // Changes the returned records; the stored rows keep their empty protocol.
    for (auto& record : records) {
        if (record.protocol.isEmpty()) record.protocol = QStringLiteral("ssh");
    }
    return records;
}

// The condition matches all rows. `_next_id`, `_open` and `_finished` are kept, so a connection
// still open now finds no row to close later and its id is not handed out again.
void HistoryManager::clear_history() {
    _db.delete_synced("connection_history", "connection_history", "1 = 1", {});
}

}  // namespace marivelt
