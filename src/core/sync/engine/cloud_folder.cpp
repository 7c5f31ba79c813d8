/*
 * Moves files between the data directory and the cloud folder through a provider that is looked up
 * anew for each transfer. Downloads land in a transient file first, then are read back as bytes or
 * JSON; uploads are written to a transient file and sent from there. A scope guard removes that
 * file whether the coroutine returns or throws. A pull stages the cloud's copy, lets the caller's
 * check refuse it and the caller's shape rewrite it, and renames it over the local file as its
 * last step, so an earlier failure leaves the local file as it was.
 */
#include "core/sync/engine/cloud_folder.h"

#include "core/secrets/vault_key_file.h"
#include "utils/errors.h"
#include "utils/file_digest.h"
#include "utils/json_reader.h"
#include "utils/logger.h"
#include "utils/whole_file.h"
#include "utils/worker_pool.h"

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
    // The result is ignored on purpose: the file may not have been created yet, or a pull may
    // already have renamed it away.
    ~TransientFile() { QFile::remove(path); }
};

}  // namespace

IoError damaged_cloud_file(const QString& name, const QString& what, const QString& detail) {
    // An empty detail writes no log line; the caller still gets the full error to throw.
    if (!detail.isEmpty()) cloud_folder_log.warning("The cloud's %s cannot be read: %s", name, detail);
    return IoError(QStringLiteral("The cloud copy of %1 is damaged: %2. Sync stops here so that nothing is merged "
                                  "with it or written over it. A Force Push from a device with good data replaces "
                                  "the cloud copy (on that device: Settings, Backup, restore a backup and upload it "
                                  "to the cloud).")
                       .arg(name, what));
}

// The pool is held by reference and must outlive this object and its running tasks. The two
// sources are stored as functions and called when needed, so a changed provider or folder takes
// effect without a new CloudFolder.
CloudFolder::CloudFolder(QString data_dir, WorkerPool& workers, ProviderSource provider, FolderSource folder)
    : _data_dir(std::move(data_dir)), _workers(workers), _provider(std::move(provider)), _folder(std::move(folder)) {}

QString CloudFolder::remote_path(const QString& name) const {
    // A folder "Vault" and the name "vault.key" give "Vault/vault.key".
    return _folder() + QLatin1Char('/') + name;
}

QString CloudFolder::local_path(const QString& name) const {
    return QDir(_data_dir).filePath(name);
}

CloudProviderPtr CloudFolder::provider() const {
    CloudProviderPtr current = _provider();
    // Throwing here lets callers use the result without a null check.
    if (!current) throw StateError("No cloud provider is set");
    return current;
}

// Reports three outcomes without choosing an error for the last: missing is set, value is set, or
// neither is set and parse_error says why. The two JSON downloads turn these into their own
// results. Transfer and file errors are thrown from here.
QCoro::Task<CloudFolder::JsonFile> CloudFolder::fetch_json(QString name, QString transient) {
    const TransientFile target{local_path(transient)};
    // A file left by an interrupted run must not be taken for this download.
    QFile::remove(target.path);
    // This local pointer keeps the same provider for the whole transfer, even if the source names
    // another one while the coroutine is suspended.
    CloudProviderPtr current = provider();
    std::exception_ptr failure;
    JsonFile result;
    try {
        const QString remote = remote_path(name);
        co_await current->download_file(remote, target.path);
    } catch (const RemoteFileNotFound&) {
        result.missing = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    if (result.missing) co_return result;
    // The path is captured by value for the worker. Only the parser's error becomes part of the
    // result; a failure to read the file passes through the await to the caller.
    auto parse = [path = target.path] {
        const QByteArray bytes = read_whole_file(path);
        JsonFile parsed;
        try {
            parsed.value = json_reader::read(bytes, json_reader::PAYLOAD_DEPTH);
        } catch (const JsonReadError& error) {
            parsed.parse_error = QString::fromUtf8(error.what());
        }
        return parsed;
    };
    JsonFile parsed = co_await _workers.run(std::move(parse));
    co_return parsed;
}

QCoro::Task<std::optional<PayloadJson>> CloudFolder::download_json(QString name, QString transient) {
    JsonFile file = co_await fetch_json(name, transient);
    // An answer that is not JSON is most often a network's sign-in or error page in the
    // file's place: taken as absent, the run would upload over the cloud's real copy.
    if (!file.missing && !file.value)
        throw damaged_cloud_file(name, QStringLiteral("it is not valid JSON"), file.parse_error);
    // Without a value at this point the file was missing, since unreadable JSON has thrown above.
    co_return std::move(file.value);
}

QCoro::Task<PayloadJson> CloudFolder::download_required_json(QString name, QString transient) {
    JsonFile file = co_await fetch_json(name, transient);
    if (file.missing) throw IoError(QStringLiteral("%1 is missing from the cloud folder").arg(name));
    if (!file.value) throw damaged_cloud_file(name, QStringLiteral("it is not valid JSON"), file.parse_error);
    // Text such as [1, 2] parses well but is turned down here. There is no parser message to pass
    // on, so the detail is empty and nothing is logged.
    if (!file.value->is_object()) throw damaged_cloud_file(name, QStringLiteral("it is not a JSON object"), QString());
    co_return std::move(*file.value);
}

QCoro::Task<std::optional<QByteArray>> CloudFolder::download_bytes(QString name, QString transient) {
    const TransientFile target{local_path(transient)};
    QFile::remove(target.path);
    CloudProviderPtr current = provider();
    bool missing = false;
    std::exception_ptr failure;
    try {
        const QString remote = remote_path(name);
        co_await current->download_file(remote, target.path);
    } catch (const RemoteFileNotFound&) {
        missing = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    // Missing is told apart from a file without content: the caller gets no value here, but a byte
    // array, perhaps an empty one, for a file that exists.
    if (missing) co_return std::nullopt;
    auto read = [path = target.path] { return read_whole_file(path); };
    QByteArray bytes = co_await _workers.run(std::move(read));
    co_return bytes;
}

QCoro::Task<> CloudFolder::upload_bytes(QString name, QString transient, QByteArray bytes) {
    // The guard lives in the coroutine's frame, so the file stays on disk until the upload below
    // has finished or failed.
    const TransientFile source{local_path(transient)};
    auto write = [path = source.path, bytes = std::move(bytes)] {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            throw IoError("Cannot write " + path + ": " + file.errorString());
    };
    co_await _workers.run(std::move(write));
    // Asked for after the write, so a provider changed meanwhile is the one used. With none set
    // this throws, and the guard removes the written file.
    const CloudProviderPtr current = provider();
    const QString remote = remote_path(name);
    co_await current->upload_file(source.path, remote);
}

QCoro::Task<std::optional<QString>> CloudFolder::push_file(QString name) {
    const QString path = local_path(name);
    if (!QFile::exists(path)) co_return std::nullopt;
    auto read = [path] { return read_whole_file(path); };
    // One read serves both the hash and the upload. The upload sends a separate transient copy, so
    // an edit to the original while it runs changes neither.
    QByteArray bytes = co_await _workers.run(std::move(read));
    const QString hash = QString::fromLatin1(sha256_bytes(bytes).toHex());
    QCoro::Task<> uploading = upload_bytes(name, QStringLiteral(".sync_push_") + name, std::move(bytes));
    co_await std::move(uploading);
    cloud_folder_log.info("Pushed: %s", name);
    co_return hash;
}

// The order matters: ask for the file, download it, check it, shape it, restrict its permissions,
// then rename. The outcome's pulled flag and hashes are set after the rename, so a caller never
// sees them for a file that was not put in place.
QCoro::Task<CloudFolder::PullOutcome> CloudFolder::pull_file(QString name, FileCheck check, FileShape shape) {
    const QString target = local_path(name);
    const TransientFile staged{local_path(QStringLiteral(".sync_pull_") + name)};
    PullOutcome outcome;
    try {
        CloudProviderPtr current = provider();
        const QString remote = remote_path(name);
        const std::optional<RemoteFileInfo> info = co_await current->get_file_info(remote);
        if (info) {
            QFile::remove(staged.path);
            // Looked up again because the provider may have changed or gone while the file
            // information was awaited.
            const CloudProviderPtr now_current = provider();
            co_await now_current->download_file(remote, staged.path);
            QFile file(staged.path);
            if (!file.open(QIODevice::ReadOnly))
                throw IoError("Cannot read " + staged.path + ": " + file.errorString());
            QByteArray content = file.readAll();
            file.close();
            const QString hash = QString::fromLatin1(sha256_bytes(content).toHex());
            if (check) {
                QCoro::Task<QString> checking = check(content);
                // A reason given here skips both the shaping and the replacement; the staged copy
                // is removed by its guard.
                outcome.refused = co_await std::move(checking);
            }
            // Both hashes are equal unless the shape returns different bytes. Then hash still
            // describes the cloud's copy, while placed_hash describes the local file.
            QString placed_hash = hash;
            if (outcome.refused.isEmpty() && shape) {
                QCoro::Task<QByteArray> shaping = shape(content);
                const QByteArray shaped = co_await std::move(shaping);
                if (shaped != content) {
                    QFile rewritten(staged.path);
                    if (!rewritten.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                        rewritten.write(shaped) != shaped.size())
                        throw IoError("Cannot write " + staged.path + ": " + rewritten.errorString());
                    placed_hash = QString::fromLatin1(sha256_bytes(shaped).toHex());
                }
            }
            if (outcome.refused.isEmpty()) {
                // The secrets' key file and the settings are the user's alone.
                ::chmod(QFile::encodeName(staged.path).constData(), 0600);
                // Done after the check has taken the file and before the rename: if this throws,
                // the local key file has not been replaced.
                if (name == QLatin1String(VAULT_KEY)) VaultKeyFile(target).discard_pending();
                // Both paths lie in the data directory, so the rename stays on one file system and
                // replaces an existing target in one step. Unlike this call, QFile::rename refuses
                // a target that exists.
                if (std::rename(QFile::encodeName(staged.path).constData(), QFile::encodeName(target).constData()) != 0)
                    throw IoError("Cannot replace " + target);
                cloud_folder_log.info("Pulled: %s", name);
                outcome.pulled = true;
                outcome.hash = hash;
                outcome.placed_hash = placed_hash;
            }
        }
    } catch (const StateError&) {
        throw;  // no provider any more: the run cannot go on
    } catch (const std::exception& error) {
        // Errors thrown by the check or the shape end here too, and the caller gets an outcome
        // with pulled still false.
        cloud_folder_log.warning("Could not pull %s: %s", name, error.what());
    }
    co_return outcome;
}

QCoro::Task<std::optional<QByteArray>> CloudFolder::read_file(QString name) {
    // The prefix differs from those of push and pull, so reading a file does not disturb the
    // staged copy of either.
    QCoro::Task<std::optional<QByteArray>> downloading = download_bytes(name, QStringLiteral(".sync_read_") + name);
    co_return co_await std::move(downloading);
}

}  // namespace marivelt
