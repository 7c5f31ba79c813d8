#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace marivelt {

// Writes the data files (database, vault key file, settings) into one ZIP archive and
// puts them back from one. Holds nothing but the data directory; create_backup may run
// on a worker thread (it uses database connections of its own).
class BackupManager {
public:
    explicit BackupManager(const QString& data_dir);

    // `dest` is an existing folder (a default name is made inside it) or the archive's
    // path. The archive is readable by its owner only. Returns the archive's path.
    QString create_backup(const QString& dest);

    // Restores "marivelt.db", "vault.key" and "config.json" from the archive and returns
    // the names restored, in archive order. Every member is staged and the database
    // checked before anything is replaced, so a bad archive leaves the data as it was;
    // other members are ignored. The running program's own database connection sees the
    // restored database.
    QStringList restore_backup(const QString& archive);

    // True when the file opens as a ZIP archive naming both "marivelt.db" and
    // "backup_meta.json" at its top level. Never throws.
    static bool is_valid_backup(const QString& archive);

    // Largest member accepted on restore, by name.
    static std::int64_t member_size_limit(const QString& name);

private:
    QString _data_dir;
};

}  // namespace marivelt
