/*
 * Opens SQLite files by path to copy one into another, change a page size or leave WAL mode. The
 * public functions get their connections from open_sqlite, and the owning pointers close them on
 * return and on throw. A failed call is turned into an exception by DatabaseError::raise.
 */
#include "core/database/database_copy.h"

#include "core/database/database_error.h"

#include <QFile>

#include <sqlite3.h>

#include <memory>

namespace marivelt {

namespace {

struct SqliteCloser {
    void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;

SqlitePtr open_sqlite(const QString& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    // Owned before the check: SQLite usually hands out a handle even when opening fails, and it
    // must still be closed after raise has read its message.
    SqlitePtr handle(raw);
    if (rc != SQLITE_OK) DatabaseError::raise(raw, rc);
    sqlite3_busy_timeout(raw, 5000);
    return handle;
}

int page_size_of(sqlite3* handle) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(handle, "PRAGMA page_size", -1, &raw, nullptr);
    if (rc != SQLITE_OK) DatabaseError::raise(handle, rc);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    rc = sqlite3_step(raw);
    if (rc != SQLITE_ROW) DatabaseError::raise(handle, rc);
    return sqlite3_column_int(raw, 0);
}

void run(sqlite3* handle, const char* sql) {
    const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) DatabaseError::raise(handle, rc);
}

}  // namespace

void adopt_page_size(const QString& path, const QString& model) {
    // The temporary connection to the model closes at the end of this statement, before the
    // rewrite begins.
    const int wanted = page_size_of(open_sqlite(model, SQLITE_OPEN_READONLY).get());
    SqlitePtr database = open_sqlite(path, SQLITE_OPEN_READWRITE);
    if (page_size_of(database.get()) == wanted) return;
    // A file in WAL mode keeps its page size: it leaves that mode for the rewrite.
    run(database.get(), "PRAGMA journal_mode=DELETE");
    run(database.get(), QStringLiteral("PRAGMA page_size = %1").arg(wanted).toUtf8().constData());
    run(database.get(), "VACUUM");
    // SQLite reports no error for a page size it does not apply, so the result is read back.
    if (page_size_of(database.get()) != wanted)
        DatabaseError::raise("The page size of " + path.toStdString() + " could not be changed", SQLITE_ERROR,
                             SQLITE_ERROR);
}

void copy_database_online(const QString& source_path, const QString& destination_path) {
    SqlitePtr source = open_sqlite(source_path, SQLITE_OPEN_READWRITE);
    SqlitePtr destination = open_sqlite(destination_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup* backup = sqlite3_backup_init(destination.get(), "main", source.get(), "main");
    if (!backup) DatabaseError::raise(destination.get(), sqlite3_errcode(destination.get()));
    const int step = sqlite3_backup_step(backup, -1);
    // Finished before either code is checked: raise throws, which would leave the backup
    // unreleased.
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) DatabaseError::raise(destination.get(), step);
    if (finish != SQLITE_OK) DatabaseError::raise(destination.get(), finish);
}

void use_rollback_journal(const QString& path) {
    SqlitePtr database = open_sqlite(path, SQLITE_OPEN_READWRITE);
    run(database.get(), "PRAGMA journal_mode=DELETE");
}

}  // namespace marivelt
