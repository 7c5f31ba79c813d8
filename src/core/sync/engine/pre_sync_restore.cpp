#include "core/sync/engine/pre_sync_restore.h"

#include "core/database/database.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <memory>

namespace marivelt {

namespace {

const Logger pre_sync_restore_log("marivelt.core.sync.pre_sync_restore");

struct CopyCloser {
    void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};

}  // namespace

void PreSyncRestore::restore(Database& database, const QString& copy_path) {
    if (!QFileInfo(copy_path).isFile()) throw IoError("The copy " + copy_path + " is gone");
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(copy_path.toUtf8().constData(), &opened, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, CopyCloser> copy(opened);
    if (status != SQLITE_OK) {
        throw IoError(
            QStringLiteral("Cannot open the copy %1: %2").arg(copy_path, QString::fromUtf8(sqlite3_errstr(status))));
    }
    // A copy that is no database of ours is refused before anything is written.
    sqlite3_stmt* check = nullptr;
    const bool readable =
        sqlite3_prepare_v2(copy.get(), "SELECT COUNT(*) FROM sync_tombstones", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW;
    sqlite3_finalize(check);
    if (!readable) throw IoError("The copy " + copy_path + " is no database of this program");
    database.connection([&](DatabaseConnection& connection) {
        sqlite3_backup* backup = sqlite3_backup_init(connection.handle(), "main", copy.get(), "main");
        if (!backup) {
            throw IoError(QStringLiteral("Cannot restore the copy: %1")
                              .arg(QString::fromUtf8(sqlite3_errmsg(connection.handle()))));
        }
        const int stepped = sqlite3_backup_step(backup, -1);
        const int finished = sqlite3_backup_finish(backup);
        if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
            throw IoError(QStringLiteral("Cannot restore the copy: %1")
                              .arg(QString::fromUtf8(sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished))));
        }
    });
    pre_sync_restore_log.info("Database restored from %s", QFileInfo(copy_path).fileName());
}

}  // namespace marivelt
