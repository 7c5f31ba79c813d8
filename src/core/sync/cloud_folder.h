#pragma once

#include "core/sync/providers/abstract_cloud_provider.h"
#include "core/sync/sync_entity.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace marivelt {

// The engine's file traffic with its cloud folder, through whatever provider is current
// at each call. Transient files live in the data directory and are removed after use.
// Only a missing file reads as absent: every other failure raises.
class CloudFolder {
public:
    using ProviderSource = std::function<CloudProviderPtr()>;
    using FolderSource = std::function<QString()>;

    CloudFolder(QString data_dir, ProviderSource provider, FolderSource folder);

    QString remote_path(const QString& name) const;
    QString local_path(const QString& name) const;

    // The provider current now; StateError when none is set.
    CloudProviderPtr provider() const;

    // The cloud file parsed as JSON; absent when there is no such file or it holds no
    // valid JSON. Transfer errors raise.
    QCoro::Task<std::optional<PayloadJson>> download_json(QString name, QString transient);
    // Writes the bytes to the transient file and uploads it under `name`.
    QCoro::Task<> upload_bytes(QString name, QString transient, QByteArray bytes);

    // Uploads a data-directory file when it exists; true when it did.
    QCoro::Task<bool> push_file(QString name);
    // Replaces a data-directory file by the cloud's copy, atomically and owner-only.
    // False (logged) when the cloud lacks it or the transfer failed.
    QCoro::Task<bool> pull_file(QString name);

private:
    QString _data_dir;
    ProviderSource _provider;
    FolderSource _folder;
};

}  // namespace marivelt
