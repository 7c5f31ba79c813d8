#pragma once

#include "core/backup/restore_checks.h"
#include "utils/errors.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace marivelt {

// A restore failed after it began replacing the data files: the set on disk is neither
// the old one nor the restored one until the next start completes it.
class RestoreIncompleteError : public IoError {
public:
    using IoError::IoError;
};

// Writes the data files (database, vault key file, settings) into one ZIP archive and
// puts them back from one. Holds nothing but the data directory; create_backup may run
// on a worker thread (it uses database connections of its own).
class BackupManager {
public:
    // Bytes free for new files on the filesystem of a folder.
    using FreeSpaceProbe = std::function<std::int64_t(const QString& folder)>;

    // Space a restore leaves free on the data folder's filesystem.
    static constexpr std::int64_t FREE_SPACE_MARGIN = 64 * 1024 * 1024;

    // `free_space` replaces the filesystem's own figure (tests).
    explicit BackupManager(const QString& data_dir, FreeSpaceProbe free_space = {});
    virtual ~BackupManager();

    // `dest` is an existing folder (a default name is made inside it) or the archive's
    // path. The archive is readable by its owner only, written beside `dest` and renamed
    // over it once whole. A destination that is one of the data folder's own files is
    // refused (InvalidArgumentError). Returns the archive's path.
    QString create_backup(const QString& dest);

    // Restores "marivelt.db", "vault.key" and "config.json" from the archive and returns
    // the names restored, in archive order. Every member is staged and checked before
    // anything is replaced, so a bad archive leaves the data as it was; other members are
    // ignored. A pending-restore marker written before the first replacement lets
    // finish_interrupted_restore complete the set after a crash. The running program's
    // own database connection sees the restored database, whatever the page sizes of the
    // two. The database is put in place first, in one transaction: a failure there leaves
    // the data as it was, with no marker, and raises IoError; a failure once a file was
    // replaced raises RestoreIncompleteError. An archive without "vault.key" restored over a folder that has one is
    // refused unless `live_key` opens a secret of its database (RestoreChecks::check_secrets_open).
    QStringList restore_backup(const QString& archive, const RestoreChecks::KeyProbe& live_key = {});

    // Run at start before any data file is opened: completes a restore that was
    // interrupted after its marker was written, then removes staged copies, the
    // temporaries of interrupted saves and, in the folders backups were last written to,
    // the temporaries of interrupted backups old enough to be no running backup's. A restore that cannot be completed
    // before any file was replaced is given up, the data kept as it was; raises RestoreIncompleteError when one cannot
    // be completed after.
    void finish_interrupted_restore();

    // True when the file opens as a ZIP archive naming both "marivelt.db" and
    // "backup_meta.json" at its top level. Never throws.
    static bool is_valid_backup(const QString& archive);

    // Largest member accepted on restore, by name.
    static std::int64_t member_size_limit(const QString& name);

protected:
    // Copies the live database for the archive into `copy_path`, a file of the data folder.
    // Tests override it to stop in the middle.
    virtual void copy_database(const QString& live_path, const QString& copy_path);
    // Puts one staged member in place: the database is copied into the live file, the
    // other files are renamed over theirs. Tests override it to stop between steps.
    virtual void put_in_place(const QString& name, const QString& staged_path);

private:
    struct PendingMember {
        QString name;
        QString staged_file;  // file name inside the data folder
    };

    // Puts the members not yet in place in place, the database first. A failure before
    // any member was put in place gives up the restore (marker and staged files removed)
    // and raises IoError; one after raises RestoreIncompleteError, the marker kept.
    void complete_restore(const std::vector<PendingMember>& members);
    void abandon_restore(const std::vector<PendingMember>& members) const;
    void remove_interrupted_temporaries() const;
    void refuse_live_file(const QString& dest) const;
    QString marker_path() const;

    QString _data_dir;
    FreeSpaceProbe _free_space;
};

}  // namespace marivelt
