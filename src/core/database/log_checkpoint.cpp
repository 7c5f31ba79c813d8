#include "core/database/log_checkpoint.h"

#include "core/database/database_snapshot.h"

#include <sqlite3.h>

namespace marivelt {

bool checkpoint_log_aside(const QString& path) {
    if (!DatabaseSnapshot::possible(path)) return false;
    sqlite3* handle = nullptr;
    const QByteArray utf8 = path.toUtf8();
    // Never created here: a file that went away stays gone.
    if (sqlite3_open_v2(utf8.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(handle);
        return false;
    }
    // A connection finds the log at its first read: until then it would copy nothing.
    if (sqlite3_exec(handle, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return false;
    }
    int logged = 0;
    int copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
    sqlite3_close_v2(handle);
    return rc == SQLITE_OK && logged >= 0 && copied == logged;
}

}  // namespace marivelt
