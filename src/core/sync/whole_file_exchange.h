#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace marivelt {

class CloudFolder;
class ConflictResolver;
class Database;
class SyncState;
class WorkerPool;

// Exchanges a run's whole files with the cloud folder, "vault.key" first: pushes what
// changed here, pulls what changed there through its check, and settles a file changed
// on both sides by the conflict strategy. A refused vault key ends the run.
class WholeFileExchange {
public:
    static constexpr const char* VAULT_KEY = "vault.key";
    static constexpr const char* CONFIG = "config.json";
    static constexpr const char* FILES[] = {VAULT_KEY, CONFIG};

    // Whether a vault key file from the cloud may replace the local one: empty when it
    // may, else why not. Without one only well-formedness is checked.
    using KeyFileCheck = std::function<QString(const QByteArray& candidate)>;
    using StopCheck = std::function<void()>;  // raises when the run has to end
    // A file changed on both sides, and which copy won ("local" or "remote").
    using ConflictReport = std::function<void(const QString& file_name, const QString& winner)>;

    struct Outcome {
        bool transferred = false;
        bool vault_key_changed = false;
        bool config_pulled = false;
    };

    WholeFileExchange(Database& database, SyncState& state, WorkerPool& workers, CloudFolder& cloud,
                      const ConflictResolver& resolver, StopCheck check_not_stopped);

    void set_vault_key_check(KeyFileCheck check) { _vault_key_check = std::move(check); }

    // Hashes by file name; the cloud's are absent when its metadata names none.
    QCoro::Task<Outcome> exchange(const std::map<QString, QString>& local_hashes,
                                  const std::optional<std::map<QString, QString>>& remote_hashes,
                                  std::optional<double> remote_modified, ConflictReport report);
    // Pulls one whole file through its check; false when the settings file was refused
    // (the local one stays).
    QCoro::Task<bool> pull(const char* name);

private:
    // Why a file pulled from the cloud may not replace the local one; empty when it may.
    QCoro::Task<QString> vault_key_refusal(QByteArray candidate);
    QCoro::Task<QString> settings_refusal(QByteArray candidate);
    // Whether this device takes the cloud's key file of another vault (its own vault
    // holds no secrets yet); false when both are of one vault. Ends the run when the two
    // belong to different vaults and this one has secrets to lose.
    QCoro::Task<bool> joins_cloud_vault();

    Database& _database;
    SyncState& _state;
    WorkerPool& _workers;
    CloudFolder& _cloud;
    const ConflictResolver& _resolver;
    StopCheck _check_not_stopped;
    KeyFileCheck _vault_key_check;
};

}  // namespace marivelt
