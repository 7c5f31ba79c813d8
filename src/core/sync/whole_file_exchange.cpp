/*
 * Brings the files named in FILES level between this device and the cloud, each taken whole from
 * one side. For each in turn, exchange plans from three hashes (here, in the cloud, last synced)
 * and then pushes, pulls or settles a conflict. A pull hands the cloud folder a check that answers
 * with a refusal text, empty when the file may be taken. Refused settings are only logged, while a
 * refused key file, or two key files of different vaults, ends the exchange with an exception.
 */
#include "core/sync/whole_file_exchange.h"

#include "core/secrets/vault_key_file.h"
#include "core/sync/cloud_folder.h"
#include "core/sync/conflict_resolver.h"
#include "core/sync/sync_state.h"
#include "core/sync/vault_key_check.h"
#include "core/sync/whole_file_plan.h"
#include "utils/errors.h"
#include "utils/json_reader.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <utility>

namespace marivelt {

namespace {

const Logger whole_file_exchange_log("marivelt.core.sync.whole_file_exchange");

// A cloud file the run would not put in place; the run ends and nothing is replaced.
class CloudFileRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Seconds with their milliseconds kept, as the division is by 1000.0: 1500 ms gives 1.5. None when
// there is no such file, so that the resolver is not given a made-up time.
std::optional<double> exchanged_modification_time(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return static_cast<double>(info.lastModified().toMSecsSinceEpoch()) / 1000.0;
}

// A name without a hash gives an empty text, so the planner sees a missing entry and an empty hash
// alike.
QString exchanged_hash(const std::map<QString, QString>& hashes, const char* name) {
    const auto found = hashes.find(QString::fromLatin1(name));
    return found == hashes.end() ? QString() : found->second;
}

}  // namespace

WholeFileExchange::WholeFileExchange(Database& database, SyncState& state, WorkerPool& workers, CloudFolder& cloud,
                                     const ConflictResolver& resolver, StopCheck check_not_stopped)
    : _database(database),
      _state(state),
      _workers(workers),
      _cloud(cloud),
      _resolver(resolver),
      _check_not_stopped(std::move(check_not_stopped)) {}

QCoro::Task<WholeFileExchange::Outcome> WholeFileExchange::exchange(
    const std::map<QString, QString>& local_hashes, const std::optional<std::map<QString, QString>>& remote_hashes,
    std::optional<double> remote_modified, ConflictReport report) {
    Outcome outcome;
    for (const char* name : FILES) {
        const QString local = exchanged_hash(local_hashes, name);
        // No remote hashes at all reads the same as a cloud that lists no such file.
        const QString remote = remote_hashes ? exchanged_hash(*remote_hashes, name) : QString();
        WholeFileAction action = plan_whole_file(local, remote, _state.synced_file_hash(name));
        if (action == WholeFileAction::RESOLVE) {
            bool join_cloud_vault = false;
            if (QLatin1String(name) == QLatin1String(VAULT_KEY)) {
                QCoro::Task<bool> settling = joins_cloud_vault();
                join_cloud_vault = co_await std::move(settling);
            }
            // A device joining the cloud's vault takes its key whatever the times say: the local
            // key file may well be the newer one. In other conflicts the resolver decides from the
            // two modification times.
            const QString winner =
                join_cloud_vault
                    ? QStringLiteral("remote")
                    : _resolver.resolve(exchanged_modification_time(_cloud.local_path(name)), remote_modified);
            report(QString::fromLatin1(name), winner);
            // The last point before the transfer where a stop leaves this file as it is on both
            // sides.
            _check_not_stopped();
            action = winner == QLatin1String("remote") ? WholeFileAction::PULL : WholeFileAction::PUSH;
        }
        if (action == WholeFileAction::PUSH) {
            const bool pushed = co_await _cloud.push_file(name);
            if (pushed) outcome.transferred = true;
        } else if (action == WholeFileAction::PULL) {
            const bool pulled = co_await pull(name);
            outcome.transferred = true;
            if (QLatin1String(name) == QLatin1String(VAULT_KEY)) outcome.vault_key_changed = true;
            // Refused settings come back as false without an exception, so the flag stays unset
            // for them.
            if (pulled && QLatin1String(name) == QLatin1String(CONFIG)) outcome.config_pulled = true;
        }
        // Between files a stop ends the exchange; those already transferred stay so.
        _check_not_stopped();
    }
    co_return outcome;
}

// Returns false when the settings were refused or the cloud folder pulled nothing; throws when the
// key file was refused. The check holds `this`, so the exchange must outlive the pull.
QCoro::Task<bool> WholeFileExchange::pull(const char* name) {
    CloudFolder::FileCheck check;
    const bool vault_key = QLatin1String(name) == QLatin1String(VAULT_KEY);
    if (vault_key) {
        check = [this](QByteArray candidate) { return vault_key_refusal(std::move(candidate)); };
    } else {
        check = [this](QByteArray candidate) { return settings_refusal(std::move(candidate)); };
    }
    QCoro::Task<CloudFolder::PullOutcome> pulling = _cloud.pull_file(QString::fromLatin1(name), std::move(check));
    const CloudFolder::PullOutcome pulled = co_await std::move(pulling);
    // Losing the cloud's settings costs this file alone: the loop in exchange goes on to the next
    // one.
    if (!pulled.refused.isEmpty() && !vault_key) {
        whole_file_exchange_log.warning("Kept the local %s: the cloud's copy was refused (%s)", name, pulled.refused);
        co_return false;
    }
    if (!pulled.refused.isEmpty()) {
        whole_file_exchange_log.warning("Refused the cloud's %s: %s", name, pulled.refused);
        // Leaves exchange too, so the files after this one in FILES are not reached in this run.
        throw CloudFileRefused(QStringLiteral("The vault.key in the cloud was not taken (%1); this device keeps its "
                                              "own key file")
                                   .arg(pulled.refused)
                                   .toStdString());
    }
    co_return pulled.pulled;
}

QCoro::Task<QString> WholeFileExchange::vault_key_refusal(QByteArray candidate) {
    // The form is tested first, so the password check is given only well-formed key files. Without
    // a password check set, the form alone decides.
    if (!VaultKeyFile::is_well_formed(candidate)) co_return QStringLiteral("it is not a vault key file");
    // The password check runs here: the credential store belongs to this thread.
    co_return _vault_key_check ? _vault_key_check(candidate) : QString();
}

QCoro::Task<QString> WholeFileExchange::settings_refusal(QByteArray candidate) {
    // Settings that do not read as settings would be set aside at the next start.
    auto parse = [candidate = std::move(candidate)]() -> QString {
        try {
            // Valid JSON is not enough: `[1]` reads without an error but is refused, as settings
            // must be an object.
            if (json_reader::read(candidate, json_reader::SETTINGS_DEPTH).is_object()) return QString();
            return QStringLiteral("it is not a JSON object");
        } catch (const JsonReadError& error) {
            return QString::fromUtf8(error.what());
        }
    };
    QString refusal = co_await _workers.run(std::move(parse));
    co_return refusal;
}

// Asked only when the key files conflict. True means the cloud's key is to be taken, false leaves
// the choice to the modification times, and two vaults that cannot be joined throw. Nothing is
// written here.
QCoro::Task<bool> WholeFileExchange::joins_cloud_vault() {
    QCoro::Task<std::optional<QByteArray>> reading = _cloud.read_file(QString::fromLatin1(VAULT_KEY));
    const std::optional<QByteArray> cloud_key = co_await std::move(reading);
    _check_not_stopped();
    if (!cloud_key) co_return false;
    QFile local(_cloud.local_path(VAULT_KEY));
    // An unreadable key file must not pass for an empty one, which would then be compared with the
    // cloud's as if it were this device's key.
    if (!local.open(QIODevice::ReadOnly)) throw IoError("Cannot read " + local.fileName() + ": " + local.errorString());
    if (VaultKeyCheck::same_vault(local.readAll(), *cloud_key)) co_return false;
    // Two key files of two set-ups: whichever copy won, one device's secrets would no
    // longer open, and only the user can choose which vault stays. A vault here that
    // holds no secret yet loses nothing by taking the cloud's key, when its password
    // opens it: that is how a new device joins.
    if (!VaultKeyCheck::holds_secrets(_database)) {
        // The same check runs again in pull, on the bytes that pull fetches: the cloud's file may
        // have been replaced since this read.
        QCoro::Task<QString> checking = vault_key_refusal(*cloud_key);
        const QString refusal = co_await std::move(checking);
        if (refusal.isEmpty()) {
            whole_file_exchange_log.info("This device's vault holds no secrets yet: it takes the cloud's vault.key");
            co_return true;
        }
    }
    // Reached when the vault here holds secrets, and also when it holds none but the cloud's key
    // was refused, as with a password that does not open it.
    whole_file_exchange_log.warning("vault.key here and in the cloud belong to different vaults; nothing replaced");
    throw CloudFileRefused(
        "This device and the cloud hold the vault.key of two different vaults (each set up with its own master "
        "password); nothing was replaced. Restore or reset one of the devices, then sync again");
}

}  // namespace marivelt
