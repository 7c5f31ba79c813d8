#include "core/sync/engine/payload_cycle.h"

#include "core/database/database.h"
#include "core/sync/engine/cloud_folder.h"
#include "core/sync/payload_export/export_snapshot.h"
#include "core/sync/payload_export/local_payload_reader.h"
#include "core/sync/payload_merge/lost_change_finder.h"
#include "core/sync/payload_merge/payload_merge_outcome.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payload_merge/unchanged_copies.h"
#include "core/sync/payload_text/payload_file_text.h"
#include "core/sync/payload_text/payload_parse.h"
#include "core/sync/payloads/payload_store.h"
#include "core/sync/payloads/sync_time.h"
#include "core/sync/payloads/unchanged_payloads.h"
#include "utils/errors.h"
#include "utils/file_digest.h"
#include "utils/json_reader.h"
#include "utils/worker_pool.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace marivelt {

// What one cycle holds, built and released on the worker pool.
struct PayloadCycleData {
    LocalPayload local;
    bool local_sanitized = false;
    std::optional<QByteArray> cloud_bytes;
    QByteArray cloud_digest;  // of the downloaded bytes
    PayloadJson remote;       // the cloud's copy, sanitised
    PayloadJson merged;
    PayloadJson changes;             // what the apply writes: the merge less what the local rows hold
    bool changes_are_merge = false;  // nothing here yet: the apply writes the whole merge
    bool apply = false;
    bool upload = false;
    int pushed = 0;
    QByteArray upload_text;
    QByteArray upload_digest;
    std::optional<QString> upload_revision;  // as the service will name the uploaded bytes
    LostChangeFinder::Result own_changes;    // of this device, given up or kept by the merge
    std::string newest;                      // the merge's newest record time
    std::string ahead;                       // the cloud's newest record time past this clock
    SyncedCopies synced;                     // the merge's copies, held alike once it is on both sides
};

namespace {

constexpr int CYCLE_TOMBSTONE_DAYS = 30;

// A cloud file's revision: its service's content hash and its size.
QString revision_of(const QString& hash, qint64 size) {
    return QStringLiteral("%1:%2").arg(hash).arg(size);
}

void sanitize_local(const SyncPayloadSpec& spec, PayloadCycleData& data) {
    if (data.local_sanitized) return;
    data.local.payload = payload_rules::sanitize(spec, std::move(data.local.payload));
    data.local_sanitized = true;
}

}  // namespace

PayloadCycle::PayloadCycle(Database& database, WorkerPool& workers, CloudFolder& cloud, LocalPayloadReader& reader,
                           UnchangedPayloads& unchanged, StopCheck check_not_stopped, Clock clock)
    : _database(database),
      _workers(workers),
      _cloud(cloud),
      _reader(reader),
      _unchanged(unchanged),
      _check_not_stopped(std::move(check_not_stopped)),
      _clock(std::move(clock)) {}

void PayloadCycle::begin_run(ChangeBase base, SyncedCopies copies, std::string now) {
    _next_base = base;
    _base = std::move(base);
    _next_copies = copies;
    _uploaded_any = false;
    _copies = std::make_shared<const SyncedCopies>(std::move(copies));
    _now = std::move(now);
}

const PayloadTables& PayloadCycle::tables_of(const SyncPayloadSpec& spec) {
    auto found = _tables.find(spec.file_name);
    if (found == _tables.end()) found = _tables.emplace(spec.file_name, payload_tables(spec)).first;
    return found->second;
}

TableChangeStamp PayloadCycle::stamp(const SyncPayloadSpec& spec) {
    const PayloadTables& tables = tables_of(spec);
    return _database.change_stamp(tables.read, tables.referred);
}

QCoro::Task<PayloadCycle::Look> PayloadCycle::look(const SyncPayloadSpec& spec) {
    QCoro::Task<std::optional<QString>> asking = cloud_revision(spec);
    Look look;
    look.revision = co_await std::move(asking);
    _check_not_stopped();
    // Taken before the export: a row changed after it makes the next run look again.
    const PayloadTables& tables = tables_of(spec);
    look.stamp = _database.change_stamp(tables.read, tables.referred);
    // Nothing changed on either side since this device last merged the file: the merge
    // would give what both already hold.
    if (_unchanged.can_skip(spec.file_name, look.revision, look.stamp)) {
        look.settled = true;
        co_return look;
    }
    look.data = std::make_shared<PayloadCycleData>();
    std::shared_ptr<PayloadCycleData> data = look.data;
    // Dropped on the pool however the look ends: it may hold the export.
    const ReleasedOnExit released{*this, data};
    const QByteArray own_upload = _unchanged.own_upload(spec.file_name, look.stamp);
    const QByteArray applied_copy = _unchanged.applied_cloud_copy(spec.file_name, look.revision);
    const std::optional<QString> own_revision = _unchanged.own_upload_revision(spec.file_name, look.stamp);
    if (!own_upload.isEmpty() && own_revision && look.revision == own_revision) {
        // The service names the very bytes uploaded from here: nothing to download.
        _unchanged.settled(spec.file_name, look.revision, look.stamp);
        look.settled = true;
    } else if (!own_upload.isEmpty()) {
        QCoro::Task<bool> checking = cloud_holds_own_upload(spec, own_upload, look.revision, look.stamp, data);
        look.settled = co_await std::move(checking);
        look.downloaded = true;
    } else if (!applied_copy.isEmpty()) {
        // Its export waits for the payload's turn: taken now, it would be held beside the
        // earlier payloads' merges.
        look.applied_copy = applied_copy;
    } else {
        // The merge needs the cloud's copy: it comes in while earlier payloads cycle.
        look.fetching.emplace(download_and_read(spec, data));
    }
    if (look.settled) release(std::move(look.data));
    co_return look;
}

QCoro::Task<PayloadCycle::Outcome> PayloadCycle::run(const SyncPayloadSpec& spec, Look found) {
    // A look taken while an earlier payload cycled holds only while none of this
    // payload's tables changed since. Until its fetch is awaited, a failure ends that first.
    std::exception_ptr early;
    bool stale = false;
    try {
        _check_not_stopped();
        const PayloadTables& tables = tables_of(spec);
        const TableChangeStamp now = _database.change_stamp(tables.read, tables.referred);
        if (!(now == found.stamp)) {
            // With the cloud's copy coming in, the merge is needed all the more.
            stale = !found.fetching;
            found.stamp = now;
        }
    } catch (...) {
        early = std::current_exception();
    }
    if (early || stale) {
        QCoro::Task<> discarding = discard(std::move(found));
        co_await std::move(discarding);
        if (early) std::rethrow_exception(early);
        QCoro::Task<Look> looking = look(spec);
        found = co_await std::move(looking);
    }
    if (found.settled) co_return Outcome();
    if (!found.applied_copy.isEmpty()) {
        QCoro::Task<bool> checking = check_applied_copy(spec, found);
        if (co_await std::move(checking)) co_return Outcome();
    }
    const std::optional<QString>& revision = found.revision;
    const TableChangeStamp& stamp = found.stamp;
    std::shared_ptr<PayloadCycleData> data = std::move(found.data);
    // However the cycle ends, a failure included, its trees are not freed on this thread.
    const ReleasedOnExit released{*this, data};
    if (found.downloaded) {
        QCoro::Task<LocalPayload> exporting = _reader.read_for_merge(spec);
        data->local = co_await std::move(exporting);
        _check_not_stopped();
        QCoro::Task<> reading = read_cloud_copy(spec, data);
        co_await std::move(reading);
    } else {
        if (!found.fetching) found.fetching.emplace(download_and_read(spec, data));
        QCoro::Task<> both = export_and_download(spec, data, std::move(*found.fetching));
        co_await std::move(both);
    }
    _check_not_stopped();

    const std::string cutoff =
        sync_time::format_ts(std::chrono::duration_cast<std::chrono::seconds>(_clock().time_since_epoch()).count() -
                             CYCLE_TOMBSTONE_DAYS * 86400)
            .toStdString();
    auto merging = [&spec, data, cutoff, base = _base, copies = _copies, now = _now, secrets = _secrets] {
        sanitize_local(spec, *data);
        data->own_changes =
            LostChangeFinder::find(spec, data->local.payload, data->remote, base, now, cutoff, secrets, copies.get());
        data->ahead = LostChangeFinder::newest_after(spec, data->remote, LostChangeFinder::ahead_limit(now));
        unchanged_copies::give_way(spec, data->local.payload, data->remote, *copies);
        // The kept records are moved out of both sides where that gives what copying would.
        PayloadMergeOutcome outcome =
            PayloadMergeOutcome::of(spec, std::move(data->local.payload), std::move(data->remote), cutoff, secrets);
        // What is left of both sides (a whole copy of every record both hold alike) is
        // freed here, before the text and the apply start: freed beside them, it made
        // the run's peak. The apply compares with the exported rows, not with this.
        data->remote = PayloadJson();
        data->local.payload = PayloadJson();
        data->merged = std::move(outcome.merged);
        data->changes = std::move(outcome.changes);
        data->changes_are_merge = outcome.changes_are_merge;
        data->apply = outcome.apply;
        data->upload = outcome.upload;
        data->pushed = outcome.pushed;
        data->newest = LostChangeFinder::newest_time(spec, data->merged);
        data->synced = SyncedCopies::of(spec, data->merged);
        if (!data->apply) {
            data->local.rows.clear();
            data->local.snapshot.reset();
        }
    };
    co_await _workers.run(std::move(merging));
    _check_not_stopped();

    // The apply and the upload's text are made side by side: both only read the merge.
    std::optional<QCoro::Task<>> writing_text;
    if (data->upload && data->apply) {
        writing_text.emplace(write_upload_text(data));
    }
    Outcome outcome;
    std::exception_ptr failure;
    if (data->apply) {
        // Off the GUI thread: a first run on a new device writes every record. Writers
        // elsewhere wait for the lock meanwhile, as they would for any block.
        Database& database = _database;
        auto applying = [&database, &spec, data] {
            const PayloadJson& changes = data->changes_are_merge ? data->merged : data->changes;
            // Read before the lock: writers need not wait for it.
            if (data->local.snapshot) {
                data->local.rows = data->local.snapshot->rows_named_by(spec, changes);
                data->local.snapshot.reset();
            }
            // The log it writes is copied into the file after the run, away from the lock.
            return database.connection_without_checkpoint([&](DatabaseConnection& connection) {
                return payload_store::apply_payload(connection, spec, changes, &data->local.rows, &data->merged);
            });
        };
        try {
            outcome.stats = co_await _workers.run(std::move(applying));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // Awaited whatever the apply did: its worker reads the merge too.
        if (writing_text) co_await std::move(*writing_text);
        _unchanged.cycled(spec.file_name);
        std::rethrow_exception(failure);
    }
    // The local rows hold the merge now.
    outcome.stats.lost = std::move(data->own_changes.lost);
    outcome.stats.kept = std::move(data->own_changes.kept);
    outcome.stats.ahead = data->ahead;
    keep_changes(spec, *data);
    if (!data->upload) _next_copies.replace(data->synced);
    if (data->upload) {
        _uploaded_any = true;
        outcome.stats.pushed = data->pushed;
        outcome.upload.emplace(upload(spec, data, std::move(writing_text), stamp));
    }
    if (!data->apply && !data->upload) {
        _unchanged.settled(spec.file_name, revision, stamp);
    } else if (!data->upload && data->cloud_bytes) {
        // Whether the apply left anything out (a missing reference) tells the next
        // run's comparison of the rows' text with these bytes.
        _unchanged.applied(spec.file_name, revision, data->cloud_digest);
    } else if (data->apply) {
        _unchanged.cycled(spec.file_name);
    }
    co_return outcome;
}

void PayloadCycle::keep_changes(const SyncPayloadSpec& spec, PayloadCycleData& data) {
    // Never past this device's own clock: a record stamped ahead by another's must not
    // make the changes made here until then look as if they were synced.
    _next_base.synced_through = std::max(_next_base.synced_through, std::min(data.newest, _now));
    std::erase_if(_next_base.pushed, [&spec](const ChangeBase::Pushed& change) {
        return spec.entity(QString::fromStdString(change.entity_type)) != nullptr;
    });
    for (ChangeBase::Pushed& change : data.own_changes.pushed) _next_base.pushed.push_back(std::move(change));
}

QCoro::Task<bool> PayloadCycle::check_applied_copy(const SyncPayloadSpec& spec, Look& found) {
    // Dropped on the pool however the check ends: it holds the export.
    std::shared_ptr<PayloadCycleData> data = std::exchange(found.data, std::make_shared<PayloadCycleData>());
    const ReleasedOnExit released{*this, data};
    // Without the rows an apply compares with: most often there is no apply.
    QCoro::Task<LocalPayload> exporting = _reader.read(spec, false);
    data->local = co_await std::move(exporting);
    _check_not_stopped();
    auto sanitizing = [&spec, data] { sanitize_local(spec, *data); };
    co_await _workers.run(std::move(sanitizing));
    QCoro::Task<QByteArray> hashing = payload_file_text::digest(_workers, data->local.payload);
    const QByteArray local_digest = co_await std::move(hashing);
    if (local_digest == found.applied_copy) {
        _unchanged.settled(spec.file_name, found.revision, found.stamp);
        co_return true;
    }
    // Merged after all: exported again with the rows, beside the download.
    found.fetching.emplace(download_and_read(spec, found.data));
    co_return false;
}

QCoro::Task<> PayloadCycle::write_upload_text(std::shared_ptr<PayloadCycleData> data) {
    QCoro::Task<QByteArray> writing = payload_file_text::write(_workers, data->merged);
    data->upload_text = co_await std::move(writing);
    // After an apply the next cycle runs in full: what went up needs no name.
    if (data->apply) co_return;
    // Held here while the worker uses it: a provider is not released off the GUI thread.
    const CloudProviderPtr provider = _cloud.provider();
    const AbstractCloudProvider* service = provider.get();
    auto naming = [data, service] {
        data->upload_digest = sha256_bytes(data->upload_text);
        try {
            const std::optional<QString> hash = service->content_hash(data->upload_text);
            if (hash) data->upload_revision = revision_of(*hash, data->upload_text.size());
        } catch (const std::exception&) {
            // Unknown: the next cycle downloads to compare.
        }
    };
    co_await _workers.run(std::move(naming));
}

QCoro::Task<> PayloadCycle::upload(const SyncPayloadSpec& spec, std::shared_ptr<PayloadCycleData> data,
                                   std::optional<QCoro::Task<>> writing_text, TableChangeStamp stamp) {
    // However the upload ends, the merge is not freed on this thread.
    const ReleasedOnExit released{*this, data};
    if (!writing_text) writing_text.emplace(write_upload_text(data));
    co_await std::move(*writing_text);
    // Only the text is needed from here on.
    auto merged = std::make_shared<PayloadJson>(std::move(data->merged));
    _workers.thread_pool().start([merged = std::move(merged)]() mutable { merged.reset(); });
    QByteArray text = std::move(data->upload_text);
    co_await _cloud.upload_bytes(spec.file_name, spec.upload_transient(), std::move(text));
    _next_copies.replace(data->synced);
    // After an apply the rows changed since the stamp: the next cycle runs in full.
    if (!data->apply) _unchanged.uploaded(spec.file_name, data->upload_digest, stamp, data->upload_revision);
}

QCoro::Task<bool> PayloadCycle::cloud_holds_own_upload(const SyncPayloadSpec& spec, const QByteArray& own_upload,
                                                       const std::optional<QString>& revision,
                                                       const TableChangeStamp& stamp,
                                                       std::shared_ptr<PayloadCycleData> data) {
    QCoro::Task<std::optional<QByteArray>> downloading = _cloud.download_bytes(spec.file_name, spec.remote_transient());
    data->cloud_bytes = co_await std::move(downloading);
    _check_not_stopped();
    auto digest = [data] { return data->cloud_bytes ? sha256_bytes(*data->cloud_bytes) : QByteArray(); };
    const QByteArray cloud_digest = co_await _workers.run(std::move(digest));
    _check_not_stopped();
    if (cloud_digest != own_upload) co_return false;
    // The cloud's revision of these bytes is taken as the one to skip on only when it
    // did not change around the download.
    QCoro::Task<std::optional<QString>> asking_again = cloud_revision(spec);
    const std::optional<QString> after = co_await std::move(asking_again);
    _check_not_stopped();
    if (after == revision) {
        _unchanged.settled(spec.file_name, revision, stamp);
    } else {
        _unchanged.uploaded(spec.file_name, own_upload, stamp);
    }
    co_return true;
}

QCoro::Task<> PayloadCycle::export_and_download(const SyncPayloadSpec& spec, std::shared_ptr<PayloadCycleData> data,
                                                QCoro::Task<> fetching) {
    // A row edited after the export's snapshot is told apart by the apply and goes out
    // with the next run; the export reads on a worker while the cloud's copy is read on
    // others.
    QCoro::Task<LocalPayload> exporting = _reader.read_for_merge(spec);
    std::exception_ptr failure;
    try {
        co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    // Awaited whatever the download did: the export's worker must not outlive it.
    LocalPayload local = co_await std::move(exporting);
    data->local = std::move(local);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> PayloadCycle::download_and_read(const SyncPayloadSpec& spec, std::shared_ptr<PayloadCycleData> data) {
    QCoro::Task<std::optional<QByteArray>> downloading = _cloud.download_bytes(spec.file_name, spec.remote_transient());
    data->cloud_bytes = co_await std::move(downloading);
    _check_not_stopped();
    QCoro::Task<> reading = read_cloud_copy(spec, data);
    co_await std::move(reading);
}

QCoro::Task<> PayloadCycle::read_cloud_copy(const SyncPayloadSpec& spec, std::shared_ptr<PayloadCycleData> data) {
    PayloadJson cloud_copy;
    if (data->cloud_bytes) {
        QByteArray bytes = std::move(*data->cloud_bytes);
        data->cloud_bytes = QByteArray();  // kept as present: the file exists
        auto digest = [bytes] { return sha256_bytes(bytes); };
        QCoro::Task<QByteArray> hashing = _workers.run(std::move(digest));
        std::exception_ptr failure;
        try {
            // Handed over: the text goes once it is read, before the tree is put together.
            QCoro::Task<PayloadJson> reading = payload_parse::read(_workers, std::move(bytes));
            cloud_copy = co_await std::move(reading);
        } catch (const JsonReadError& error) {
            // Most often a network's sign-in or error page in the file's place: taken as
            // absent, the run would upload over the cloud's real copy.
            failure = std::make_exception_ptr(damaged_cloud_file(spec.file_name, QStringLiteral("it is not valid JSON"),
                                                                 QString::fromUtf8(error.what())));
        } catch (...) {
            failure = std::current_exception();
        }
        // Awaited whatever the reading did: its worker holds the bytes.
        data->cloud_digest = co_await std::move(hashing);
        if (failure) std::rethrow_exception(failure);
    }
    auto sanitizing = [&spec, data, cloud_copy = std::move(cloud_copy)]() mutable {
        data->remote = payload_rules::sanitize(spec, std::move(cloud_copy));
    };
    co_await _workers.run(std::move(sanitizing));
}

QCoro::Task<> PayloadCycle::discard(Look found) {
    if (found.fetching) {
        try {
            co_await std::move(*found.fetching);
        } catch (...) {
            // Its failure is of no interest once the look is dropped.
        }
    }
    release(std::move(found.data));
}

void PayloadCycle::release(std::shared_ptr<PayloadCycleData> data) {
    if (!data) return;
    // The trees of a large vault take a while to free; nothing waits for that.
    _workers.thread_pool().start([data = std::move(data)]() mutable { data.reset(); });
}

QCoro::Task<std::optional<QString>> PayloadCycle::cloud_revision(const SyncPayloadSpec& spec) {
    const CloudProviderPtr provider = _cloud.provider();
    const QString remote = _cloud.remote_path(spec.file_name);
    QCoro::Task<std::optional<RemoteFileInfo>> asking = provider->get_file_info(remote);
    const std::optional<RemoteFileInfo> info = co_await std::move(asking);
    if (!info || !info->hash || info->hash->isEmpty()) co_return std::nullopt;
    co_return revision_of(*info->hash, info->size);
}

}  // namespace marivelt
