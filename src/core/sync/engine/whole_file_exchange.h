#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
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
    // Takes a well-formed cloud key file in place of the local one when this device may
    // (it checks as it takes: CredentialStore::adopt_key_file), carrying the secrets
    // stored here to its key; false, with nothing changed, when it may not.
    using KeyFileInstall = std::function<bool(const QByteArray& candidate)>;

    // How the run takes the cloud's vault key file.
    struct VaultKeyHandling {
        // Why a file may not be taken; without an installer it also decides.
        KeyFileCheck check;
        // Unset: a file the check takes is written as it came.
        KeyFileInstall install;
        // Whether this device's user can be asked for the password of a well-formed file
        // the check refused (the store holds a key to carry the secrets from); unset: never.
        std::function<bool()> can_ask;
    };

    // Why a cloud key file is put to the user.
    enum class KeyQuestion {
        PASSWORD_CHANGED,  // another key of the vault this device synced with
        OTHER_VAULT,       // the key of a vault set up apart, which this device joins
    };
    // Asks for the password of the offered file; true when the file was taken meanwhile.
    using KeyFileAsk = std::function<bool(const QByteArray& candidate, KeyQuestion why)>;
    using StopCheck = std::function<void()>;  // raises when the run has to end
    // A file changed on both sides, and which copy won ("local" or "remote"). `join`: the
    // cloud's copy is the key of a vault set up apart, which this device takes.
    using ConflictReport = std::function<void(const QString& file_name, const QString& winner, bool join)>;

    struct Outcome {
        bool transferred = false;
        bool vault_key_changed = false;
        bool config_pulled = false;
        // This device took the key file of a vault set up apart: its own recovery code
        // no longer opens the vault.
        bool joined = false;
        // Each whole file's hash as the run exchanged it: of the bytes pushed or pulled,
        // else as read at the run's start. A change saved here after that is not in the
        // cloud, and the next run finds it.
        std::map<QString, QString> hashes;
        // Of a file pulled with this device's own settings kept (DeviceSettings): the
        // hash of the file as put in place, which stands for the cloud's copy (in
        // `hashes`) at later runs; empty when the two are one file again.
        std::map<QString, QString> kept_here;
        // Files the run meant to pull but did not (missing, refused): the cloud's copy, in
        // `hashes`, is not this device's, and their bases stay as they were.
        std::set<QString> not_pulled;
        // The settings file's travelling digest (DeviceSettings) as the run left it.
        QString travelling_config;
    };

    WholeFileExchange(Database& database, SyncState& state, WorkerPool& workers, CloudFolder& cloud,
                      const ConflictResolver& resolver, StopCheck check_not_stopped);

    void set_vault_key_handling(VaultKeyHandling handling) { _vault_key = std::move(handling); }
    void set_vault_key_check(KeyFileCheck check) { _vault_key.check = std::move(check); }
    void set_key_file_ask(KeyFileAsk ask) { _ask = std::move(ask); }

    // Hashes by file name; the cloud's are absent when its metadata names none. On a
    // device's first run with the folder, the cloud's settings are taken over this
    // device's (its own sections kept): they are the vault's, and a new device's are
    // its defaults, however recently saved.
    QCoro::Task<Outcome> exchange(const std::map<QString, QString>& local_hashes,
                                  const std::optional<std::map<QString, QString>>& remote_hashes,
                                  std::optional<double> remote_modified, ConflictReport report,
                                  bool first_with_folder = false);
    // Pulls one whole file through its check; false when the settings file was refused
    // (the local one stays), also when it no longer has the hash `local_hash` it had when
    // the run read it. The file's outcome goes into `outcome`.
    QCoro::Task<bool> pull(const char* name, QString local_hash, Outcome& outcome);

private:
    // The local settings file's travelling digest; empty when it cannot be read.
    QCoro::Task<QString> local_travelling_digest();
    // The cloud's vault key, read once, settled as a pull or, when it changed on both
    // sides, as a conflict or a join.
    QCoro::Task<> exchange_vault_key(bool changed_on_both_sides, QString remote_hash,
                                     std::optional<double> remote_modified, const ConflictReport& report,
                                     Outcome& outcome);
    // The cloud's key file of this vault in place of the local one: taken when the
    // remembered password opens it, else put to the user, else refused (the run ends).
    void take_vault_key(const QByteArray& candidate, Outcome& outcome);
    // The key file of a vault set up apart: joined when this device's password (the
    // remembered one, or one the user gives) opens it; else the run ends.
    void join_vault(const QByteArray& candidate, const ConflictReport& report, Outcome& outcome);
    QString vault_key_refusal(const QByteArray& candidate) const;
    bool install_vault_key(const QByteArray& candidate);
    bool can_ask() const;
    QCoro::Task<QString> settings_refusal(QByteArray candidate, QString expected_local_hash);
    QCoro::Task<std::optional<QByteArray>> read_cloud_vault_key();

    Database& _database;
    SyncState& _state;
    WorkerPool& _workers;
    CloudFolder& _cloud;
    const ConflictResolver& _resolver;
    StopCheck _check_not_stopped;
    VaultKeyHandling _vault_key;
    KeyFileAsk _ask;
};

}  // namespace marivelt
