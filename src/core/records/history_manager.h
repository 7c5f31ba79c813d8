#pragma once

#include "core/models/record_table.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace marivelt {

class Database;

// One row of `connection_history`. A row without an end time and duration stands for a
// connection still open (or one that ended without being recorded); a row with an end time
// but no duration, for a connect that failed.
struct ConnectionRecord {
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> host_id;
    QString host_label;  // a null or empty stored label reads as empty text
    QString address;
    QString protocol = QStringLiteral("ssh");  // a null or empty stored protocol reads as "ssh"
    std::optional<QString> connected_at;
    std::optional<QString> disconnected_at;
    std::optional<std::int64_t> duration_seconds;
    std::optional<QString> sync_uuid;
    std::optional<QString> updated_at;
};

const RecordTable<ConnectionRecord>& connection_record_table();

// Keeps one history row per established connection: which host, when it started and
// ended and how long it lasted, in whole seconds; and one per connect that failed where the
// caller records it.
class HistoryManager {
public:
    explicit HistoryManager(Database& db);

    // Returns the id that the caller hands back to record_disconnect once.
    std::int64_t record_connect(std::optional<std::int64_t> host_id, const QString& host_label, const QString& address,
                                const QString& protocol = QStringLiteral("ssh"));
    void record_disconnect(std::int64_t record_id);
    // A connect that never came up: a row that ends as it starts, now, without a duration.
    std::int64_t record_failed_connect(std::optional<std::int64_t> host_id, const QString& host_label,
                                       const QString& address, const QString& protocol);
    // Records the end of every row this process opened and has not closed yet. The quit flow calls it when
    // it closes the connections, since sessions still open at quit are the normal case.
    void record_disconnect_all_open();
    // Newest first by the instant of the start, whichever time form the row carries.
    std::vector<ConnectionRecord> list_connections(int limit = 100, const QString& search = {});
    void clear_history();

private:
    Database& _db;
    std::mutex _mutex;
    // Ids handed out by this process never repeat (a cleared table would otherwise give
    // them out again), and each open row is closed only while it still is the same row.
    std::int64_t _next_id = 1;
    std::unordered_map<std::int64_t, QString> _open;  // id -> sync_uuid of rows recorded here
    std::unordered_set<std::int64_t> _finished;       // ids recorded here and already handed back
};

}  // namespace marivelt
