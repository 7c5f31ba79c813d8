/*
 * Copies the database, key file and settings into one set of files sharing a time-stamped base
 * name, then deletes old sets. The database copy comes first and pruning last, so a copy that
 * throws costs no older set. Pruning finds sets by their .db file and derives the companions'
 * names from it.
 */
#include "core/sync/engine/pre_sync_backup.h"

#include "core/database/database_copy.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <ctime>

namespace marivelt {

namespace {

const Logger pre_sync_backup_log("marivelt.core.sync.sync_engine");

const char* const COMPANIONS[] = {"vault.key", "config.json"};

void restrict_to_owner(const QString& path) {
    ::chmod(QFile::encodeName(path).constData(), 0600);
}

// Local time to the second, largest unit first, because prune takes name order as age order.
// 14:07:09 ends the name in _140709; two runs within one second share a name.
QString stamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return QString::fromLatin1(text);
}

}  // namespace

PreSyncBackup::PreSyncBackup(QString data_dir) : _data_dir(std::move(data_dir)) {}

QString PreSyncBackup::backups_dir() const {
    return QDir(_data_dir).filePath("backups");
}

QString PreSyncBackup::take(std::chrono::system_clock::time_point now) const {
    const QString folder = backups_dir();
    if (!QDir().mkpath(folder)) throw IoError("Cannot create " + folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString database = QDir(_data_dir).filePath("marivelt.db");
    // Without a database there is no set to make, and the older ones stay unpruned.
    if (!QFileInfo::exists(database)) return {};

    const QString base = QStringLiteral("marivelt_") + stamp(now);
    const QString copy = QDir(folder).filePath(base + ".db");
    copy_database_online(database, copy);
    // Bringing the copy back reads it read-only: that must leave nothing beside it.
    use_rollback_journal(copy);
    restrict_to_owner(copy);
    for (const char* name : COMPANIONS) {
        const QString source = QDir(_data_dir).filePath(name);
        const QString target = QDir(folder).filePath(base + "." + name);
        // QFile::copy refuses to overwrite, so a file left under the same name goes first.
        // Removing it before the existence check also keeps a stale companion out of a set whose
        // source is gone.
        QFile::remove(target);
        if (!QFileInfo::exists(source)) continue;
        if (!QFile::copy(source, target)) throw IoError("Cannot copy " + source + " to " + target);
        restrict_to_owner(target);
    }
    pre_sync_backup_log.info("Backup created: %s", QFileInfo(copy).fileName());
    prune();
    return copy;
}

void PreSyncBackup::prune() const {
    QDir folder(backups_dir());
    const QStringList copies = folder.entryList({"marivelt_*.db"}, QDir::Files, QDir::Name);
    // The newest set holding another key file than today's stays: should a bad key have
    // come in, it is the one way back to the secrets of the copies before it.
    QString kept_other_key;
    QFile current(QDir(_data_dir).filePath("vault.key"));
    const QByteArray current_key = current.open(QIODevice::ReadOnly) ? current.readAll() : QByteArray();
    // Goes from newest to oldest and stops at the first differing key. A set whose key file cannot
    // be opened does not count.
    for (qsizetype i = copies.size() - 1; i >= 0 && kept_other_key.isEmpty(); --i) {
        QFile key(folder.filePath(copies[i].chopped(3) + ".vault.key"));
        if (key.open(QIODevice::ReadOnly) && key.readAll() != current_key) kept_other_key = copies[i];
    }
    // With 12 copies and KEPT at 10, indexes 0 and 1 are up for removal; if one of them is
    // kept_other_key, 11 sets remain.
    for (qsizetype i = 0; i + KEPT < copies.size(); ++i) {
        if (copies[i] == kept_other_key) continue;
        // Dropping the three characters of ".db" gives the base name that take built the
        // companions' names from.
        const QString base = copies[i].chopped(3);
        folder.remove(copies[i]);
        for (const char* name : COMPANIONS) folder.remove(base + "." + name);
    }
}

}  // namespace marivelt
