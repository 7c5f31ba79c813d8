#pragma once

#include "core/sync/engine/cloud_folder.h"
#include "core/sync/engine/conflict_resolver.h"
#include "core/sync/engine/payload_cycle.h"
#include "core/sync/engine/pre_sync_restore.h"
#include "core/sync/engine/run_hold.h"
#include "core/sync/engine/whole_file_exchange.h"
#include "core/sync/payload_export/local_payload_reader.h"
#include "core/sync/payloads/sync_entity.h"
#include "core/sync/payloads/sync_stats.h"
#include "core/sync/payloads/unchanged_payloads.h"
#include "core/sync/providers/abstract_cloud_provider.h"
#include "core/sync/state/database_hash_cache.h"
#include "core/sync/state/synced_copies.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marivelt {

class Database;
class DatabaseConnection;
class KeyChangeGate;
class SyncState;
class WorkerPool;

// Keeps the local vault and one cloud folder in step. A run takes a safety copy,
// exchanges the whole files ("vault.key", then "config.json"), then merges each payload
// record by record and writes the result to both sides. Runs one at a time, driven from
// the GUI thread; exports, merges and applies run on the worker pool. Outcomes only
// through signals. The engine must outlive its runs:
// shutdown() ends a running one at its next step.
class SyncEngine : public QObject {
    Q_OBJECT

public:
    using TokenSaveCallback = std::function<void(const QString& access, const QString& refresh)>;
    // True when the provider's service answers; the HTTP probe by default.
    using ConnectivityProbe = std::function<QCoro::Task<bool>(AbstractCloudProvider&)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Whether a vault key file from the cloud may replace the local one (VaultKeyCheck).
    using KeyFileCheck = WholeFileExchange::KeyFileCheck;
    using VaultKeyHandling = WholeFileExchange::VaultKeyHandling;
    using KeyQuestion = WholeFileExchange::KeyQuestion;

    static constexpr const char* DATABASE_FILE = "marivelt.db";
    static constexpr const char* META_FILE = "sync_meta.json";
    static constexpr int TOMBSTONE_DAYS = 30;
    // Every record's copy as this device and the cloud last held it alike (SyncedCopies).
    static constexpr const char* COPIES_FILE = "sync_copies.json";

    SyncEngine(QString data_dir, Database& database, SyncState& state, WorkerPool& workers,
               ConflictResolver resolver = ConflictResolver(), QString cloud_folder = QStringLiteral("/Marivelt"),
               QObject* parent = nullptr);
    ~SyncEngine() override;

    CloudProviderPtr provider() const { return _provider; }
    // Records a provider's name in the state (saved at once); none clears it and leaves
    // the recorded name and the timer as they are.
    void set_provider(CloudProviderPtr provider);
    void set_token_save_callback(TokenSaveCallback callback) { _token_save = std::move(callback); }
    void set_vault_key_check(KeyFileCheck check) { _whole_files.set_vault_key_check(std::move(check)); }
    // The check, how a taken key file is put in place, and whether a well-formed one the
    // remembered password does not open is offered to vault_key_changed's listeners
    // before it is refused.
    void set_vault_key_handling(VaultKeyHandling handling) { _whole_files.set_vault_key_handling(std::move(handling)); }
    // Opens stored secrets under this device's key for the merge (SecretCheck); without
    // it, copies of a record of one time are ranked by their text alone.
    void set_secret_check(SecretCheck::Open open) {
        _open_secret = open;
        _cycle.set_secret_check(SecretCheck(std::move(open)));
    }

    // While vault_key_changed is being emitted: the cloud's key file waiting for the
    // password that opens it, and why it came; empty when the signal tells of a key file
    // already taken. A listener that takes the file (CredentialStore::adopt_key_file)
    // lets the run go on with it; otherwise it is refused and nothing is replaced.
    const QByteArray& offered_vault_key() const { return _offered_vault_key; }

    // Each run and force push holds the gate, so that the master key does not change under it (the store's
    // key_changes); a run that finds a change under way is skipped. Unset: no gate.
    void set_key_change_gate(KeyChangeGate* gate) { _key_gate = gate; }
    // How a pre-sync copy taken under another key than today's comes back (PreSyncRestore).
    void set_copy_keys(PreSyncRestore::CopyKeys keys) { _copy_keys = std::move(keys); }
    std::optional<KeyQuestion> vault_key_question() const { return _vault_key_question; }

    // While records_replaced is being emitted: what the full pull dropped, and whether its
    // copy comes back without the secrets the current master password cannot open.
    struct ReplacedRecords {
        int dropped = 0;
        bool secrets_left_out = false;
    };
    const ReplacedRecords& replaced_records() const { return _replaced; }
    // The secrets the last restore_pre_sync_copy left out, neither carried nor opening.
    int secrets_left_out() const { return _restored.secrets_left_out; }
    // Whether the last restore_pre_sync_copy carried the copy's secrets from another key.
    bool secrets_carried() const { return _restored.carried; }

    QString cloud_folder() const { return _cloud_folder; }
    void set_cloud_folder(const QString& folder) { _cloud_folder = folder; }
    ConflictResolver& conflict_resolver() { return _resolver; }

    // The payloads a run cycles through, in order; their reverse is the order a full
    // pull clears them in.
    void set_payloads(std::vector<SyncPayloadSpec> payloads) { _payloads = std::move(payloads); }
    const std::vector<SyncPayloadSpec>& payloads() const { return _payloads; }

    // At least one minute: every tick schedules a run.
    void start_auto_sync(int interval_minutes = 5);
    void stop_auto_sync();
    bool auto_sync_active() const { return _timer.isActive(); }
    int auto_sync_interval_ms() const { return _timer.interval(); }

    bool is_running() const { return _running; }
    // Waits for the run in progress (a sync or a force push) to end, at most `timeout`;
    // returns at once when none runs. True when no run is in progress any more; after
    // false the run goes on, and shutdown() ends it at its next step.
    QCoro::Task<bool> wait_for_run(std::chrono::milliseconds timeout);

    // How a force push ended: its callers await it, the signals tell everyone else.
    struct ForcePushOutcome {
        enum class Kind { PUSHED, SKIPPED, FAILED };
        Kind kind = Kind::FAILED;
        QString reason;  // why it was skipped, or the failure's text
    };

    QCoro::Task<> sync();
    // Brings the database back to a copy taken before a run (the one records_replaced
    // named), while no run is in progress: false when one is. The next run merges what
    // it brought back with the cloud's rows. A copy whose secrets are under a key the
    // vault left since has them carried to today's key, or is refused with why:
    // `copy_password`, when the user gave it, is the one they were under; when it does not
    // open them, the records come back without the secrets today's key cannot open.
    QCoro::Task<bool> restore_pre_sync_copy(QString copy_path, std::optional<QString> copy_password = std::nullopt);
    // Makes the cloud folder an exact copy of the local state and raises the cloud's
    // epoch, so every other device replaces its rows by it at its next run.
    QCoro::Task<ForcePushOutcome> force_push();
    // Stops the timer and closes the provider's client; a run in progress ends at its
    // next step, and no later run starts.
    QCoro::Task<> shutdown();

    // Seams for tests.
    void set_connectivity_probe(ConnectivityProbe probe) { _probe = std::move(probe); }
    void set_clock(Clock clock) { _clock = std::move(clock); }

signals:
    void sync_started();
    void sync_completed(const marivelt::SyncStats& stats);
    void sync_error(const QString& message);
    void sync_conflict(const QString& file_name, const QString& winner);
    void sync_skipped(const QString& reason);
    // Listeners run to completion (a password dialog included) before the run goes on.
    void vault_key_changed();
    // This device took the key file of a vault set up apart (it joined the cloud's
    // vault); the file's conflict, reported next, is that join. Its own recovery code no
    // longer opens the vault.
    void vault_joined();
    // The settings file on disk was replaced by the cloud's copy.
    void config_pulled();
    // A full pull replaced this device's synchronised rows by the cloud's (another device
    // forced its copy). `pre_sync_copy` is the database copy taken before it, which
    // restore_pre_sync_copy brings back (without the secrets the current key cannot open
    // when they cannot be carried: replaced_records tells); empty when there is none.
    // Comes before sync_completed.
    void records_replaced(const QString& pre_sync_copy);
    // A cloud record is stamped `minutes` ahead of this device's clock; `device` names the
    // device that synced last, whose clock (or this one's) is off. Once per start.
    void clock_ahead(const QString& device, int minutes);
    // A run has ended and its signals are out; posted, so it comes after the run's task
    // has returned.
    void run_ended();

private:
    QCoro::Task<SyncStats> run_steps();
    QCoro::Task<std::int64_t> push_steps();
    // `exchanged` and `kept_here`: the whole files as the pull left them (see
    // WholeFileExchange::Outcome).
    QCoro::Task<SyncStats> full_pull(const PayloadJson& remote_meta, std::int64_t new_epoch, const QString& folder,
                                     std::map<QString, QString>& exchanged, std::map<QString, QString>& kept_here);
    QCoro::Task<std::optional<PayloadJson>> download_meta();
    // The whole files' hashes and, unless the caller does not need it, the database's.
    QCoro::Task<std::map<QString, QString>> local_hashes(bool with_database = true);
    // The database file's hash, taken again only when it may have changed.
    QCoro::Task<QString> hash_database();
    QCoro::Task<> write_meta(const QString& db_hash, const std::map<QString, QString>& hashes, std::int64_t epoch);
    void announce_pulls(const WholeFileExchange::Outcome& outcome);
    // Offers the cloud's key file to vault_key_changed's listeners; true when one took it.
    bool offer_vault_key(const QByteArray& candidate, KeyQuestion why);
    void save_tokens();
    // What tells whether the database file may have changed since a hash was taken.
    DatabaseHashCache::Stamp database_stamp();
    // The connection's PRAGMA data_version: moves with the commits of other connections.
    std::int64_t outside_version();
    // The change stamps of every payload's tables, by file name.
    std::map<QString, TableChangeStamp> payload_stamps();
    // After a start: takes back what the last successful run found of the payloads, as
    // found at `stamps`, when the database's hash taken after them is the one it had then.
    void restore_unchanged(const QString& folder, const std::map<QString, TableChangeStamp>& stamps,
                           const QString& database_hash);
    // The next run cycles every payload in full, also after a start.
    void forget_unchanged();
    // Logs the records an apply left out (they stay in the cloud's copy).
    static void report_not_applied(const SyncStats& stats);
    // Logs, by name, this device's changes that gave way to other devices'.
    static void report_lost(const SyncStats& stats);
    // After a full pull or a force push: the local rows are these payloads, as the cloud's.
    // The folder is taken by value, here and below: a caller may pass a temporary, which
    // would be gone when the coroutine resumes.
    QCoro::Task<> note_synced_through(QString folder, const std::vector<PayloadJson>& payloads);
    // Every record's copy as this device and `folder` last held it alike (read once).
    QCoro::Task<SyncedCopies> synced_copies(QString folder);
    // Reads the file of them, unless that was done since the start.
    QCoro::Task<> read_synced_copies();
    QCoro::Task<> keep_synced_copies(QString folder, SyncedCopies copies);
    QString synced_copies_path() const;
    // Says, once, that a cloud record is stamped ahead of this device's clock, naming the
    // device that wrote the cloud's metadata.
    void warn_clock_ahead(const std::string& stamp, const std::optional<PayloadJson>& meta, std::int64_t now_seconds);
    // Keeps what tells this device's changes apart for the next run with `folder` (bounded).
    void keep_change_base(const QString& folder, ChangeBase base);
    // The provider and folder a run syncs with, as the state records them.
    QString folder_identity() const;
    // Whether the provider's service answers; a failing probe counts as offline.
    QCoro::Task<bool> is_online(AbstractCloudProvider& provider);
    // The run flag and the key change gate, held until the hold ends; none while a run
    // is in progress or a key change is under way or waiting.
    std::optional<RunHold> take_run();
    // This device's synchronised records of named entity types that the cloud's payloads lack.
    int count_dropped(DatabaseConnection& connection, const std::vector<PayloadJson>& remote_payloads) const;
    // Whether the pre-sync copy can come back, and whether with its secrets readable.
    struct CopyReturn {
        bool records = false;
        bool secrets = false;
    };
    QCoro::Task<CopyReturn> copy_can_come_back(QString copy);
    // The copy keys, with a check of tokens under today's key when none was given.
    PreSyncRestore::CopyKeys copy_keys() const;
    // Ends the run when shutdown() came meanwhile.
    void check_not_stopped() const;

    QString _data_dir;
    Database& _database;
    SyncState& _state;
    WorkerPool& _workers;
    ConflictResolver _resolver;
    QString _cloud_folder;
    CloudProviderPtr _provider;
    CloudFolder _cloud;
    std::vector<SyncPayloadSpec> _payloads;
    QTimer _timer;
    TokenSaveCallback _token_save;
    UnchangedPayloads _unchanged;
    WholeFileExchange _whole_files;
    LocalPayloadReader _reader;
    DatabaseHashCache _database_hash;
    PayloadCycle _cycle;
    ConnectivityProbe _probe;
    Clock _clock;
    QByteArray _offered_vault_key;
    std::optional<KeyQuestion> _vault_key_question;
    KeyChangeGate* _key_gate = nullptr;
    PreSyncRestore::CopyKeys _copy_keys;
    // The data version when what `_unchanged` knows was found.
    std::optional<std::int64_t> _outside_version;
    std::optional<std::pair<QString, SyncedCopies>> _copies;  // by folder, once read
    bool _clock_warned = false;
    bool _running = false;
    bool _shut_down = false;
    QString _run_copy;                      // the pre-sync copy of the run in progress
    std::optional<QString> _replaced_copy;  // set by a run's full pull
    ReplacedRecords _replaced;
    PreSyncRestore::Outcome _restored;  // by the last restore_pre_sync_copy
    SecretCheck::Open _open_secret;
};

}  // namespace marivelt
