#include "core/sync/engine/whole_file_exchange.h"

#include "core/secrets/vault_key_file.h"
#include "core/sync/engine/cloud_folder.h"
#include "core/sync/engine/conflict_resolver.h"
#include "core/sync/engine/device_settings.h"
#include "core/sync/engine/vault_key_check.h"
#include "core/sync/engine/whole_file_plan.h"
#include "core/sync/state/sync_state.h"
#include "utils/errors.h"
#include "utils/file_digest.h"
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

[[noreturn]] void refuse_vault_key(const QString& reason) {
    whole_file_exchange_log.warning("Refused the cloud's vault.key: %s", reason);
    throw CloudFileRefused(
        QStringLiteral("The vault.key in the cloud was not taken (%1); this device keeps its own key file")
            .arg(reason)
            .toStdString());
}

std::optional<double> exchanged_modification_time(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return static_cast<double>(info.lastModified().toMSecsSinceEpoch()) / 1000.0;
}

QString exchanged_hash(const std::map<QString, QString>& hashes, const char* name) {
    const auto found = hashes.find(QString::fromLatin1(name));
    return found == hashes.end() ? QString() : found->second;
}

QByteArray read_local(const QString& path) {
    QFile local(path);
    if (!local.open(QIODevice::ReadOnly)) throw IoError("Cannot read " + local.fileName() + ": " + local.errorString());
    return local.readAll();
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
    std::optional<double> remote_modified, ConflictReport report, bool first_with_folder) {
    Outcome outcome;
    for (const char* name : FILES) {
        const QString found = exchanged_hash(local_hashes, name);
        const QString base = _state.synced_file_hash(name);
        // A file pulled with this device's own settings kept stands for the cloud's copy
        // it was made from, as long as it is unchanged here.
        const QString kept_here = _state.synced_file_hash(SyncState::kept_here_key(name));
        const QString local = !kept_here.isEmpty() && found == kept_here && !base.isEmpty() ? base : found;
        outcome.hashes[QString::fromLatin1(name)] = local;
        const QString remote = remote_hashes ? exchanged_hash(*remote_hashes, name) : QString();
        const bool settings = QLatin1String(name) == QLatin1String(CONFIG);
        QString compared = local;
        if (settings && !first_with_folder && !base.isEmpty() && local != base && local != remote) {
            const QString travelling_base =
                _state.synced_file_hash(SyncState::travelling_key(QString::fromLatin1(name)));
            QCoro::Task<QString> digesting = local_travelling_digest();
            const QString travelling = co_await std::move(digesting);
            _check_not_stopped();
            // Only this device's own sections changed here: the file is as it was in step.
            if (!travelling_base.isEmpty() && travelling == travelling_base) compared = base;
        }
        WholeFileAction action = plan_whole_file(compared, remote, base);
        // An explicit strategy settles every difference as chosen, this one too.
        if (settings && first_with_folder && _resolver.strategy() == ConflictStrategy::LAST_WRITE_WINS &&
            !remote.isEmpty() && !found.isEmpty() && found != remote) {
            whole_file_exchange_log.info("First sync with this folder here: taking the cloud's %s", name);
            action = WholeFileAction::PULL;
        }
        if (QLatin1String(name) == QLatin1String(VAULT_KEY) &&
            (action == WholeFileAction::PULL || action == WholeFileAction::RESOLVE)) {
            co_await exchange_vault_key(action == WholeFileAction::RESOLVE, remote, remote_modified, report, outcome);
            _check_not_stopped();
            continue;
        }
        if (action == WholeFileAction::RESOLVE) {
            const QString winner =
                _resolver.resolve(exchanged_modification_time(_cloud.local_path(name)), remote_modified);
            report(QString::fromLatin1(name), winner, false);
            _check_not_stopped();
            action = winner == QLatin1String("remote") ? WholeFileAction::PULL : WholeFileAction::PUSH;
        }
        if (action == WholeFileAction::PUSH) {
            const std::optional<QString> pushed = co_await _cloud.push_file(name);
            if (pushed) {
                outcome.transferred = true;
                outcome.hashes[QString::fromLatin1(name)] = *pushed;
                outcome.kept_here[QString::fromLatin1(name)] = QString();
            }
        } else if (action == WholeFileAction::PULL) {
            const bool pulled = co_await pull(name, found, outcome);
            outcome.transferred = true;
            if (pulled) {
                outcome.config_pulled = true;
            } else {
                outcome.hashes[QString::fromLatin1(name)] = remote;
                outcome.not_pulled.insert(QString::fromLatin1(name));
            }
        }
        _check_not_stopped();
    }
    QCoro::Task<QString> digesting = local_travelling_digest();
    outcome.travelling_config = co_await std::move(digesting);
    co_return outcome;
}

QCoro::Task<QString> WholeFileExchange::local_travelling_digest() {
    auto digest = [path = _cloud.local_path(QString::fromLatin1(CONFIG))] {
        QFile file(path);
        // Settings files are small; one that is not is no settings file of this program.
        if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024) return QString();
        return DeviceSettings::travelling_digest(file.readAll());
    };
    QString digest_text = co_await _workers.run(std::move(digest));
    co_return digest_text;
}

QCoro::Task<> WholeFileExchange::exchange_vault_key(bool changed_on_both_sides, QString remote_hash,
                                                    std::optional<double> remote_modified, const ConflictReport& report,
                                                    Outcome& outcome) {
    // Read once, then checked, settled and put in place from these bytes.
    const std::optional<QByteArray> cloud = co_await read_cloud_vault_key();
    _check_not_stopped();
    bool pull = !changed_on_both_sides;
    if (changed_on_both_sides) {
        // Two key files of two set-ups: whichever copy won, one device's secrets would no
        // longer open, and no strategy may settle that.
        if (cloud && !VaultKeyCheck::same_vault(read_local(_cloud.local_path(VAULT_KEY)), *cloud)) {
            join_vault(*cloud, report, outcome);
            co_return;
        }
        const QString winner =
            _resolver.resolve(exchanged_modification_time(_cloud.local_path(VAULT_KEY)), remote_modified);
        report(QString::fromLatin1(VAULT_KEY), winner, false);
        _check_not_stopped();
        pull = winner == QLatin1String("remote");
    }
    if (!pull) {
        const std::optional<QString> pushed = co_await _cloud.push_file(VAULT_KEY);
        if (pushed) {
            outcome.transferred = true;
            outcome.hashes[QString::fromLatin1(VAULT_KEY)] = *pushed;
        }
        co_return;
    }
    outcome.transferred = true;
    if (!cloud) {
        // A pull of the key marks it changed even when the download did not happen.
        outcome.vault_key_changed = true;
        outcome.hashes[QString::fromLatin1(VAULT_KEY)] = remote_hash;
        outcome.not_pulled.insert(QString::fromLatin1(VAULT_KEY));
        co_return;
    }
    take_vault_key(*cloud, outcome);
}

QCoro::Task<bool> WholeFileExchange::pull(const char* name, QString local_hash, Outcome& outcome) {
    if (QLatin1String(name) == QLatin1String(VAULT_KEY)) {
        const std::optional<QByteArray> cloud = co_await read_cloud_vault_key();
        if (!cloud) co_return false;
        take_vault_key(*cloud, outcome);
        co_return true;
    }
    CloudFolder::FileCheck check = [this, local_hash](QByteArray candidate) {
        return settings_refusal(std::move(candidate), local_hash);
    };
    CloudFolder::FileShape keep_device_settings = [this](QByteArray candidate) -> QCoro::Task<QByteArray> {
        auto shape = [candidate = std::move(candidate), local = _cloud.local_path(QString::fromLatin1(CONFIG))] {
            QFile file(local);
            const QByteArray own = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return DeviceSettings::keep_local(candidate, own);
        };
        QByteArray shaped = co_await _workers.run(std::move(shape));
        co_return shaped;
    };
    QCoro::Task<CloudFolder::PullOutcome> pulling =
        _cloud.pull_file(QString::fromLatin1(name), std::move(check), std::move(keep_device_settings));
    const CloudFolder::PullOutcome pulled = co_await std::move(pulling);
    if (!pulled.refused.isEmpty()) {
        whole_file_exchange_log.warning("Kept the local %s: the cloud's copy was refused (%s)", name, pulled.refused);
        co_return false;
    }
    if (pulled.pulled) {
        outcome.hashes[QString::fromLatin1(name)] = pulled.hash;
        outcome.kept_here[QString::fromLatin1(name)] =
            pulled.placed_hash == pulled.hash ? QString() : pulled.placed_hash;
    }
    co_return pulled.pulled;
}

void WholeFileExchange::take_vault_key(const QByteArray& candidate, Outcome& outcome) {
    if (!VaultKeyFile::is_well_formed(candidate)) refuse_vault_key(QStringLiteral("it is not a vault key file"));
    const QString taken_hash = QString::fromLatin1(sha256_bytes(candidate).toHex());
    if (install_vault_key(candidate)) {
        whole_file_exchange_log.info("Pulled: %s", VAULT_KEY);
        outcome.vault_key_changed = true;
        outcome.hashes[QString::fromLatin1(VAULT_KEY)] = taken_hash;
        return;
    }
    // The password was changed on another device: nothing is replaced unless the user
    // gives the vault's current password, whose key the secrets here are carried to.
    if (can_ask() && _ask(candidate, KeyQuestion::PASSWORD_CHANGED)) {
        whole_file_exchange_log.info("Pulled: %s (opened with the password the user gave)", VAULT_KEY);
        outcome.hashes[QString::fromLatin1(VAULT_KEY)] = taken_hash;
        return;
    }
    const QString refusal = vault_key_refusal(candidate);
    refuse_vault_key(refusal.isEmpty() ? QStringLiteral("this device's master password does not open it") : refusal);
}

void WholeFileExchange::join_vault(const QByteArray& candidate, const ConflictReport& report, Outcome& outcome) {
    bool joined = false;
    bool asked = false;
    if (VaultKeyFile::is_well_formed(candidate)) {
        // When this device's password opens the cloud's key, the secrets stored here are
        // carried to it: nothing is lost by joining.
        joined = install_vault_key(candidate);
        outcome.vault_key_changed = joined;
        // Else secrets here that the cloud's vault could take, with its password.
        if (!joined && can_ask() && VaultKeyCheck::holds_secrets(_database)) {
            asked = true;
            joined = _ask(candidate, KeyQuestion::OTHER_VAULT);
        }
    }
    if (!joined) {
        whole_file_exchange_log.warning("vault.key here and in the cloud belong to different vaults; nothing replaced");
        // Whoever skipped the question only has to answer it: the join keeps every secret here.
        const char* remedy = asked ? "To join the vault in the cloud, sync again and type its master password "
                                     "(the one set on the devices that already sync)"
                                   : "Restore or reset one of the devices, then sync again";
        throw CloudFileRefused(
            std::string("This device and the cloud hold the vault.key of two different vaults (each set "
                        "up with its own master password); nothing was replaced. ") +
            remedy);
    }
    report(QString::fromLatin1(VAULT_KEY), QStringLiteral("remote"), true);
    _check_not_stopped();
    whole_file_exchange_log.info("This device joined the vault in the cloud; its secrets follow the vault's key");
    outcome.transferred = true;
    outcome.joined = true;
    outcome.hashes[QString::fromLatin1(VAULT_KEY)] = QString::fromLatin1(sha256_bytes(candidate).toHex());
}

QString WholeFileExchange::vault_key_refusal(const QByteArray& candidate) const {
    if (!VaultKeyFile::is_well_formed(candidate)) return QStringLiteral("it is not a vault key file");
    // The password check runs here: the credential store belongs to this thread.
    return _vault_key.check ? _vault_key.check(candidate) : QString();
}

bool WholeFileExchange::install_vault_key(const QByteArray& candidate) {
    // The installer checks as it takes; without one the check decides.
    if (_vault_key.install) return _vault_key.install(candidate);
    if (!vault_key_refusal(candidate).isEmpty()) return false;
    VaultKeyFile file(_cloud.local_path(VAULT_KEY));
    file.write(candidate);
    file.discard_pending();
    return true;
}

bool WholeFileExchange::can_ask() const {
    return _ask && _vault_key.can_ask && _vault_key.can_ask();
}

QCoro::Task<std::optional<QByteArray>> WholeFileExchange::read_cloud_vault_key() {
    try {
        QCoro::Task<std::optional<QByteArray>> reading = _cloud.read_file(QString::fromLatin1(VAULT_KEY));
        std::optional<QByteArray> bytes = co_await std::move(reading);
        if (!bytes) whole_file_exchange_log.warning("Could not pull %s: not in the cloud folder", VAULT_KEY);
        co_return bytes;
    } catch (const StateError&) {
        throw;  // no provider any more: the run cannot go on
    } catch (const std::exception& error) {
        whole_file_exchange_log.warning("Could not pull %s: %s", VAULT_KEY, error.what());
    }
    co_return std::nullopt;
}

QCoro::Task<QString> WholeFileExchange::settings_refusal(QByteArray candidate, QString expected_local_hash) {
    // Settings that do not read as settings would be set aside at the next start.
    auto parse = [candidate = std::move(candidate), expected_local_hash,
                  local = _cloud.local_path(QString::fromLatin1(CONFIG))]() -> QString {
        // A setting saved here while the run was under way is not written over: the
        // next run settles it against the cloud's copy.
        if (SyncState::compute_file_hash(local) != expected_local_hash)
            return QStringLiteral("the local file changed while the sync was under way");
        try {
            if (json_reader::read(candidate, json_reader::SETTINGS_DEPTH).is_object()) return QString();
            return QStringLiteral("it is not a JSON object");
        } catch (const JsonReadError& error) {
            return QString::fromUtf8(error.what());
        }
    };
    QString refusal = co_await _workers.run(std::move(parse));
    co_return refusal;
}

}  // namespace marivelt
