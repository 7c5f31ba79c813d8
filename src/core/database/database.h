#pragma once

#include "core/database/database_connection.h"
#include "core/database/database_error.h"
#include "core/database/database_row.h"
#include "core/database/database_value.h"
#include "core/database/table_change_counts.h"

#include <QString>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;

namespace marivelt {

// A new random sync identity: a version-4 UUID, 36 lower-case characters with hyphens.
QString new_sync_uuid();

// The one SQLite connection of the process to "marivelt.db". Writes (`execute` and
// `connection` blocks) hold one non-recursive lock; `fetchone` and `fetchall` take none
// and are safe from any thread (the connection is opened in serialized mode). The
// connection is opened on first use with WAL, foreign keys on and a 5 s busy time-out,
// and again after `close`.
class Database {
public:
    explicit Database(const QString& path);
    explicit Database(const std::filesystem::path& path);
    explicit Database(const char* path) : Database(QString::fromUtf8(path)) {}
    ~Database();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return _path; }
    bool is_open() const;

    // Creates the tables, the default vault row, runs the upgrade steps and creates the
    // indexes. Harmless to run again. Raises the SQLite error of a failing step.
    void initialize();

    // One data-changing statement under the lock, committed at once. A failing statement
    // changes nothing.
    ExecuteResult execute(std::string_view sql, const DatabaseParams& params = {});
    std::optional<DatabaseRow> fetchone(std::string_view sql, const DatabaseParams& params = {});
    std::vector<DatabaseRow> fetchall(std::string_view sql, const DatabaseParams& params = {});
    // An unlocked read like fetchall that hands each row to `visit` in place.
    void query(std::string_view sql, const DatabaseParams& params,
               const std::function<void(const DatabaseCursor&)>& visit);

    // Runs `body(DatabaseConnection&)` under the lock as one transaction: committed when
    // the body returns, rolled back before the lock is released when it throws (the
    // error is then rethrown). The body must not call `execute` or open another block.
    template <typename Body>
    auto connection(Body&& body) -> std::invoke_result_t<Body, DatabaseConnection&> {
        return block(std::forward<Body>(body), true);
    }

    // As `connection`, but its commit leaves the log as it is, where SQLite would copy a
    // long log into the database file before the commit returns: for a sync's large
    // writes, whose run has checkpoint_log_aside copy it after, away from the lock.
    template <typename Body>
    auto connection_without_checkpoint(Body&& body) -> std::invoke_result_t<Body, DatabaseConnection&> {
        return block(std::forward<Body>(body), false);
    }

    // Runs `body()` under the write lock, without the connection (nor opening it): for
    // readers of their own that must start while no write of this process can commit.
    template <typename Body>
    auto with_writes_held(Body&& body) -> std::invoke_result_t<Body> {
        std::lock_guard lock(_lock);
        return body();
    }

    // Tombstones and deletes the rows of a synchronised table in one block (see
    // DatabaseConnection::delete_synced); returns the number of rows deleted.
    std::int64_t delete_synced(std::string_view table, const QString& entity_type, std::string_view where,
                               const DatabaseParams& params);

    void close();

    // How far the rows of `tables` and the keys of `referred` changed through this
    // connection, for telling later whether any of them did (see TableChangeCounts).
    // Takes the write lock briefly: called inside a `connection` block (which holds it
    // already) it would wait forever.
    TableChangeStamp change_stamp(const std::vector<std::string>& tables, const std::vector<std::string>& referred);

private:
    // Holds back the copy of the log at commits while it lives.
    class CheckpointsHeld {
    public:
        CheckpointsHeld(sqlite3* handle, bool held);
        ~CheckpointsHeld();
        CheckpointsHeld(const CheckpointsHeld&) = delete;
        CheckpointsHeld& operator=(const CheckpointsHeld&) = delete;

    private:
        sqlite3* _handle;
    };

    template <typename Body>
    auto block(Body&& body, bool checkpoints) -> std::invoke_result_t<Body, DatabaseConnection&> {
        using Result = std::invoke_result_t<Body, DatabaseConnection&>;
        std::lock_guard lock(_lock);
        DatabaseConnection connection(handle());
        const CheckpointsHeld held(connection.handle(), !checkpoints);
        try {
            if constexpr (std::is_void_v<Result>) {
                body(connection);
                connection.commit();
            } else {
                Result result = body(connection);
                connection.commit();
                return result;
            }
        } catch (...) {
            connection.rollback();
            throw;
        }
    }

    sqlite3* handle();
    sqlite3* open_connection();

    QString _path;
    std::mutex _lock;          // held by every write
    mutable std::mutex _open;  // guards opening and closing the handle
    sqlite3* _handle = nullptr;
    TableChangeCounts _table_changes;
};

}  // namespace marivelt
