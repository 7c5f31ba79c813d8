#pragma once

#include "core/sync/payloads/sync_entity.h"
#include "core/sync/providers/abstract_cloud_provider.h"
#include "utils/errors.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace marivelt {

class WorkerPool;

// The error of a cloud file that cannot be read (`what` says how it is damaged): which
// file it is, and how to replace it. The parser's own words go to the log only.
IoError damaged_cloud_file(const QString& name, const QString& what, const QString& detail);

// The engine's file traffic with its cloud folder, through whatever provider is current
// at each call. Transient files live in the data directory and are removed after use.
// Only a missing file reads as absent: every other failure raises.
class CloudFolder {
public:
    using ProviderSource = std::function<CloudProviderPtr()>;
    using FolderSource = std::function<QString()>;
    // Looks at a pulled file before it replaces the local one: empty to take it, else
    // why it is refused. A check that parses runs its work on the worker pool.
    using FileCheck = std::function<QCoro::Task<QString>(QByteArray content)>;
    // What a pulled file that the check took is put in place as; its work runs on the
    // worker pool.
    using FileShape = std::function<QCoro::Task<QByteArray>(QByteArray content)>;

    struct PullOutcome {
        bool pulled = false;
        QString hash;         // of the cloud's bytes, when pulled
        QString placed_hash;  // of the bytes put in place (the shaped ones)
        QString refused;      // why the check turned the cloud's copy down; the local file stays
    };

    // Cloud files are read and parsed on the worker pool, never on the GUI thread.
    CloudFolder(QString data_dir, WorkerPool& workers, ProviderSource provider, FolderSource folder);

    QString remote_path(const QString& name) const;
    QString local_path(const QString& name) const;

    // The provider current now; StateError when none is set.
    CloudProviderPtr provider() const;

    // The cloud file parsed as JSON; absent only when there is no such file. An answer
    // that is not JSON raises, as transfer errors do.
    QCoro::Task<std::optional<PayloadJson>> download_json(QString name, QString transient);
    // The cloud file as a JSON object; a missing file, or one that is not a JSON object,
    // raises as transfer errors do. For a step that must not go on without the file.
    QCoro::Task<PayloadJson> download_required_json(QString name, QString transient);
    // The cloud file's bytes through its transient file (read on the worker pool);
    // absent only when there is no such file. Transfer errors raise.
    QCoro::Task<std::optional<QByteArray>> download_bytes(QString name, QString transient);
    // Writes the bytes to the transient file and uploads it under `name`.
    QCoro::Task<> upload_bytes(QString name, QString transient, QByteArray bytes);

    // Uploads a data-directory file when it exists, as read once: the hash of the bytes
    // uploaded (a change made to the file meanwhile is not taken for uploaded), none
    // when there is no such file.
    QCoro::Task<std::optional<QString>> push_file(QString name);
    // Replaces a data-directory file by the cloud's copy, atomically and owner-only, once
    // the check took it. Not pulled (logged) when the cloud lacks it or the transfer failed.
    QCoro::Task<PullOutcome> pull_file(QString name, FileCheck check = {}, FileShape shape = {});
    // download_bytes through a transient file of its own.
    QCoro::Task<std::optional<QByteArray>> read_file(QString name);

private:
    struct JsonFile {
        bool missing = false;
        std::optional<PayloadJson> value;  // absent when the bytes are no JSON
        QString parse_error;
    };
    QCoro::Task<JsonFile> fetch_json(QString name, QString transient);

    QString _data_dir;
    WorkerPool& _workers;
    ProviderSource _provider;
    FolderSource _folder;
};

}  // namespace marivelt
