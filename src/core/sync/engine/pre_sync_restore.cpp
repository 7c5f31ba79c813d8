#include "core/sync/engine/pre_sync_restore.h"

#include "core/database/database.h"
#include "core/database/database_copy.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

namespace marivelt {

namespace {

const Logger pre_sync_restore_log("marivelt.core.sync.pre_sync_restore");

struct CopyCloser {
    void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};

// A working copy and its log files, removed when the scope ends.
struct WorkingCopy {
    QString path;
    void remove() const {
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(suffix));
    }
    ~WorkingCopy() { remove(); }
};

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw IoError("Cannot read " + path + ": " + file.errorString());
    return file.readAll();
}

// The key file saved beside the copy when it is not today's; none when they are one file
// (or either is missing: a copy taken before any key file had no secrets under a key).
std::optional<QByteArray> other_key_file(const QString& copy_path, const QString& key_path) {
    const QString beside = PreSyncRestore::key_file_of(copy_path);
    if (!QFileInfo::exists(beside) || !QFileInfo::exists(key_path)) return std::nullopt;
    QByteArray saved = read_bytes(beside);
    if (saved == read_bytes(key_path)) return std::nullopt;
    return saved;
}

std::unique_ptr<sqlite3, CopyCloser> open_copy(const QString& copy_path) {
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(copy_path.toUtf8().constData(), &opened, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, CopyCloser> copy(opened);
    if (status != SQLITE_OK) {
        throw IoError(
            QStringLiteral("Cannot open the copy %1: %2").arg(copy_path, QString::fromUtf8(sqlite3_errstr(status))));
    }
    return copy;
}

// A copy that is no database of ours is refused before anything is written.
void check_copy(const QString& copy_path) {
    if (!QFileInfo(copy_path).isFile()) throw IoError("The copy " + copy_path + " is gone");
    const auto copy = open_copy(copy_path);
    sqlite3_stmt* check = nullptr;
    const bool readable =
        sqlite3_prepare_v2(copy.get(), "SELECT COUNT(*) FROM sync_tombstones", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW;
    sqlite3_finalize(check);
    if (!readable) throw IoError("The copy " + copy_path + " is no database of this program");
}

void write_into(Database& database, const QString& copy_path) {
    const auto copy = open_copy(copy_path);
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
}

// Every column that holds a secret under the master key, and what names its row alike in
// the copy and the live database.
struct CopySecretColumn {
    const char* table;
    const char* column;
    const char* row_key;
};
constexpr CopySecretColumn COPY_SECRET_COLUMNS[] = {
    {"identities", "encrypted_password", "sync_uuid"}, {"ssh_keys", "encrypted_private_key", "sync_uuid"},
    {"ssh_keys", "encrypted_passphrase", "sync_uuid"}, {"host_user_passwords", "encrypted_password", "sync_uuid"},
    {"sync_state", "encrypted_tokens", "id"},
};

// In the working copy, every secret that does not open under today's key takes the live
// row's when that one opens (the cloud's copy of the row, after a full pull), else is
// left out. Returns how many were left out.
int leave_out_unopened(const QString& work, Database& live, const std::function<bool(const QByteArray&)>& opens) {
    int left_out = 0;
    Database copy(work);
    copy.connection([&](DatabaseConnection& connection) {
        for (const CopySecretColumn& secret : COPY_SECRET_COLUMNS) {
            const std::string table = secret.table;
            const std::string column = secret.column;
            const std::string key = secret.row_key;
            const std::string select = "SELECT id, " + key + ", " + column + " FROM " + table + " WHERE " + column +
                                       " IS NOT NULL AND length(" + column + ") > 0";
            const std::string live_select = "SELECT " + column + " FROM " + table + " WHERE " + key + " = ?";
            const std::string update = "UPDATE " + table + " SET " + column + " = ? WHERE id = ?";
            for (const DatabaseRow& row : connection.fetchall(select)) {
                if (opens(row[2].to_bytes())) continue;
                std::optional<QByteArray> replacement;
                if (!row[1].is_null()) {
                    const std::optional<DatabaseRow> there = live.fetchone(live_select, {row[1]});
                    if (there && !(*there)[0].is_null() && opens((*there)[0].to_bytes()))
                        replacement = (*there)[0].to_bytes();
                }
                connection.execute(update, {replacement ? DatabaseValue(*replacement) : DatabaseValue(),
                                            DatabaseValue(row[0].to_int())});
                if (!replacement) ++left_out;
            }
        }
    });
    copy.close();
    return left_out;
}

}  // namespace

bool PreSyncRestore::can_restore_records(const QString& copy_path, const QString& key_path, const CopyKeys& keys) {
    return static_cast<bool>(keys.opens_token) || can_restore(copy_path, key_path, keys);
}

bool PreSyncRestore::can_restore(const QString& copy_path, const QString& key_path, const CopyKeys& keys) {
    const std::optional<QByteArray> other = other_key_file(copy_path, key_path);
    return !other || (keys.opens && keys.opens(*other));
}

QString PreSyncRestore::key_file_of(const QString& copy_path) {
    QString base = copy_path;
    if (base.endsWith(QLatin1String(".db"))) base.chop(3);
    return base + QStringLiteral(".vault.key");
}

PreSyncRestore::Outcome PreSyncRestore::restore(Database& database, const QString& copy_path, const QString& key_path,
                                                const CopyKeys& keys, const std::optional<QString>& copy_password) {
    Outcome outcome;
    check_copy(copy_path);
    const std::optional<QByteArray> other = other_key_file(copy_path, key_path);
    if (!other) {
        write_into(database, copy_path);
    } else {
        // Carried on a working copy: a failure leaves the live database and the copy as they were.
        const QString work = copy_path + QStringLiteral(".carrying");
        const WorkingCopy removed{work};
        removed.remove();
        copy_database_online(copy_path, work);
        const bool carried = keys.carry && keys.carry(work, *other, copy_password, [&] { write_into(database, work); });
        outcome.carried = carried;
        if (!carried && !keys.opens_token) {
            throw StateError(
                "the master password changed since this copy was taken and the current one does not open the "
                "copy's vault.key, so its secrets would no longer open; nothing was brought back");
        }
        if (!carried) {
            // The records matter more than the secrets no password at hand opens: they
            // come back, and the secrets the cloud's rows hold stand in where they can.
            outcome.secrets_left_out = leave_out_unopened(work, database, keys.opens_token);
            write_into(database, work);
            pre_sync_restore_log.warning(
                "The copy's secrets are under an earlier master password: %d that did not open were left out",
                outcome.secrets_left_out);
        }
    }
    pre_sync_restore_log.info("Database restored from %s", QFileInfo(copy_path).fileName());
    return outcome;
}

}  // namespace marivelt
