#include "core/backup/backup_manager.h"

#include "base/constants.h"
#include "core/backup/backup_temporaries.h"
#include "core/backup/restore_checks.h"
#include "core/database/database_copy.h"
#include "core/database/database_error.h"
#include "core/secrets/vault_key_file.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <sqlite3.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace marivelt {

using Json = nlohmann::ordered_json;

namespace {

const Logger backup_manager_log("marivelt.core.backup_manager");

constexpr const char* META_NAME = "backup_meta.json";
constexpr const char* DATABASE_NAME = "marivelt.db";
const char* const FILE_NAMES[] = {"vault.key", "config.json"};
constexpr const char* MARKER_NAME = "restore.pending";
// Every file of the data folder the program keeps open or reads back at its next start.
const QString LIVE_FILES[] = {"marivelt.db",     "marivelt.db-wal", "marivelt.db-shm",
                              "vault.key",       "vault.key.new",   "config.json",
                              "sync_state.json", MARKER_NAME,       BackupTemporaries::RECORD_NAME};

constexpr std::int64_t MIB = 1024 * 1024;

// Deflate reaches about 1000:1 only on runs of one byte; real members stay far below
// these ratios once past the first MiB.
constexpr std::int64_t RATIO_CHECKED_AFTER = 1 * MIB;
std::int64_t max_compression_ratio(const QString& name) {
    return name == QLatin1String(DATABASE_NAME) ? 200 : 100;
}

// Local time as ISO 8601 without a zone; microseconds only when there are any.
QString local_iso_time() {
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    QString result = QString::fromLatin1(text);
    if (micros != 0) result += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    return result;
}

QString default_archive_name() {
    return QStringLiteral("marivelt_backup_") + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss") + ".zip";
}

void restrict_to_owner(const QString& path) {
    ::chmod(QFile::encodeName(path).constData(), 0600);
}

struct ZipDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscarder>;

ZipPtr open_zip(const QString& path, int flags) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), flags, &error);
    if (!archive) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string message = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw IoError("Cannot open archive " + path.toStdString() + ": " + message);
    }
    return ZipPtr(archive);
}

void add_member(zip_t* archive, const char* name, zip_source_t* source) {
    if (!source) throw IoError(std::string("Cannot read ") + name + ": " + zip_strerror(archive));
    const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw IoError(std::string("Cannot add ") + name + ": " + zip_strerror(archive));
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
        throw IoError(std::string("Cannot compress ") + name + ": " + zip_strerror(archive));
    }
}

// One member read out of the archive into a file of its own, not yet in place.
struct StagedMember {
    QString name;
    std::unique_ptr<QTemporaryFile> file;
};

// Reads one member into a new file in `folder`, stopping as soon as it passes `allowance`
// bytes or expands far beyond what its kind compresses to.
std::unique_ptr<QTemporaryFile> stage_member(zip_t* archive, zip_uint64_t index, const QString& name,
                                             const QString& folder, std::int64_t allowance) {
    const std::int64_t limit = BackupManager::member_size_limit(name);
    const auto refuse_size = [&](std::int64_t size) {
        if (size > limit) throw InvalidArgumentError("Backup member " + name + " is too large");
        if (size > allowance)
            throw InvalidArgumentError("Backup member " + name + " does not fit in the free space of " + folder);
    };
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) throw IoError("Cannot read backup member " + name);
    if (stat.valid & ZIP_STAT_SIZE)
        refuse_size(static_cast<std::int64_t>(std::min<zip_uint64_t>(stat.size, INT64_MAX)));
    const std::int64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE)
                                        ? static_cast<std::int64_t>(std::min<zip_uint64_t>(stat.comp_size, MIB * MIB))
                                        : -1;
    auto staged = std::make_unique<QTemporaryFile>(QDir(folder).filePath(".restore-XXXXXX"));
    if (!staged->open()) throw IoError("Cannot create a file in " + folder + ": " + staged->errorString());
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> member(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!member) throw IoError("Cannot read backup member " + name + ": " + zip_strerror(archive));
    std::vector<char> buffer(256 * 1024);
    std::int64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(member.get(), buffer.data(), buffer.size());
        if (got < 0) throw InvalidArgumentError("Backup member " + name + " is damaged");
        if (got == 0) break;
        total += got;
        refuse_size(total);
        if (compressed >= 0 && total > RATIO_CHECKED_AFTER && total > compressed * max_compression_ratio(name))
            throw InvalidArgumentError("Backup member " + name + " expands far beyond any real " + name);
        if (staged->write(buffer.data(), got) != got) throw IoError("Cannot write " + staged->fileName());
    }
    if (!staged->flush() || ::fsync(staged->handle()) != 0) throw IoError("Cannot write " + staged->fileName());
    return staged;
}

void sync_file(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw IoError("Cannot write " + path.toStdString() + ": " + std::strerror(errno));
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) throw IoError("Cannot write " + path.toStdString() + ": " + std::strerror(error));
}

void sync_directory(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::int64_t filesystem_free_space(const QString& folder) {
    return QStorageInfo(folder).bytesAvailable();
}

}  // namespace

BackupManager::BackupManager(const QString& data_dir, FreeSpaceProbe free_space)
    : _data_dir(data_dir), _free_space(free_space ? std::move(free_space) : filesystem_free_space) {}

BackupManager::~BackupManager() = default;

std::int64_t BackupManager::member_size_limit(const QString& name) {
    if (name == QLatin1String(DATABASE_NAME)) return 4096 * MIB;
    if (name == QLatin1String("config.json")) return 16 * MIB;
    return 1 * MIB;  // vault.key: a few hundred bytes
}

QString BackupManager::create_backup(const QString& dest) {
    QString path = dest;
    if (QFileInfo(dest).isDir()) path = QDir(dest).filePath(default_archive_name());

    Json meta = Json::object();
    meta["app"] = "marivelt";
    meta["version"] = APP_VERSION;
    meta["created_at"] = local_iso_time().toStdString();
    const std::string meta_text = meta.dump(2, ' ', true);

    refuse_live_file(path);
    // Written to a temporary beside the destination and renamed over it at the end: a
    // failure or an interruption leaves whatever had that name as it was. The archive
    // carries the vault's secrets: the temporary is its owner's only from its creation,
    // and libzip keeps the mode of the file it replaces. The folder is noted first, so
    // that the next start sweeps what an interruption leaves there.
    BackupTemporaries(_data_dir).note_folder(QFileInfo(path).absolutePath());
    QTemporaryFile written(QFileInfo(path).absoluteDir().filePath(QLatin1String(BackupTemporaries::ARCHIVE_TEMPLATE)));
    if (!written.open()) throw IoError("Cannot create a file beside " + path + ": " + written.errorString());
    ::fchmod(written.handle(), 0600);
    written.close();

    ZipPtr archive = open_zip(written.fileName(), ZIP_CREATE | ZIP_TRUNCATE);
    add_member(archive.get(), META_NAME, zip_source_buffer(archive.get(), meta_text.data(), meta_text.size(), 0));

    // The copy is read when the archive is closed. It holds host names and addresses in the
    // clear, so it is made in the data folder, beside the database it copies (never in a
    // shared temporary folder, nor beside the archive, which may be a stick or a synchronised
    // folder), and its name goes as soon as it is open. An interruption while it is written
    // leaves it where the next start's sweep removes it.
    const QString live_database = QDir(_data_dir).filePath(DATABASE_NAME);
    if (QFileInfo::exists(live_database)) {
        QTemporaryFile database_copy(QDir(_data_dir).filePath(QStringLiteral(".backup-XXXXXX.db")));
        if (!database_copy.open())
            throw IoError("Cannot create a file in " + _data_dir + ": " + database_copy.errorString());
        database_copy.close();
        copy_database(live_database, database_copy.fileName());
        std::FILE* copy = std::fopen(QFile::encodeName(database_copy.fileName()).constData(), "rbe");
        if (!copy) throw IoError("Cannot read the copy " + database_copy.fileName() + ": " + std::strerror(errno));
        database_copy.remove();
        zip_source_t* source = zip_source_filep(archive.get(), copy, 0, -1);
        if (!source) std::fclose(copy);
        add_member(archive.get(), DATABASE_NAME, source);
    }
    for (const char* name : FILE_NAMES) {
        const QString file = QDir(_data_dir).filePath(name);
        if (!QFileInfo(file).isFile()) continue;
        add_member(archive.get(), name, zip_source_file(archive.get(), QFile::encodeName(file).constData(), 0, -1));
    }
    if (zip_close(archive.get()) != 0)
        throw IoError("Cannot write " + path.toStdString() + ": " + zip_strerror(archive.get()));
    archive.release();
    restrict_to_owner(written.fileName());
    // On disk before it takes the name: a crash after the rename must not leave an archive of zeros
    // in place of the earlier one.
    sync_file(written.fileName());
    if (::rename(QFile::encodeName(written.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        throw IoError("Cannot write " + path.toStdString() + ": " + std::strerror(errno));
    written.setAutoRemove(false);
    sync_directory(QFileInfo(path).absolutePath());
    backup_manager_log.info("Backup created: %s", path);
    return path;
}

void BackupManager::refuse_live_file(const QString& dest) const {
    const QFileInfo target(dest);
    struct stat dest_info {};
    const bool exists = ::stat(QFile::encodeName(dest).constData(), &dest_info) == 0;
    const QString folder = QFileInfo(target.absolutePath()).canonicalFilePath();
    const QString data = QFileInfo(_data_dir).canonicalFilePath();
    for (const QString& name : LIVE_FILES) {
        const QString live = QDir(_data_dir).filePath(name);
        struct stat live_info {};
        // The same file under any name (a link included), or the live file's own name.
        const bool same_file = exists && ::stat(QFile::encodeName(live).constData(), &live_info) == 0 &&
                               live_info.st_dev == dest_info.st_dev && live_info.st_ino == dest_info.st_ino;
        const bool same_name = !data.isEmpty() && folder == data && target.fileName() == name;
        if (same_file || same_name)
            throw InvalidArgumentError("A backup cannot be saved over the vault's own file " + name +
                                       ": choose another name or folder.");
    }
}

QStringList BackupManager::restore_backup(const QString& archive_path, const RestoreChecks::KeyProbe& live_key) {
    if (!is_valid_backup(archive_path)) throw InvalidArgumentError("Invalid backup file — required files are missing.");
    ZipPtr archive = open_zip(archive_path, ZIP_RDONLY);

    // Stage every member first: nothing is replaced until all of them have been read.
    std::vector<StagedMember> staged;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        const QString name = QString::fromUtf8(raw_name ? raw_name : "");
        if (name == QLatin1String(META_NAME)) continue;
        const bool wanted = name == QLatin1String(DATABASE_NAME) || name == QLatin1String(FILE_NAMES[0]) ||
                            name == QLatin1String(FILE_NAMES[1]);
        bool seen = false;
        for (const auto& member : staged) seen = seen || member.name == name;
        if (!wanted || seen) {
            backup_manager_log.warning("Ignoring backup member %s", name);
            continue;
        }
        const std::int64_t allowance = _free_space(_data_dir) - FREE_SPACE_MARGIN;
        staged.push_back({name, stage_member(archive.get(), static_cast<zip_uint64_t>(i), name, _data_dir, allowance)});
    }
    std::vector<PendingMember> pending;
    const bool brings_key = std::any_of(staged.begin(), staged.end(),
                                        [](const auto& member) { return member.name == QLatin1String(FILE_NAMES[0]); });
    const bool keeps_live_key = !brings_key && QFileInfo(QDir(_data_dir).filePath(FILE_NAMES[0])).isFile();
    for (const auto& member : staged) {
        member.file->close();
        if (member.name == QLatin1String(DATABASE_NAME)) {
            RestoreChecks::check_database(member.file->fileName());
            if (keeps_live_key) RestoreChecks::check_secrets_open(member.file->fileName(), live_key);
        }
        if (member.name == QLatin1String(FILE_NAMES[0])) RestoreChecks::check_key_file(member.file->fileName());
        pending.push_back({member.name, QFileInfo(member.file->fileName()).fileName()});
    }

    // From the marker on, the staged files belong to it: a crash from here is completed at the next start.
    nlohmann::ordered_json marker = nlohmann::ordered_json::array();
    for (const auto& member : pending) marker.push_back({member.name.toStdString(), member.staged_file.toStdString()});
    const std::string marker_text = marker.dump();
    QSaveFile marker_file(marker_path());
    if (!marker_file.open(QIODevice::WriteOnly) ||
        marker_file.write(marker_text.data(), static_cast<qint64>(marker_text.size())) !=
            static_cast<qint64>(marker_text.size()) ||
        !marker_file.commit()) {
        throw IoError("Cannot write " + marker_path() + ": " + marker_file.errorString());
    }
    for (auto& member : staged) member.file->setAutoRemove(false);
    sync_directory(_data_dir);

    complete_restore(pending);
    QStringList restored;
    for (const auto& member : pending) restored << member.name;
    backup_manager_log.info("Backup restored from %s", archive_path);
    return restored;
}

void BackupManager::copy_database(const QString& live_path, const QString& copy_path) {
    copy_database_online(live_path, copy_path);
}

void BackupManager::put_in_place(const QString& name, const QString& staged_path) {
    const QString target = QDir(_data_dir).filePath(name);
    if (name == QLatin1String(DATABASE_NAME)) {
        // Copied into the live file in one transaction, so the running program's own
        // connection (and its write-ahead log) stay consistent with the file. The staged
        // copy stays until the marker is gone, so the copy can be repeated after a crash.
        const bool existed = QFileInfo::exists(target);
        // Databases of either page size are restored: the staged copy takes the live file's.
        if (existed) adopt_page_size(staged_path, target);
        copy_database_online(staged_path, target);
        if (!existed) restrict_to_owner(target);
        // Committed: from here a completion after a crash knows the database is in place.
        QFile::remove(staged_path);
        return;
    }
    // A password change interrupted before the restore belongs to the replaced vault: the next unlock
    // must not put its key over the restored one.
    if (name == QLatin1String(FILE_NAMES[0])) VaultKeyFile(target).discard_pending();
    if (::rename(QFile::encodeName(staged_path).constData(), QFile::encodeName(target).constData()) != 0) {
        throw IoError("Cannot replace " + target.toStdString() + ": " + std::strerror(errno));
    }
}

void BackupManager::complete_restore(const std::vector<PendingMember>& members) {
    const QDir data(_data_dir);
    // A member without its staged file was put in place before an interruption.
    const auto in_place = [&data](const PendingMember& member) {
        return !QFileInfo::exists(data.filePath(member.staged_file));
    };
    bool replaced = std::any_of(members.begin(), members.end(), in_place);
    // The database first: its copy is one transaction, the only step that fails for
    // want of space or a lock, and a failure of it leaves every file as it was.
    std::vector<PendingMember> ordered = members;
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const PendingMember& member) { return member.name == QLatin1String(DATABASE_NAME); });
    for (const auto& member : ordered) {
        if (in_place(member)) continue;
        try {
            put_in_place(member.name, data.filePath(member.staged_file));
        } catch (const std::exception& failure) {
            if (replaced) {
                throw RestoreIncompleteError(
                    std::string(failure.what()) +
                    " — some files were already replaced; the restore is completed at the next start.");
            }
            abandon_restore(members);
            throw IoError(std::string(failure.what()) +
                          " — nothing was replaced: the data is as it was before the restore.");
        }
        replaced = true;
    }
    sync_directory(_data_dir);
    if (!QFile::remove(marker_path()) && QFileInfo::exists(marker_path()))
        throw IoError("Cannot remove " + marker_path());
    sync_directory(_data_dir);
    for (const auto& member : members) QFile::remove(data.filePath(member.staged_file));
}

void BackupManager::abandon_restore(const std::vector<PendingMember>& members) const {
    // Without the marker first: a start never completes a restore whose files are gone.
    if (QFile::remove(marker_path())) sync_directory(_data_dir);
    const QDir data(_data_dir);
    for (const auto& member : members) QFile::remove(data.filePath(member.staged_file));
}

QString BackupManager::marker_path() const {
    return QDir(_data_dir).filePath(MARKER_NAME);
}

void BackupManager::finish_interrupted_restore() {
    QFile marker(marker_path());
    if (marker.exists()) {
        std::vector<PendingMember> members;
        if (!marker.open(QIODevice::ReadOnly))
            throw IoError("Cannot read " + marker_path() + ": " + marker.errorString());
        const QByteArray text = marker.readAll();
        marker.close();
        const QRegularExpression staged_form("^\\.restore-[A-Za-z0-9]+$");
        try {
            for (const auto& entry : nlohmann::json::parse(text.toStdString())) {
                const QString name = QString::fromStdString(entry.at(0).get<std::string>());
                const QString file = QString::fromStdString(entry.at(1).get<std::string>());
                const bool known = name == QLatin1String(DATABASE_NAME) || name == QLatin1String(FILE_NAMES[0]) ||
                                   name == QLatin1String(FILE_NAMES[1]);
                if (known && staged_form.match(file).hasMatch()) members.push_back({name, file});
            }
        } catch (const nlohmann::json::exception& error) {
            // Written whole by a rename, so this is no marker of ours: nothing to complete.
            backup_manager_log.warning("Ignoring unreadable %s: %s", marker_path(), error.what());
            members.clear();
        }
        backup_manager_log.info("Completing an interrupted restore of %d file(s)", static_cast<int>(members.size()));
        try {
            complete_restore(members);
        } catch (const RestoreIncompleteError&) {
            throw;
        } catch (const std::exception& failure) {
            // Nothing had been replaced: the start goes on with the data as it was.
            backup_manager_log.warning("The interrupted restore was given up: %s", failure.what());
        }
    }
    remove_interrupted_temporaries();
    BackupTemporaries(_data_dir).sweep();
}

void BackupManager::remove_interrupted_temporaries() const {
    // Staged restore members and backups' database copies (with SQLite's companions) and the
    // temporary files of atomic saves, which get six random letters or digits after the
    // target's name.
    static const QRegularExpression leftover(
        "^(\\.restore-[A-Za-z0-9]{6}(-wal|-shm|-journal)?|\\.backup-[A-Za-z0-9]{6}\\.db(-wal|-shm|-journal)?|"
        "(vault\\.key|vault\\.key\\.new|config\\.json|restore\\.pending|backup_folders\\.json)\\.[A-Za-z0-9]{6})$");
    QDir data(_data_dir);
    for (const QString& name : data.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!leftover.match(name).hasMatch()) continue;
        if (QFile::remove(data.filePath(name))) {
            backup_manager_log.info("Removed %s left by an interrupted save or restore", name);
        } else {
            backup_manager_log.warning("Could not remove %s", data.filePath(name));
        }
    }
}

bool BackupManager::is_valid_backup(const QString& archive_path) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(archive_path).constData(), ZIP_RDONLY, &error);
    if (!archive) return false;
    const bool valid = zip_name_locate(archive, DATABASE_NAME, 0) >= 0 && zip_name_locate(archive, META_NAME, 0) >= 0;
    zip_discard(archive);
    return valid;
}

}  // namespace marivelt
