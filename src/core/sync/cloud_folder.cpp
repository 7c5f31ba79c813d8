/*
 * Moves files and JSON documents between the local data directory and the cloud folder. Uploads of
 * bytes and all downloads pass through a transient local file, removed when the coroutine ends.
 * Provider and folder are callables asked when needed, so a change of either takes effect at the
 * next call. download_json, upload_bytes and push_file let provider errors through, while
 * pull_file logs most of them and returns false.
 */
#include "core/sync/cloud_folder.h"

#include "core/secrets/vault_key_file.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

#include <cstdio>
#include <exception>

namespace marivelt {

namespace {

const Logger cloud_folder_log("marivelt.core.sync.sync_engine");

constexpr const char* VAULT_KEY = "vault.key";

// Removes a transient file when the scope ends, however it ends.
struct TransientFile {
    QString path;
    ~TransientFile() { QFile::remove(path); }
};

}  // namespace

CloudFolder::CloudFolder(QString data_dir, ProviderSource provider, FolderSource folder)
    : _data_dir(std::move(data_dir)), _provider(std::move(provider)), _folder(std::move(folder)) {}

// The folder is asked for at each call; "/backup" and "vault.key" give "/backup/vault.key".
QString CloudFolder::remote_path(const QString& name) const {
    return _folder() + QLatin1Char('/') + name;
}

QString CloudFolder::local_path(const QString& name) const {
    return QDir(_data_dir).filePath(name);
}

// Turns a missing provider into StateError, the one error that pull_file passes on to end the run.
CloudProviderPtr CloudFolder::provider() const {
    CloudProviderPtr current = _provider();
    if (!current) throw StateError("No cloud provider is set");
    return current;
}

// Gives nothing both when the remote file is missing and when it is not valid JSON; only the
// second is logged. Names are taken by value because the coroutine can outlive the caller's
// arguments.
QCoro::Task<std::optional<PayloadJson>> CloudFolder::download_json(QString name, QString transient) {
    const TransientFile target{local_path(transient)};
    // Clears a leftover of an interrupted run, so the bytes read below can only come from this
    // download.
    QFile::remove(target.path);
    CloudProviderPtr current = provider();
    std::exception_ptr failure;
    bool missing = false;
    try {
        const QString remote = remote_path(name);
        co_await current->download_file(remote, target.path);
    } catch (const RemoteFileNotFound&) {
        missing = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    if (missing) co_return std::nullopt;
    QFile file(target.path);
    if (!file.open(QIODevice::ReadOnly)) throw IoError("Cannot read " + target.path + ": " + file.errorString());
    const QByteArray bytes = file.readAll();
    file.close();
    std::optional<PayloadJson> parsed;
    try {
        parsed = PayloadJson::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const PayloadJson::exception& error) {
        cloud_folder_log.warning("Ignoring %s: not valid JSON (%s)", name, error.what());
    }
    co_return parsed;
}

QCoro::Task<> CloudFolder::upload_bytes(QString name, QString transient, QByteArray bytes) {
    const TransientFile source{local_path(transient)};
    QFile file(source.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw IoError("Cannot write " + source.path + ": " + file.errorString());
    // Closed before the upload so that buffered bytes are in the file when the provider opens it
    // by path.
    file.close();
    const CloudProviderPtr current = provider();
    const QString remote = remote_path(name);
    co_await current->upload_file(source.path, remote);
}

QCoro::Task<bool> CloudFolder::push_file(QString name) {
    const QString path = local_path(name);
    // A missing local file is a normal false, whereas a failed upload throws.
    if (!QFile::exists(path)) co_return false;
    const CloudProviderPtr current = provider();
    const QString remote = remote_path(name);
    co_await current->upload_file(path, remote);
    cloud_folder_log.info("Pushed: %s", name);
    co_return true;
}

QCoro::Task<bool> CloudFolder::pull_file(QString name) {
    const QString target = local_path(name);
    // Staged in the data directory itself, so the rename stays on one file system and a failed
    // download never touches the target.
    const TransientFile staged{local_path(QStringLiteral(".sync_pull_") + name)};
    bool pulled = false;
    try {
        CloudProviderPtr current = provider();
        const QString remote = remote_path(name);
        const std::optional<RemoteFileInfo> info = co_await current->get_file_info(remote);
        if (info) {
            QFile::remove(staged.path);
            // Asked again because the provider may have changed or gone while the coroutine was
            // suspended; if it is gone, StateError ends the run.
            const CloudProviderPtr now_current = provider();
            co_await now_current->download_file(remote, staged.path);
            // The secrets' key file and the settings are the user's alone.
            ::chmod(QFile::encodeName(staged.path).constData(), 0600);
            // A pending replacement was prepared for the old key file. Left in place, a later
            // commit_pending would put it over the pulled one.
            if (name == QLatin1String(VAULT_KEY)) VaultKeyFile(target).discard_pending();
            // rename replaces the target in one step. On success the staged name no longer exists,
            // so the cleanup finds nothing to remove.
            if (std::rename(QFile::encodeName(staged.path).constData(), QFile::encodeName(target).constData()) != 0)
                throw IoError("Cannot replace " + target);
            cloud_folder_log.info("Pulled: %s", name);
            pulled = true;
        }
    } catch (const StateError&) {
        throw;  // no provider any more: the run cannot go on
    } catch (const std::exception& error) {
        cloud_folder_log.warning("Could not pull %s: %s", name, error.what());
    }
    // False means either that the cloud has no such file or that the pull failed; only the failure
    // leaves a warning.
    co_return pulled;
}

}  // namespace marivelt
