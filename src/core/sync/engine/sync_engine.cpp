#include "core/sync/engine/sync_engine.h"

#include "base/constants.h"
#include "core/database/database.h"
#include "core/database/log_checkpoint.h"
#include "core/secrets/key_change_gate.h"
#include "core/sync/engine/connectivity_probe.h"
#include "core/sync/engine/payload_round.h"
#include "core/sync/engine/pre_sync_backup.h"
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payload_merge/lost_change_finder.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/payload_members.h"
#include "core/sync/payloads/payload_store.h"
#include "core/sync/payloads/sync_time.h"
#include "core/sync/state/remote_sync_meta.h"
#include "core/sync/state/sync_state.h"
#include "utils/async_task.h"
#include "utils/crypto.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <qcoro/qcorosignal.h>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

namespace marivelt {

namespace {

const Logger sync_engine_log("marivelt.core.sync.sync_engine");

constexpr const char* META_TRANSIENT = ".sync_meta_remote.json";

// A run ended by shutdown(): the clean-up may already have closed the database.
class SyncStopped : public StateError {
public:
    SyncStopped() : StateError("Sync stopped: the program is closing") {}
};

std::int64_t utc_seconds(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// Moves with every commit of another connection to the database (the sqlite3 shell,
// another program), which neither the update hook's change stamps nor, in WAL mode until
// a checkpoint, the file's size and time see.
std::int64_t data_version(sqlite3* handle) {
    sqlite3_stmt* statement = nullptr;
    std::int64_t version = -1;
    if (sqlite3_prepare_v2(handle, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

QString hash_of(const std::map<QString, QString>& hashes, const QString& name) {
    const auto found = hashes.find(name);
    return found == hashes.end() ? QString() : found->second;
}

}  // namespace

SyncEngine::SyncEngine(QString data_dir, Database& database, SyncState& state, WorkerPool& workers,
                       ConflictResolver resolver, QString cloud_folder, QObject* parent)
    : QObject(parent),
      _data_dir(std::move(data_dir)),
      _database(database),
      _state(state),
      _workers(workers),
      _resolver(resolver),
      _cloud_folder(std::move(cloud_folder)),
      _cloud(
          _data_dir, _workers, [this] { return _provider; }, [this] { return _cloud_folder; }),
      _whole_files(_database, _state, _workers, _cloud, _resolver, [this] { check_not_stopped(); }),
      _reader(_database, _workers),
      _cycle(
          _database, _workers, _cloud, _reader, _unchanged, [this] { check_not_stopped(); },
          [this] { return _clock(); }),
      _clock([] { return std::chrono::system_clock::now(); }) {
    qRegisterMetaType<SyncStats>();
    connect(&_timer, &QTimer::timeout, this, [this] { start_task(sync()); });
    _whole_files.set_key_file_ask(
        [this](const QByteArray& candidate, KeyQuestion why) { return offer_vault_key(candidate, why); });
}

SyncEngine::~SyncEngine() {
    if (_provider) {
        _provider->set_tokens_changed_hook({});
        _provider->set_blocking_runner({});
    }
}

void SyncEngine::set_provider(CloudProviderPtr provider) {
    if (_provider) {
        _provider->set_tokens_changed_hook({});
        _provider->set_blocking_runner({});
    }
    _provider = std::move(provider);
    // Another account may hold other files under the same names. What the state file
    // keeps is checked against the cloud files' content when it is taken back.
    _unchanged.forget();
    if (!_provider) return;
    // A provider that renewed its tokens mid-run has them saved at once: a run that
    // fails later must not leave the old, possibly revoked, pair in the store.
    _provider->set_tokens_changed_hook([this](const ProviderTokens& tokens) {
        if (_token_save) _token_save(tokens.access, tokens.refresh);
    });
    _provider->set_blocking_runner(
        [this](std::function<void()> work) -> QCoro::Task<> { co_await _workers.run(std::move(work)); });
    _state.set_provider(_provider->provider_name());
}

void SyncEngine::start_auto_sync(int interval_minutes) {
    // Held to what the timer's milliseconds can count.
    const int minutes = std::clamp(interval_minutes, 1, std::numeric_limits<int>::max() / 60000);
    _timer.start(minutes * 60 * 1000);
    sync_engine_log.info("Auto-sync enabled: every %d minutes", minutes);
}

void SyncEngine::stop_auto_sync() {
    _timer.stop();
}

QCoro::Task<bool> SyncEngine::wait_for_run(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (_running) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) co_return false;
        auto ended = qCoro(this, &SyncEngine::run_ended, left);
        co_await std::move(ended);
    }
    co_return true;
}

QCoro::Task<bool> SyncEngine::is_online(AbstractCloudProvider& provider) {
    try {
        QCoro::Task<bool> probing = _probe ? _probe(provider) : probe_connectivity(provider);
        const bool online = co_await std::move(probing);
        co_return online;
    } catch (const std::exception& error) {
        sync_engine_log.info("Connectivity probe failed: %s", error.what());
        co_return false;
    }
}

std::optional<RunHold> SyncEngine::take_run() {
    return RunHold::take(_running, _key_gate,
                         [this] { QMetaObject::invokeMethod(this, &SyncEngine::run_ended, Qt::QueuedConnection); });
}

QCoro::Task<> SyncEngine::shutdown() {
    _shut_down = true;
    _timer.stop();
    if (CloudProviderPtr provider = _provider) co_await provider->close();
}

void SyncEngine::check_not_stopped() const {
    if (_shut_down) throw SyncStopped();
}

QCoro::Task<> SyncEngine::sync() {
    CloudProviderPtr provider = _provider;
    if (_shut_down) co_return;
    if (!provider || !provider->is_authenticated()) {
        sync_engine_log.warning("Sync skipped - no provider or not authenticated");
        co_return;
    }
    if (_running) {
        sync_engine_log.warning("Sync already in progress");
        co_return;
    }
    std::optional<RunHold> hold = take_run();
    if (!hold) {
        sync_engine_log.warning("Sync skipped - the master password is being changed");
        co_return;
    }
    // Each run may wait out throttling for a bounded time of its own.
    provider->request_retry().start_run();
    QCoro::Task<bool> probing = is_online(*provider);
    const bool online = co_await std::move(probing);
    // From here every step takes the provider current at that moment.
    provider.reset();
    if (_shut_down) {
        hold->end();
        co_return;
    }
    if (!online) {
        sync_engine_log.info("Sync skipped - offline");
        hold->end();
        emit sync_skipped(QStringLiteral("offline"));
        co_return;
    }
    emit sync_started();
    std::optional<SyncStats> stats;
    QString failure;
    _run_copy.clear();
    _replaced_copy.reset();
    try {
        stats = co_await run_steps();
    } catch (const SyncStopped& stopped) {
        // The program is closing: an ending asked for, not a failure.
        sync_engine_log.info("%s", stopped.what());
        failure = error_text(stopped);
    } catch (const std::exception& error) {
        sync_engine_log.exception(error, "Sync failed");
        failure = error_text(error);
    }
    if (!stats) forget_unchanged();
    // A run over a large vault frees hundreds of megabytes on the pool's threads, which
    // the allocator would keep mapped for them otherwise.
    _workers.thread_pool().start([] { malloc_trim(0); });
    // What the applies wrote to the log goes into the file without holding up their
    // commits, nor any writer or reader of the program's connection.
    _workers.thread_pool().start([path = _database.path()] { checkpoint_log_aside(path); });
    hold->end();
    if (stats) {
        if (const std::optional<QString> replaced = std::exchange(_replaced_copy, std::nullopt)) {
            _replaced.dropped = stats->dropped;
            emit records_replaced(*replaced);
        }
        emit sync_completed(*stats);
    } else {
        emit sync_error(failure);
    }
}

QCoro::Task<bool> SyncEngine::restore_pre_sync_copy(QString copy_path, std::optional<QString> copy_password) {
    // One copy of the password, wiped by whoever lets it go last.
    auto password = std::make_shared<std::optional<QString>>(std::move(copy_password));
    const auto wipe_password = qScopeGuard([password] {
        if (*password) secure_wipe(**password);
    });
    if (_shut_down) co_return false;
    std::optional<RunHold> hold = take_run();
    if (!hold) co_return false;
    std::exception_ptr failure;
    _restored = {};
    try {
        auto work = [this, copy_path, password, keys = copy_keys(),
                     key_path = _cloud.local_path(WholeFileExchange::VAULT_KEY)] {
            const auto wiped = qScopeGuard([&password] {
                if (*password) secure_wipe(**password);
            });
            return PreSyncRestore::restore(_database, copy_path, key_path, keys, *password);
        };
        const PreSyncRestore::Outcome restored = co_await _workers.run(std::move(work));
        _restored = restored;
    } catch (...) {
        failure = std::current_exception();
    }
    // The copy came in below the change counts: every payload is looked at anew.
    forget_unchanged();
    hold->end();
    if (failure) std::rethrow_exception(failure);
    co_return true;
}

QCoro::Task<SyncStats> SyncEngine::run_steps() {
    // Providers, lambdas and results are named before each await: GCC 12 mishandles
    // temporaries inside a co_await expression.
    CloudProviderPtr provider = _cloud.provider();
    co_await provider->create_folder(_cloud_folder);
    provider.reset();
    check_not_stopped();

    const auto now = _clock();
    const PreSyncBackup backup(_data_dir);
    auto take_copy = [this, backup, now] { _run_copy = backup.take(now); };
    // The copy is taken while the whole files are hashed and the cloud's metadata comes
    // in: neither changes a file it copies. It ends before anything here changes.
    QCoro::Task<> copying = _workers.run(std::move(take_copy));
    // The first run since the start reads the copies held alike beside them too: a large
    // vault's take about as long as the copy.
    QCoro::Task<> reading_copies = read_synced_copies();
    // After a start, what the last run found of the payloads comes back when the
    // database still holds what it held then: stamped before its hash, which is read
    // beside the copy. A row changed after the stamp makes its cycle look again, one
    // changed before gives another hash.
    std::optional<std::map<QString, TableChangeStamp>> restoring;
    const std::optional<SavedUnchangedPayloads>& saved = _state.unchanged_payloads();
    if (_unchanged.empty() && saved && !saved->files.empty()) restoring = payload_stamps();
    const std::int64_t outside_before_hash = outside_version();
    std::map<QString, QString> hashes;
    QString database_hash;
    std::optional<PayloadJson> meta;
    std::exception_ptr failure;
    try {
        hashes = co_await local_hashes(restoring.has_value());
        database_hash = hash_of(hashes, DATABASE_FILE);
        hashes.erase(DATABASE_FILE);
        check_not_stopped();
        meta = co_await download_meta();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await std::move(copying);
    try {
        co_await std::move(reading_copies);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    check_not_stopped();
    payload_store::prune_tombstones(_database, sync_time::format_ts(utc_seconds(now) - TOMBSTONE_DAYS * 86400));

    const std::int64_t remote_epoch = meta ? remote_sync_meta::epoch_of(*meta) : 0;
    const QString folder = folder_identity();
    // A raised epoch tells the devices that synced before the force push to take the
    // cloud's rows. A device new to the folder has nothing stale to drop: it merges as a
    // first run, so rows that never reached the cloud are kept, and adopts the epoch.
    const bool joining = meta && remote_epoch > _state.local_epoch() && !_state.has_synced_with(folder);
    if (joining)
        sync_engine_log.info("Epoch %d in the cloud, first sync with this folder here — merging instead of a full pull",
                             remote_epoch);
    if (meta && remote_epoch > _state.local_epoch() && !joining) {
        sync_engine_log.info("Epoch advance detected (%d → %d) — full pull from cloud", _state.local_epoch(),
                             remote_epoch);
        forget_unchanged();
        std::map<QString, QString> exchanged;
        std::map<QString, QString> kept_here;
        QCoro::Task<SyncStats> pulling = full_pull(*meta, remote_epoch, folder, exchanged, kept_here);
        const SyncStats stats = co_await std::move(pulling);
        check_not_stopped();
        save_tokens();
        const QString pulled_hash = co_await hash_database();
        check_not_stopped();
        const std::map<QString, QString> remote_hashes =
            remote_sync_meta::file_hashes_of(*meta).value_or(std::map<QString, QString>());
        std::map<QString, QString> bases;
        for (const char* name : WholeFileExchange::FILES) {
            if (hash_of(exchanged, name) == hash_of(remote_hashes, name)) bases[name] = hash_of(exchanged, name);
        }
        for (const auto& [name, hash] : kept_here) bases[SyncState::kept_here_key(name)] = hash;
        _state.update_after_sync(pulled_hash, pulled_hash, bases, folder);
        sync_engine_log.info("Sync completed successfully (epoch pull)");
        co_return stats;
    }

    const std::optional<std::map<QString, QString>> remote_hashes =
        meta ? remote_sync_meta::file_hashes_of(*meta) : std::nullopt;
    const std::optional<double> remote_modified = meta ? remote_sync_meta::last_modified_of(*meta) : std::nullopt;

    auto report_conflict = [this](const QString& name, const QString& winner, bool join) {
        if (join) emit vault_joined();
        emit sync_conflict(name, winner);
    };
    QCoro::Task<WholeFileExchange::Outcome> exchanging = _whole_files.exchange(
        hashes, remote_hashes, remote_modified, std::move(report_conflict), !_state.has_synced_with(folder));
    const WholeFileExchange::Outcome outcome = co_await std::move(exchanging);
    check_not_stopped();
    // The whole files as exchanged, never as they are now: what changed here since is
    // not in the cloud, and is pushed by the next run.
    hashes = outcome.hashes;
    announce_pulls(outcome);
    check_not_stopped();

    _unchanged.start(folder);
    if (restoring && _unchanged.empty()) {
        restore_unchanged(folder, *restoring, database_hash);
        _outside_version = outside_before_hash;
    }
    // What another program wrote since the payloads were last found is in no stamp.
    const std::int64_t outside_now = outside_version();
    if (!_unchanged.empty() && _outside_version != outside_now) {
        sync_engine_log.info("Another program changed the database: every payload is cycled in full");
        _unchanged.forget();
    }
    QCoro::Task<SyncedCopies> loading = synced_copies(folder);
    SyncedCopies copies = co_await std::move(loading);
    check_not_stopped();
    _cycle.begin_run(_state.change_base(folder), std::move(copies),
                     sync_time::format_ts(utc_seconds(now)).toStdString());
    PayloadRound round(_cycle, _payloads, [this] { check_not_stopped(); });
    QCoro::Task<SyncStats> cycling = round.cycle_all();
    SyncStats stats;
    try {
        stats = co_await std::move(cycling);
    } catch (...) {
        failure = std::current_exception();
    }
    // What the cycles applied stays applied when a later one fails.
    keep_change_base(folder, _cycle.change_base());
    QCoro::Task<> keeping = keep_synced_copies(folder, _cycle.synced_copies());
    co_await std::move(keeping);
    if (failure) std::rethrow_exception(failure);
    report_not_applied(stats);
    report_lost(stats);
    if (!stats.ahead.empty()) warn_clock_ahead(stats.ahead, meta, utc_seconds(now));

    QCoro::Task<> ending = round.finish_uploads();
    std::exception_ptr upload_failure;
    try {
        co_await std::move(ending);
    } catch (...) {
        upload_failure = std::current_exception();
    }
    // A payload's copies count as held alike once its upload is through.
    QCoro::Task<> keeping_uploaded = keep_synced_copies(folder, _cycle.synced_copies());
    co_await std::move(keeping_uploaded);
    if (upload_failure) std::rethrow_exception(upload_failure);
    check_not_stopped();
    // The tokens are saved before the database is hashed: the hash is then of the state
    // the next start finds, and an unchanged vault's first run there is a cheap one.
    save_tokens();
    const QString db_hash = co_await hash_database();
    check_not_stopped();
    hashes[DATABASE_FILE] = db_hash;
    // Stamped after the hash: a fact is kept only when no row of its payload changed from
    // when it was found up to the state the hash was read from.
    if (db_hash.isEmpty()) {
        _state.set_unchanged_payloads(std::nullopt);
    } else {
        _state.set_unchanged_payloads(SavedUnchangedPayloads{folder, db_hash, _unchanged.saved(payload_stamps())});
    }
    // Read before the cycles looked at the rows: a write of another program while they
    // ran makes the next run look again.
    _outside_version = outside_now;
    // Also after any payload went up: the metadata then names the device that wrote the
    // cloud's payloads last, whose clock a stamp ahead of this one's points to.
    const bool write_metadata = outcome.transferred || stats.any() || !meta || _cycle.uploaded_any();
    // A regular run never lowers the cloud's epoch: a force push's epoch must survive it.
    const std::int64_t epoch = std::max(_state.local_epoch(), remote_epoch);
    if (write_metadata) co_await write_meta(db_hash, hashes, epoch);
    check_not_stopped();

    std::map<QString, QString> bases;
    for (const char* name : WholeFileExchange::FILES) {
        const QString cloud_hash = write_metadata ? hash_of(hashes, name)
                                                  : hash_of(remote_hashes.value_or(std::map<QString, QString>()), name);
        if (hash_of(hashes, name) == cloud_hash && !outcome.not_pulled.contains(QString::fromLatin1(name))) {
            bases[name] = cloud_hash;
            if (QLatin1String(name) == QLatin1String(WholeFileExchange::CONFIG))
                bases[SyncState::travelling_key(name)] = outcome.travelling_config;
        }
    }
    for (const auto& [name, hash] : outcome.kept_here) bases[SyncState::kept_here_key(name)] = hash;
    if (joining) _state.advance_epoch(remote_epoch);
    _state.update_after_sync(db_hash, db_hash, bases, folder);
    sync_engine_log.info("Sync completed successfully");
    co_return stats;
}

void SyncEngine::announce_pulls(const WholeFileExchange::Outcome& outcome) {
    if (outcome.config_pulled) emit config_pulled();
    if (outcome.vault_key_changed) emit vault_key_changed();
}

bool SyncEngine::offer_vault_key(const QByteArray& candidate, KeyQuestion why) {
    _offered_vault_key = candidate;
    _vault_key_question = why;
    emit vault_key_changed();
    _offered_vault_key.clear();
    _vault_key_question.reset();
    QFile local(_cloud.local_path(WholeFileExchange::VAULT_KEY));
    return local.open(QIODevice::ReadOnly) && local.readAll() == candidate;
}

QCoro::Task<SyncEngine::ForcePushOutcome> SyncEngine::force_push() {
    using Kind = ForcePushOutcome::Kind;
    CloudProviderPtr provider = _provider;
    if (_shut_down) co_return ForcePushOutcome{Kind::SKIPPED, QStringLiteral("The program is closing")};
    if (!provider || !provider->is_authenticated()) {
        sync_engine_log.warning("Force push skipped - no provider or not authenticated");
        co_return ForcePushOutcome{Kind::SKIPPED, QStringLiteral("Cloud sync is not signed in")};
    }
    if (_running) {
        sync_engine_log.warning("Sync already in progress, skipping force push");
        co_return ForcePushOutcome{Kind::SKIPPED, QStringLiteral("A sync is already in progress")};
    }
    std::optional<RunHold> hold = take_run();
    if (!hold) {
        sync_engine_log.warning("Force push skipped - the master password is being changed");
        co_return ForcePushOutcome{Kind::SKIPPED, QStringLiteral("The master password is being changed")};
    }
    // Each run may wait out throttling for a bounded time of its own.
    provider->request_retry().start_run();
    QCoro::Task<bool> probing = is_online(*provider);
    const bool online = co_await std::move(probing);
    provider.reset();
    if (_shut_down) {
        hold->end();
        co_return ForcePushOutcome{Kind::SKIPPED, QStringLiteral("The program is closing")};
    }
    if (!online) {
        sync_engine_log.info("Force push skipped - offline");
        hold->end();
        co_return ForcePushOutcome{Kind::SKIPPED, QStringLiteral("The cloud cannot be reached (offline)")};
    }
    emit sync_started();
    std::optional<std::int64_t> epoch;
    QString failure;
    try {
        epoch = co_await push_steps();
    } catch (const SyncStopped& stopped) {
        sync_engine_log.info("%s", stopped.what());
        failure = error_text(stopped);
    } catch (const std::exception& error) {
        sync_engine_log.exception(error, "Force push failed");
        failure = error_text(error);
    }
    hold->end();
    if (!epoch) {
        emit sync_error(failure);
        co_return ForcePushOutcome{Kind::FAILED, failure};
    }
    sync_engine_log.info("Force push completed successfully (epoch → %d)", *epoch);
    SyncStats stats;
    stats.pushed = 1;
    emit sync_completed(stats);
    co_return ForcePushOutcome{Kind::PUSHED, QString()};
}

QCoro::Task<std::int64_t> SyncEngine::push_steps() {
    forget_unchanged();
    CloudProviderPtr provider = _cloud.provider();
    co_await provider->create_folder(_cloud_folder);
    provider.reset();
    check_not_stopped();

    // The cloud's epoch is read before anything is uploaded: the new one must rise above
    // what the cloud held, whatever a failed push leaves behind.
    const std::optional<PayloadJson> meta = co_await download_meta();
    check_not_stopped();
    const std::int64_t remote_epoch = meta ? remote_sync_meta::epoch_of(*meta) : 0;
    const std::int64_t larger = std::max(_state.local_epoch(), remote_epoch);
    if (larger >= remote_sync_meta::LARGEST_EPOCH) throw StateError("The epoch cannot be raised any further");

    const auto now = _clock();
    const PreSyncBackup backup(_data_dir);
    auto take_copy = [backup, now] { backup.take(now); };
    co_await _workers.run(std::move(take_copy));
    check_not_stopped();

    // The whole files as pushed: a change saved after that is this device's to push next.
    std::map<QString, QString> hashes;
    for (const char* name : WholeFileExchange::FILES) {
        const std::optional<QString> pushed_hash = co_await _cloud.push_file(name);
        hashes[name] = pushed_hash.value_or(QString());
        check_not_stopped();
    }
    std::vector<PayloadJson> pushed;
    for (const SyncPayloadSpec& spec : _payloads) {
        const PayloadJson local = _database.connection(
            [&spec](DatabaseConnection& connection) { return payload_store::export_payload(connection, spec); });
        auto work = [&spec, &local] {
            PayloadJson sanitised = payload_rules::sanitize(spec, local);
            QByteArray text = payload_rules::file_text(sanitised);
            return std::pair(std::move(text), std::move(sanitised));
        };
        std::pair<QByteArray, PayloadJson> written = co_await _workers.run(std::move(work));
        check_not_stopped();
        co_await _cloud.upload_bytes(spec.file_name, spec.upload_transient(), written.first);
        check_not_stopped();
        pushed.push_back(std::move(written.second));
    }
    QCoro::Task<> noting = note_synced_through(folder_identity(), pushed);
    co_await std::move(noting);
    check_not_stopped();

    // Saved before the hash, which is then of the state the next start finds.
    save_tokens();
    const QString db_hash = co_await hash_database();
    check_not_stopped();
    hashes[DATABASE_FILE] = db_hash;
    const std::int64_t epoch = larger + 1;
    co_await write_meta(db_hash, hashes, epoch);
    check_not_stopped();
    _state.advance_epoch(epoch);
    std::map<QString, QString> bases;
    for (const char* name : WholeFileExchange::FILES) bases[name] = hash_of(hashes, name);
    _state.update_after_sync(db_hash, db_hash, bases, folder_identity());
    co_return epoch;
}

QCoro::Task<SyncStats> SyncEngine::full_pull(const PayloadJson& remote_meta, std::int64_t new_epoch,
                                             const QString& folder, std::map<QString, QString>& exchanged,
                                             std::map<QString, QString>& kept_here) {
    const std::map<QString, QString> remote_hashes =
        remote_sync_meta::file_hashes_of(remote_meta).value_or(std::map<QString, QString>());
    const std::map<QString, QString> hashes = co_await local_hashes();
    check_not_stopped();
    // Every payload must be there and readable before anything is cleared: an empty or
    // cut file would otherwise empty the vault and count as done.
    std::vector<PayloadJson> remote_payloads;
    for (const SyncPayloadSpec& spec : _payloads) {
        QCoro::Task<PayloadJson> downloading = _cloud.download_required_json(spec.file_name, spec.remote_transient());
        PayloadJson remote = co_await std::move(downloading);
        check_not_stopped();
        auto sanitise = [&spec, remote = std::move(remote)] { return payload_rules::sanitize(spec, remote); };
        PayloadJson sanitised = co_await _workers.run(std::move(sanitise));
        check_not_stopped();
        remote_payloads.push_back(std::move(sanitised));
    }

    WholeFileExchange::Outcome outcome;
    for (const char* name : WholeFileExchange::FILES) outcome.hashes[name] = hash_of(hashes, name);
    for (const char* name : WholeFileExchange::FILES) {
        const QString remote = hash_of(remote_hashes, name);
        if (remote.isEmpty() || remote == hash_of(hashes, name)) continue;
        const bool pulled = co_await _whole_files.pull(name, hash_of(hashes, name), outcome);
        check_not_stopped();
        if (pulled && QLatin1String(name) == QLatin1String(WholeFileExchange::CONFIG)) outcome.config_pulled = true;
    }
    announce_pulls(outcome);
    check_not_stopped();
    // The rows held before can come back from the run's copy; when the key that opens
    // their secrets was replaced too and they cannot be carried to the new one, without
    // the secrets that do not open.
    QCoro::Task<CopyReturn> asking = copy_can_come_back(_run_copy);
    const CopyReturn comes_back = co_await std::move(asking);
    check_not_stopped();
    _replaced_copy = comes_back.records ? _run_copy : QString();
    _replaced = ReplacedRecords{0, comes_back.records && !comes_back.secrets};

    // One transaction: an apply that fails leaves the vault as it was, not emptied, and
    // the next run tries the whole pull again.
    SyncStats stats = _database.connection([&](DatabaseConnection& connection) {
        const int dropped = count_dropped(connection, remote_payloads);
        connection.execute("DELETE FROM sync_tombstones");
        for (auto spec = _payloads.rbegin(); spec != _payloads.rend(); ++spec)
            payload_store::clear_synced(connection, *spec);
        SyncStats applied;
        for (std::size_t i = 0; i < _payloads.size(); ++i)
            applied += payload_store::apply_payload(connection, _payloads[i], remote_payloads[i]);
        applied.full_pull = true;
        applied.dropped = dropped;
        return applied;
    });
    report_not_applied(stats);
    QCoro::Task<> noting = note_synced_through(folder, remote_payloads);
    co_await std::move(noting);
    exchanged = outcome.hashes;
    kept_here = outcome.kept_here;
    _state.advance_epoch(new_epoch);
    sync_engine_log.info("Full pull completed (local epoch → %d)", new_epoch);
    co_return stats;
}

int SyncEngine::count_dropped(DatabaseConnection& connection, const std::vector<PayloadJson>& remote_payloads) const {
    int dropped = 0;
    for (std::size_t i = 0; i < _payloads.size() && i < remote_payloads.size(); ++i) {
        for (const SyncEntity& entity : _payloads[i].entities) {
            if (entity.noun.isEmpty()) continue;
            const std::vector<std::string_view> cloud = payload_members::uuids_of(
                payload_members::list_of(remote_payloads[i], entity.entity_type.toStdString()));
            const std::set<std::string_view> in_cloud(cloud.begin(), cloud.end());
            const std::vector<DatabaseRow> rows =
                connection.fetchall("SELECT sync_uuid FROM \"" + entity.table.toStdString() +
                                    "\" WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''");
            for (const DatabaseRow& row : rows) {
                if (!in_cloud.contains(row[0].to_text().toStdString())) ++dropped;
            }
        }
    }
    return dropped;
}

QCoro::Task<SyncEngine::CopyReturn> SyncEngine::copy_can_come_back(QString copy) {
    if (copy.isEmpty()) co_return CopyReturn{};
    // The key check derives a key: not on the GUI thread.
    auto check = [this, copy, keys = copy_keys(), key_path = _cloud.local_path(WholeFileExchange::VAULT_KEY)] {
        const bool secrets = PreSyncRestore::can_restore(copy, key_path, keys);
        return CopyReturn{secrets || PreSyncRestore::can_restore_records(copy, key_path, keys), secrets};
    };
    const CopyReturn can = co_await _workers.run(std::move(check));
    co_return can;
}

PreSyncRestore::CopyKeys SyncEngine::copy_keys() const {
    PreSyncRestore::CopyKeys keys = _copy_keys;
    if (!keys.opens_token && _open_secret) {
        keys.opens_token = [open = _open_secret](const QByteArray& token) {
            std::optional<QByteArray> plain = open(token);
            if (!plain) return false;
            plain->fill('\0');
            return true;
        };
    }
    return keys;
}

QCoro::Task<std::optional<PayloadJson>> SyncEngine::download_meta() {
    std::optional<PayloadJson> meta = co_await _cloud.download_json(META_FILE, META_TRANSIENT);
    if (meta && (!meta->is_object() || meta->empty())) meta.reset();
    co_return meta;
}

QCoro::Task<std::map<QString, QString>> SyncEngine::local_hashes(bool with_database) {
    const QDir data(_data_dir);
    const DatabaseHashCache::Stamp stamp = database_stamp();
    const std::optional<QString> known = with_database ? _database_hash.find(stamp) : std::nullopt;
    auto work = [data, known, with_database] {
        std::map<QString, QString> hashes;
        if (with_database)
            hashes[DATABASE_FILE] = known ? *known : SyncState::compute_database_hash(data.filePath(DATABASE_FILE));
        for (const char* name : WholeFileExchange::FILES)
            hashes[name] = SyncState::compute_file_hash(data.filePath(name));
        return hashes;
    };
    std::map<QString, QString> hashes = co_await _workers.run(std::move(work));
    if (with_database) _database_hash.keep(stamp, hashes[DATABASE_FILE]);
    co_return hashes;
}

QCoro::Task<QString> SyncEngine::hash_database() {
    const QString path = QDir(_data_dir).filePath(DATABASE_FILE);
    const DatabaseHashCache::Stamp stamp = database_stamp();
    if (const std::optional<QString> known = _database_hash.find(stamp)) co_return *known;
    auto work = [path] { return SyncState::compute_database_hash(path); };
    QString hash = co_await _workers.run(std::move(work));
    _database_hash.keep(stamp, hash);
    co_return hash;
}

QCoro::Task<> SyncEngine::write_meta(const QString& db_hash, const std::map<QString, QString>& hashes,
                                     std::int64_t epoch) {
    FileHashes ordered;
    ordered.emplace_back(DATABASE_FILE, hash_of(hashes, DATABASE_FILE));
    for (const char* name : WholeFileExchange::FILES) ordered.emplace_back(name, hash_of(hashes, name));
    const QByteArray text = _state.build_meta(QString::fromLatin1(APP_VERSION), db_hash, ordered, epoch).to_text();
    const QString local_copy = _cloud.local_path(META_FILE);
    QSaveFile file(local_copy);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw IoError("Cannot write " + local_copy + ": " + file.errorString());
    const CloudProviderPtr provider = _cloud.provider();
    const QString remote = _cloud.remote_path(META_FILE);
    co_await provider->upload_file(local_copy, remote);
}

std::map<QString, TableChangeStamp> SyncEngine::payload_stamps() {
    std::map<QString, TableChangeStamp> stamps;
    for (const SyncPayloadSpec& spec : _payloads) stamps[spec.file_name] = _cycle.stamp(spec);
    return stamps;
}

void SyncEngine::restore_unchanged(const QString& folder, const std::map<QString, TableChangeStamp>& stamps,
                                   const QString& database_hash) {
    const std::optional<SavedUnchangedPayloads>& saved = _state.unchanged_payloads();
    if (!saved || saved->folder != folder || saved->files.empty()) return;
    if (database_hash.isEmpty() || database_hash != saved->database_hash) {
        sync_engine_log.info("The database changed since the last run: every payload is cycled in full");
        return;
    }
    _unchanged.restore(saved->files, stamps);
}

void SyncEngine::forget_unchanged() {
    _unchanged.forget();
    _state.set_unchanged_payloads(std::nullopt);
}

std::int64_t SyncEngine::outside_version() {
    return _database.connection([](DatabaseConnection& connection) { return data_version(connection.handle()); });
}

DatabaseHashCache::Stamp SyncEngine::database_stamp() {
    const QString path = QDir(_data_dir).filePath(DATABASE_FILE);
    return _database.connection([&path](DatabaseConnection& connection) {
        return DatabaseHashCache::stamp(path, std::int64_t(sqlite3_total_changes64(connection.handle())),
                                        data_version(connection.handle()));
    });
}

QString SyncEngine::folder_identity() const {
    const CloudProviderPtr provider = _cloud.provider();
    return provider->provider_name() + QLatin1Char(':') + _cloud_folder;
}

QCoro::Task<> SyncEngine::note_synced_through(QString folder, const std::vector<PayloadJson>& payloads) {
    // The rows are the cloud's now: no change of this device is pending.
    ChangeBase base;
    base.synced_through = _state.change_base(folder).synced_through;
    const std::string now = sync_time::format_ts(utc_seconds(_clock())).toStdString();
    for (std::size_t i = 0; i < payloads.size() && i < _payloads.size(); ++i) {
        base.synced_through =
            std::max(base.synced_through, std::min(LostChangeFinder::newest_time(_payloads[i], payloads[i]), now));
    }
    keep_change_base(folder, std::move(base));
    auto taking = [this, &payloads] {
        SyncedCopies copies;
        for (std::size_t i = 0; i < payloads.size() && i < _payloads.size(); ++i)
            copies.replace(SyncedCopies::of(_payloads[i], payloads[i]));
        return copies;
    };
    SyncedCopies copies = co_await _workers.run(std::move(taking));
    QCoro::Task<> keeping = keep_synced_copies(folder, std::move(copies));
    co_await std::move(keeping);
}

QString SyncEngine::synced_copies_path() const {
    return QDir(_data_dir).filePath(QString::fromLatin1(COPIES_FILE));
}

QCoro::Task<SyncedCopies> SyncEngine::synced_copies(QString folder) {
    co_await read_synced_copies();
    if (_copies->first != folder) co_return SyncedCopies();
    // Copied by hand: QCoro takes a named value in co_return by moving from it, which
    // would empty what is kept here and have every run rewrite the file.
    co_return SyncedCopies(_copies->second);
}

QCoro::Task<> SyncEngine::read_synced_copies() {
    if (_copies) co_return;
    auto reading = [path = synced_copies_path()]() -> std::optional<std::pair<QString, SyncedCopies>> {
        if (!QFileInfo::exists(path)) return std::nullopt;
        const std::optional<QByteArray> text = SyncedCopies::file_text(path);
        if (!text) {
            sync_engine_log.warning("Cannot read %s: every record is merged by its time alone", path);
            return std::nullopt;
        }
        std::optional<std::pair<QString, SyncedCopies>> read = SyncedCopies::from_text(*text);
        if (!read) sync_engine_log.warning("%s is damaged: every record is merged by its time alone", path);
        return read;
    };
    std::optional<std::pair<QString, SyncedCopies>> read = co_await _workers.run(std::move(reading));
    // Kept copies written meanwhile are newer than the file was.
    if (!_copies) _copies = read ? std::move(*read) : std::pair(QString(), SyncedCopies());
}

QCoro::Task<> SyncEngine::keep_synced_copies(QString folder, SyncedCopies copies) {
    if (_copies && _copies->first == folder && _copies->second == copies) co_return;
    _copies = std::pair(folder, std::move(copies));
    // The text of a large vault's copies takes a while: not on the GUI thread.
    auto writing = [path = synced_copies_path(), folder, copies = _copies->second] {
        const QByteArray text = copies.to_text(folder);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            sync_engine_log.warning("Cannot write %s: %s", path, file.errorString());
    };
    co_await _workers.run(std::move(writing));
}

void SyncEngine::warn_clock_ahead(const std::string& stamp, const std::optional<PayloadJson>& meta,
                                  std::int64_t now_seconds) {
    // Once: every run would find the same records until that clock is set right.
    if (_clock_warned) return;
    _clock_warned = true;
    const int minutes = static_cast<int>((sync_time::parse_ts(QString::fromStdString(stamp)) - now_seconds) / 60);
    QString device;
    if (meta) {
        const QString name = QString::fromStdString(std::string(payload_members::text_of(*meta, "device_name")));
        const QString id = QString::fromStdString(std::string(payload_members::text_of(*meta, "device_id")));
        if (!name.isEmpty() || !id.isEmpty()) device = QStringLiteral("\"%1\" (device %2)").arg(name, id);
    }
    if (device.isEmpty()) device = QStringLiteral("another device");
    sync_engine_log.warning(
        "A record from the cloud is stamped %s, %d minutes ahead of this device's clock: the clock of %s, which "
        "synced last, or this device's own is off",
        QString::fromStdString(stamp), minutes, device);
    emit clock_ahead(device, minutes);
}

void SyncEngine::keep_change_base(const QString& folder, ChangeBase base) {
    base.bound(sync_time::format_ts(utc_seconds(_clock()) - TOMBSTONE_DAYS * 86400).toStdString());
    _state.set_change_base(folder, std::move(base));
}

void SyncEngine::report_lost(const SyncStats& stats) {
    if (!stats.kept.empty()) {
        sync_engine_log.warning("Changes made here kept over other devices' changes of the same records: %d",
                                stats.kept.count());
        for (const LostChange& change : stats.kept.listed()) sync_engine_log.warning("%s", change.sentence());
    }
    if (stats.lost.empty()) return;
    sync_engine_log.warning("Changes made here that gave way to other devices' changes of the same records: %d",
                            stats.lost.count());
    for (const QString& line : stats.lost.log_lines()) sync_engine_log.warning("%s", line);
}

void SyncEngine::report_not_applied(const SyncStats& stats) {
    if (stats.not_applied > 0) sync_engine_log.warning("%d records could not be applied", stats.not_applied);
}

void SyncEngine::save_tokens() {
    const CloudProviderPtr provider = _provider;
    if (!provider || !_token_save) return;
    if (const std::optional<ProviderTokens> tokens = provider->get_tokens())
        _token_save(tokens->access, tokens->refresh);
}

}  // namespace marivelt
