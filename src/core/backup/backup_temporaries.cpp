/*
 * Keeps a JSON list of folders in the data directory and deletes from those folders old files
 * whose names fit one pattern. note_folder reads the list with folders, moves its folder to the
 * front and saves the result with write_folders. sweep reads the same list, passes each folder to
 * sweep_folder and saves only those that must be visited again. The objects hold nothing but the
 * directory path, so the file on disk is the whole shared state and is read afresh on each call.
 */
#include "core/backup/backup_temporaries.h"

#include "utils/errors.h"
#include "utils/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <nlohmann/json.hpp>

namespace marivelt {

namespace {

const Logger backup_temporaries_log("marivelt.core.backup_temporaries");

// A record larger than this is no record of ours.
constexpr qint64 RECORD_SIZE_LIMIT = 64 * 1024;

}  // namespace

BackupTemporaries::BackupTemporaries(const QString& data_dir) : _data_dir(data_dir) {}

// The pattern is anchored at both ends, so a longer name that merely contains it is left alone.
// For example ".marivelt_backup-a1B2c3.zip" and ".marivelt_backup-a1B2c3.zip.Xy12z9" match, while
// "marivelt_backup-a1B2c3.zip" without the leading dot does not.
bool BackupTemporaries::is_temporary_name(const QString& name) {
    // The archive's temporary, libzip's own beside it (its name and six more letters or digits),
    // and the database copy with SQLite's companions that older versions made there.
    static const QRegularExpression form(
        QStringLiteral("^\\.marivelt_backup-[A-Za-z0-9]{6}\\.(zip(\\.[A-Za-z0-9]{6})?|db(-journal|-wal|-shm)?)$"));
    return form.match(name).hasMatch();
}

QStringList BackupTemporaries::folders() const {
    QFile record(QDir(_data_dir).filePath(QLatin1String(RECORD_NAME)));
    if (!record.open(QIODevice::ReadOnly) || record.size() > RECORD_SIZE_LIMIT) return {};
    const QByteArray text = record.read(RECORD_SIZE_LIMIT);
    QStringList folders;
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // is no array and ends at the next check.
    const nlohmann::json parsed =
        nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!parsed.is_array()) return {};
    for (const nlohmann::json& entry : parsed) {
        if (!entry.is_string()) continue;
        const QString folder = QString::fromStdString(entry.get<std::string>());
        // A relative entry would depend on the working directory of the process, so it is dropped,
        // as is a repeated one.
        if (QDir::isAbsolutePath(folder) && !folders.contains(folder)) folders << folder;
        if (folders.size() == FOLDERS_KEPT) break;
    }
    return folders;
}

void BackupTemporaries::note_folder(const QString& folder) const {
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    QStringList noted = folders();
    if (!noted.isEmpty() && noted.first() == absolute) return;
    // Removing before prepending keeps each folder once: with A, B, C noted, noting C gives C, A,
    // B.
    noted.removeAll(absolute);
    noted.prepend(absolute);
    while (noted.size() > FOLDERS_KEPT) noted.removeLast();
    write_folders(noted);
}

void BackupTemporaries::write_folders(const QStringList& folders) const {
    nlohmann::json list = nlohmann::json::array();
    for (const QString& folder : folders) list.push_back(folder.toStdString());
    const std::string text = list.dump();
    QSaveFile record(QDir(_data_dir).filePath(QLatin1String(RECORD_NAME)));
    // QSaveFile replaces the record only in commit, so a failed or short write leaves the earlier
    // list in place.
    if (!record.open(QIODevice::WriteOnly) ||
        record.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !record.commit()) {
        throw IoError("Cannot write " + record.fileName() + ": " + record.errorString());
    }
}

void BackupTemporaries::sweep() const {
    try {
        const QStringList noted = folders();
        QStringList kept;
        for (const QString& folder : noted) {
            if (!sweep_folder(folder)) kept << folder;
        }
        // kept is a subset of noted in the same order, so equal sizes mean equal lists and the
        // file needs no rewrite.
        if (kept.size() == noted.size()) return;
        if (kept.isEmpty()) {
            QFile::remove(QDir(_data_dir).filePath(QLatin1String(RECORD_NAME)));
        } else {
            write_folders(kept);
        }
    } catch (const std::exception& failure) {
        backup_temporaries_log.warning("Sweeping the temporaries of interrupted backups failed: %s", failure.what());
    }
}

bool BackupTemporaries::sweep_folder(const QString& folder) const {
    const QDir dir(folder);
    // False keeps the folder noted, because nothing can be said about files that cannot be listed
    // now.
    if (!dir.exists() || !QFileInfo(folder).isReadable()) return false;
    // At 12:00 UTC the cutoff is 11:45: a file last changed at 11:50 stays and keeps its folder
    // noted, one from 11:45 is removed.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-std::chrono::seconds(MINIMUM_AGE).count());
    bool left = false;
    // Hidden is needed because the names sought begin with a dot, which hides them on Unix
    // systems.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!is_temporary_name(entry.fileName()) || entry.isSymLink()) continue;
        if (entry.lastModified().toUTC() > cutoff) {
            left = true;
            continue;
        }
        if (QFile::remove(entry.absoluteFilePath())) {
            backup_temporaries_log.info("Removed %s left by an interrupted backup", entry.absoluteFilePath());
        } else {
            backup_temporaries_log.warning("Could not remove %s", entry.absoluteFilePath());
            left = true;
        }
    }
    return !left;
}

}  // namespace marivelt
