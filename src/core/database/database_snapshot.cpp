#include "core/database/database_snapshot.h"

#include "core/database/database_error.h"
#include "core/database/sqlite_memory.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <string>

namespace marivelt {

DatabaseSnapshot::DatabaseSnapshot(const QString& path) {
    prepare_sqlite_memory();
    const QByteArray utf8 = path.toUtf8();
    int rc = sqlite3_open_v2(utf8.constData(), &_handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(_handle, 1);
        sqlite3_busy_timeout(_handle, 5000);
        // A snapshot's reads go over each row about once (an export's part reads its own
        // range): a small page cache serves them. An export opens one per part, sixteen on
        // eight cores, and at SQLite's own 2 MiB each they filled up beside the cloud's copy
        // being read.
        rc = sqlite3_exec(_handle, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        // The schema is read before the transaction, in a read of its own: the first
        // query, which fixes the state, then costs little, so a caller may run it under
        // a lock that holds writers back.
        rc = sqlite3_exec(_handle, "SELECT 1 FROM sqlite_master LIMIT 0", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        // The read transaction starts with the first query and lasts until the end.
        rc = sqlite3_exec(_handle, "BEGIN", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        const std::string message = _handle ? sqlite3_errmsg(_handle) : sqlite3_errstr(rc);
        const int extended = _handle ? sqlite3_extended_errcode(_handle) : rc;
        sqlite3_close_v2(_handle);
        DatabaseError::raise(message, rc, extended);
    }
    _connection = DatabaseConnection(_handle);
}

DatabaseSnapshot::~DatabaseSnapshot() {
    sqlite3_exec(_handle, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(_handle);
}

bool DatabaseSnapshot::possible(const QString& path) {
    if (path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:"))) return false;
    return QFileInfo(path).isFile();
}

}  // namespace marivelt
