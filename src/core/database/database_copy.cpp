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
    SqlitePtr handle(raw);
    if (rc != SQLITE_OK) DatabaseError::raise(raw, rc);
    sqlite3_busy_timeout(raw, 5000);
    return handle;
}

}  // namespace

void copy_database_online(const QString& source_path, const QString& destination_path) {
    SqlitePtr source = open_sqlite(source_path, SQLITE_OPEN_READWRITE);
    SqlitePtr destination = open_sqlite(destination_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup* backup = sqlite3_backup_init(destination.get(), "main", source.get(), "main");
    if (!backup) DatabaseError::raise(destination.get(), sqlite3_errcode(destination.get()));
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) DatabaseError::raise(destination.get(), step);
    if (finish != SQLITE_OK) DatabaseError::raise(destination.get(), finish);
}

}  // namespace marivelt
