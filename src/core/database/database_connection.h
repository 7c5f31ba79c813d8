#pragma once

#include "core/database/database_cursor.h"
#include "core/database/database_row.h"
#include "core/database/database_value.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace marivelt {

class StatementCache;

// What a data-changing statement did.
struct ExecuteResult {
    std::int64_t last_row_id = 0;   // row id of the last insert on the connection
    std::int64_t rows_changed = 0;  // rows inserted, updated or deleted by the statement
};

// The one open connection, as handed to a `Database::connection` block. It never
// commits on its own: a data-changing statement opens a transaction when none is open
// (schema statements run on their own), and the block ends it. Values are always bound,
// never written into the SQL text. Each statement runs under the connection's own
// mutex, so a read from another thread never interleaves with it.
class DatabaseConnection {
public:
    explicit DatabaseConnection(sqlite3* handle) : _handle(handle) {}

    ExecuteResult execute(std::string_view sql, const DatabaseParams& params = {});
    std::optional<DatabaseRow> fetchone(std::string_view sql, const DatabaseParams& params = {});
    std::vector<DatabaseRow> fetchall(std::string_view sql, const DatabaseParams& params = {});

    // Runs a query and hands each result row to `visit`, without collecting them.
    void for_each_row(std::string_view sql, const DatabaseParams& params,
                      const std::function<void(DatabaseRow&&)>& visit);
    // Likewise, with the row read in place through a cursor (valid during the call only).
    void query(std::string_view sql, const DatabaseParams& params,
               const std::function<void(const DatabaseCursor&)>& visit);

    bool in_transaction() const;
    void begin();     // an explicit deferred transaction
    void commit();    // nothing to do when no transaction is open
    void rollback();  // likewise; never throws

    // The column names of a table, in their stored order (empty for a missing table).
    QStringList table_columns(std::string_view table);

    // Writes (or replaces) the tombstone of a deleted synchronised row, timed now in UTC
    // as YYYY-MM-DDTHH:MM:SSZ.
    void add_tombstone(const QString& entity_type, const QString& sync_uuid);

    // Tombstone rule: tombstones for the rows of `table` selected by `where` that carry a
    // non-empty sync_uuid, then deletes those rows; returns the number deleted. `table`
    // and `where` are fixed SQL of the caller, the values go in `params`. Run inside a
    // block, so that a delete the database refuses leaves no tombstone behind.
    std::int64_t delete_synced(std::string_view table, const QString& entity_type, std::string_view where,
                               const DatabaseParams& params);

    sqlite3* handle() const { return _handle; }

    // Statements of this connection object are then prepared once per text and kept in
    // `cache` (none: prepared at every call). The cache must outlive the object's use.
    void use_statement_cache(StatementCache* cache) { _cache = cache; }

private:
    sqlite3* _handle;
    StatementCache* _cache = nullptr;
};

}  // namespace marivelt
