#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

namespace marivelt {

// The files a backup writes beside its archive until it is whole (the archive's temporary and
// the one libzip fills it through), and the folders where an interrupted backup may have left
// them. The folders are noted in the data folder before anything is written into them, so that
// the next start sweeps this program's temporaries there, by name and by age: a backup folder is
// often a USB stick or a synchronised folder, where a forgotten file travels on.
class BackupTemporaries {
public:
    // Younger files may belong to a backup that is still being written (another data folder's).
    static constexpr std::chrono::minutes MINIMUM_AGE{15};
    // Folders remembered at most, the latest first.
    static constexpr int FOLDERS_KEPT = 8;
    // The template of the archive's temporary beside its destination.
    static constexpr const char* ARCHIVE_TEMPLATE = ".marivelt_backup-XXXXXX.zip";
    // The file of the data folder that lists the folders.
    static constexpr const char* RECORD_NAME = "backup_folders.json";

    explicit BackupTemporaries(const QString& data_dir);

    // Remembers `folder` (made absolute) ahead of the others; raises IoError when the record
    // cannot be written, before anything is written into the folder.
    void note_folder(const QString& folder) const;
    // The folders remembered, the latest first; an unreadable record gives none.
    QStringList folders() const;
    // Removes this program's temporaries of at least MINIMUM_AGE from every folder remembered.
    // A folder left without any is forgotten; one that cannot be read now (a stick not plugged
    // in) is kept for a later start. Never throws.
    void sweep() const;

    // A name only this program's backup temporaries have (older versions' included).
    static bool is_temporary_name(const QString& name);

private:
    void write_folders(const QStringList& folders) const;
    // Sweeps one folder; true when nothing of this program's is left in it.
    bool sweep_folder(const QString& folder) const;

    QString _data_dir;
};

}  // namespace marivelt
