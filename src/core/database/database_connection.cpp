/*
 * Runs SQL on one SQLite handle. Writes and reads take the same path: enter the connection's
 * mutex, take or prepare a statement, bind the values by position, step to the end, and raise a
 * DatabaseError if SQLite stops for another reason. The row readers are layers over the cursor
 * query, and the delete with tombstones is built from those same reads and writes. A write that
 * finds no transaction opens one and leaves it open, so the caller must finish with commit or
 * rollback.
 */
#include "core/database/database_connection.h"

#include "core/database/database_error.h"
#include "core/database/statement_cache.h"
#include "utils/errors.h"

#include <sqlite3.h>

#include <memory>

namespace marivelt {

namespace {

// Holds the connection's own (recursive) mutex for the whole life of one statement, so
// that its steps and its error message are not interleaved with another thread's use.
class ConnectionMutex {
public:
    explicit ConnectionMutex(sqlite3* handle) : _mutex(sqlite3_db_mutex(handle)) { sqlite3_mutex_enter(_mutex); }
    ~ConnectionMutex() { sqlite3_mutex_leave(_mutex); }
    ConnectionMutex(const ConnectionMutex&) = delete;
    ConnectionMutex& operator=(const ConnectionMutex&) = delete;

private:
    sqlite3_mutex* _mutex;
};

// Frees the compiled statement when prepare throws after compiling, as it does for unwanted
// trailing text.
struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// `keyword` must be in upper case, since only the letters of the SQL are raised before comparing.
// For "\n update hosts" and UPDATE, i stops at 2, six letters match and end is 8, a space, so the
// answer is true. "UPDATED" fails because a letter follows the word.
bool starts_with_keyword(std::string_view sql, std::string_view keyword) {
    size_t i = 0;
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '\t' || sql[i] == '\r')) ++i;
    if (sql.size() - i < keyword.size()) return false;
    for (size_t k = 0; k < keyword.size(); ++k) {
        char c = sql[i + k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != keyword[k]) return false;
    }
    const size_t end = i + keyword.size();
    return end == sql.size() || !((sql[end] >= 'A' && sql[end] <= 'Z') || (sql[end] >= 'a' && sql[end] <= 'z'));
}

// Data-changing statements open a transaction; schema and control statements do not.
bool opens_transaction(std::string_view sql) {
    return starts_with_keyword(sql, "INSERT") || starts_with_keyword(sql, "UPDATE") ||
           starts_with_keyword(sql, "DELETE") || starts_with_keyword(sql, "REPLACE") ||
           starts_with_keyword(sql, "WITH");
}

StatementPtr prepare(sqlite3* handle, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    StatementPtr statement(raw);
    if (rc != SQLITE_OK) DatabaseError::raise(handle, rc);
    // SQLite reports success but gives no statement for text that is empty or holds only a
    // comment.
    if (!statement) throw InvalidArgumentError("Empty SQL statement");
    const char* end = sql.data() + sql.size();
    // SQLite compiles the first statement and points tail past it. The second half of "DELETE FROM
    // a; DELETE FROM b" would be dropped silently, so whatever follows except white space and
    // semicolons is refused.
    for (const char* p = tail; p && p < end; ++p) {
        if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';')
            throw InvalidArgumentError("Only one statement can be run at a time");
    }
    return statement;
}

// The statement of one call: from the connection's cache and given back to it, or
// prepared for the call alone.
class CachedOrOwnStatement {
public:
    CachedOrOwnStatement(sqlite3* handle, std::string_view sql, StatementCache* cache)
        : _handle(handle), _sql(sql), _cache(cache) {
        if (_cache) _statement = _cache->take(handle, sql);
        // Ownership passes from the smart pointer to this object. If prepare throws, the
        // destructor does not run, so nothing is given back.
        if (!_statement) _statement = prepare(handle, sql).release();
    }
    ~CachedOrOwnStatement() {
        if (_cache) {
            _cache->give_back(_handle, _sql, _statement);
        } else {
            sqlite3_finalize(_statement);
        }
    }
    CachedOrOwnStatement(const CachedOrOwnStatement&) = delete;
    CachedOrOwnStatement& operator=(const CachedOrOwnStatement&) = delete;

    sqlite3_stmt* get() const { return _statement; }

private:
    sqlite3* _handle;
    // A view, not a copy: the destructor still reads it, so the caller's text must outlive this
    // object.
    std::string_view _sql;
    StatementCache* _cache;
    sqlite3_stmt* _statement = nullptr;
};

void bind(sqlite3* handle, sqlite3_stmt* statement, const DatabaseParams& params) {
    // Checked here because SQLite would run the statement with a missing parameter taken as NULL.
    const int expected = sqlite3_bind_parameter_count(statement);
    if (expected != static_cast<int>(params.size())) {
        throw InvalidArgumentError(
            QStringLiteral("The statement takes %1 parameters, %2 given").arg(expected).arg(params.size()));
    }
    for (int i = 0; i < expected; ++i) {
        const auto& storage = params[static_cast<size_t>(i)].storage();
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(storage)) {
            rc = sqlite3_bind_null(statement, i + 1);
        } else if (const auto* integer = std::get_if<std::int64_t>(&storage)) {
            rc = sqlite3_bind_int64(statement, i + 1, *integer);
        } else if (const auto* real = std::get_if<double>(&storage)) {
            rc = sqlite3_bind_double(statement, i + 1, *real);
        } else if (const auto* text = std::get_if<QString>(&storage)) {
            const QByteArray utf8 = text->toUtf8();  // a null QString still binds as empty text
            // Parameters count from 1, hence i + 1. The UTF-8 copy dies with this branch, so
            // SQLITE_TRANSIENT makes SQLite take its own.
            rc = sqlite3_bind_text64(statement, i + 1, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (const auto* bytes = std::get_if<QByteArray>(&storage)) {
            // A zeroblob of length 0 keeps empty bytes a BLOB; binding a null pointer would store
            // NULL instead.
            rc = bytes->isEmpty() ? sqlite3_bind_zeroblob(statement, i + 1, 0)
                                  : sqlite3_bind_blob64(statement, i + 1, bytes->constData(),
                                                        static_cast<sqlite3_uint64>(bytes->size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) DatabaseError::raise(handle, rc);
    }
}

}  // namespace

ExecuteResult DatabaseConnection::execute(std::string_view sql, const DatabaseParams& params) {
    // Declared first, so released last: the statement is given back or finalized, and an error
    // message read, while the mutex is still held.
    ConnectionMutex guard(_handle);
    const CachedOrOwnStatement statement(_handle, sql, _cache);
    bind(_handle, statement.get(), params);
    // Both tests are needed. The keyword alone would take "WITH ... SELECT" for a write, and the
    // read-only flag alone would open a transaction for CREATE TABLE. Coming after prepare and
    // bind, BEGIN is not reached by a statement that fails in either.
    if (sqlite3_get_autocommit(_handle) && !sqlite3_stmt_readonly(statement.get()) && opens_transaction(sql)) {
        begin();
    }
    int rc;
    // Rows, such as those of a RETURNING clause, are discarded, but stepping must go on until
    // SQLite reports the statement done.
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) DatabaseError::raise(_handle, rc);
    // Both numbers belong to the connection, not the statement, so they are read before another
    // thread can run a write.
    return ExecuteResult{sqlite3_last_insert_rowid(_handle), sqlite3_changes64(_handle)};
}

int DatabaseCursor::column_count() const {
    return sqlite3_column_count(_statement);
}

QString DatabaseCursor::column_name(int column) const {
    return QString::fromUtf8(sqlite3_column_name(_statement, column));
}

// The stored type of this row's value decides, not the declared column type, so one column may
// give different types in different rows. NULL takes the default branch.
DatabaseValue DatabaseCursor::value(int column) const {
    switch (sqlite3_column_type(_statement, column)) {
        case SQLITE_INTEGER:
            return DatabaseValue(static_cast<std::int64_t>(sqlite3_column_int64(_statement, column)));
        case SQLITE_FLOAT:
            return DatabaseValue(sqlite3_column_double(_statement, column));
        case SQLITE_TEXT: {
            // SQLite's pointer lasts only until the next step or conversion; fromUtf8 copies the
            // text out in time.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_statement, column));
            return DatabaseValue(QString::fromUtf8(text, sqlite3_column_bytes(_statement, column)));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(_statement, column));
            return DatabaseValue(QByteArray(data, sqlite3_column_bytes(_statement, column)));
        }
        default:
            return DatabaseValue();
    }
}

void DatabaseConnection::query(std::string_view sql, const DatabaseParams& params,
                               const std::function<void(const DatabaseCursor&)>& visit) {
    // Held until the last row, so other threads wait while `visit` runs. The mutex is recursive,
    // so `visit` may itself run statements on this connection.
    ConnectionMutex guard(_handle);
    const CachedOrOwnStatement statement(_handle, sql, _cache);
    bind(_handle, statement.get(), params);
    const DatabaseCursor cursor(statement.get());
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) visit(cursor);
    if (rc != SQLITE_DONE) DatabaseError::raise(_handle, rc);
}

void DatabaseConnection::for_each_row(std::string_view sql, const DatabaseParams& params,
                                      const std::function<void(DatabaseRow&&)>& visit) {
    std::shared_ptr<const QStringList> names;
    query(sql, params, [&](const DatabaseCursor& cursor) {
        const int count = cursor.column_count();
        // The names are read once, at the first row, and shared by the rows that follow. An empty
        // result never gets here.
        if (!names) {
            QStringList list;
            for (int i = 0; i < count; ++i) list.append(cursor.column_name(i));
            names = std::make_shared<const QStringList>(std::move(list));
        }
        std::vector<DatabaseValue> values;
        values.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) values.push_back(cursor.value(i));
        visit(DatabaseRow(names, std::move(values)));
    });
}

std::optional<DatabaseRow> DatabaseConnection::fetchone(std::string_view sql, const DatabaseParams& params) {
    std::optional<DatabaseRow> first;
    for_each_row(sql, params, [&](DatabaseRow&& row) {
        // Later rows are still read and dropped, so a query that can match many is better given a
        // LIMIT.
        if (!first) first = std::move(row);
    });
    return first;
}

std::vector<DatabaseRow> DatabaseConnection::fetchall(std::string_view sql, const DatabaseParams& params) {
    std::vector<DatabaseRow> rows;
    for_each_row(sql, params, [&](DatabaseRow&& row) { rows.push_back(std::move(row)); });
    return rows;
}

bool DatabaseConnection::in_transaction() const {
    return sqlite3_get_autocommit(_handle) == 0;
}

void DatabaseConnection::begin() {
    // SQLite refuses a BEGIN inside an open transaction, and that raises here.
    const int rc = sqlite3_exec(_handle, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) DatabaseError::raise(_handle, rc);
}

void DatabaseConnection::commit() {
    if (!in_transaction()) return;
    const int rc = sqlite3_exec(_handle, "COMMIT", nullptr, nullptr, nullptr);
    // A COMMIT refused as busy leaves the transaction open, so the caller can still roll it back.
    if (rc != SQLITE_OK) DatabaseError::raise(_handle, rc);
}

void DatabaseConnection::rollback() {
    // Some SQLite errors end the transaction by themselves, hence the check. The result is ignored
    // so that an error already being handled is not replaced.
    if (in_transaction()) sqlite3_exec(_handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

QStringList DatabaseConnection::table_columns(std::string_view table) {
    QStringList columns;
    for (const auto& row :
         fetchall("SELECT name FROM pragma_table_info(?)", {QString::fromUtf8(table.data(), table.size())})) {
        columns.append(row[0].to_text());
    }
    return columns;
}

void DatabaseConnection::add_tombstone(const QString& entity_type, const QString& sync_uuid) {
    // The fixed-width UTC time sorts as text in order of time.
    execute(
        "INSERT OR REPLACE INTO sync_tombstones (entity_type, sync_uuid, deleted_at) "
        "VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))",
        {entity_type, sync_uuid});
}

std::int64_t DatabaseConnection::delete_synced(std::string_view table, const QString& entity_type,
                                               std::string_view where, const DatabaseParams& params) {
    const std::string select =
        std::string("SELECT sync_uuid FROM ") + std::string(table) + " WHERE " + std::string(where);
    // The identities must be read before the delete removes them, and fetchall finishes that read
    // before the first tombstone is written. The same `params` serve both statements, as both end
    // in the same `where`.
    for (const auto& row : fetchall(select, params)) {
        const QString sync_uuid = row[0].to_text();
        if (!sync_uuid.isEmpty()) add_tombstone(entity_type, sync_uuid);
    }
    const std::string remove = std::string("DELETE FROM ") + std::string(table) + " WHERE " + std::string(where);
    // With three rows matched and one lacking a sync_uuid, two tombstones are written and 3 is
    // returned. Rows removed by a foreign key cascade are not counted.
    return execute(remove, params).rows_changed;
}

}  // namespace marivelt
