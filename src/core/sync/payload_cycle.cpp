#include "core/sync/payload_cycle.h"

#include "core/database/database.h"
#include "core/sync/cloud_folder.h"
#include "core/sync/local_payload_reader.h"
#include "core/sync/payload_delta.h"
#include "core/sync/payload_rules.h"
#include "core/sync/payload_store.h"
#include "core/sync/sync_time.h"
#include "core/sync/unchanged_payloads.h"
#include "utils/errors.h"
#include "utils/json_reader.h"
#include "utils/worker_pool.h"

#include <QCryptographicHash>

#include <sqlite3.h>

#include <exception>
#include <memory>
#include <utility>

namespace marivelt {

namespace {

constexpr int CYCLE_TOMBSTONE_DAYS = 30;

// What one cycle holds, built and released on the worker pool.
struct CycleData {
    LocalPayload local;
    std::optional<QByteArray> cloud_bytes;
    PayloadJson merged;
    PayloadJson changes;  // what the apply writes: the merge less what the local rows hold
    bool apply = false;
    bool upload = false;
    int pushed = 0;
    QByteArray upload_text;
};

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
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

QCoro::Task<SyncStats> PayloadCycle::run(const SyncPayloadSpec& spec) {
    QCoro::Task<std::optional<QString>> asking = cloud_revision(spec);
    const std::optional<QString> revision = co_await std::move(asking);
    _check_not_stopped();
    // Nothing changed on either side since this device last merged the file: the merge
    // would give what both already hold.
    if (_unchanged.can_skip(spec.file_name, revision)) co_return SyncStats();

    auto data = std::make_shared<CycleData>();
    // The cloud may still hold the very bytes this device uploaded, with no row here
    // changed since: the merge would give them again. Its revision is taken as the one
    // to skip on only when it did not change around the download.
    const QByteArray own_upload = _unchanged.own_upload(spec.file_name);
    if (!own_upload.isEmpty()) {
        QCoro::Task<std::optional<QByteArray>> downloading =
            _cloud.download_bytes(spec.file_name, spec.remote_transient());
        data->cloud_bytes = co_await std::move(downloading);
        _check_not_stopped();
        auto digest = [data] { return data->cloud_bytes ? sha256(*data->cloud_bytes) : QByteArray(); };
        const QByteArray cloud_digest = co_await _workers.run(std::move(digest));
        _check_not_stopped();
        if (cloud_digest == own_upload) {
            QCoro::Task<std::optional<QString>> asking_again = cloud_revision(spec);
            const std::optional<QString> after = co_await std::move(asking_again);
            _check_not_stopped();
            _unchanged.cycle_done(spec.file_name, after == revision ? revision : std::nullopt, true);
            if (after != revision) _unchanged.uploaded(spec.file_name, own_upload);
            auto release = [data = std::move(data)]() mutable { data.reset(); };
            co_await _workers.run(std::move(release));
            co_return SyncStats();
        }
        QCoro::Task<LocalPayload> exporting = _reader.read(spec);
        data->local = co_await std::move(exporting);
        _check_not_stopped();
    } else {
        // The export's snapshot is taken before the download starts, so a row edited
        // while the cloud's copy downloads is told apart by the apply and goes out with
        // the next run; the export reads on a worker meanwhile.
        QCoro::Task<LocalPayload> exporting = _reader.read(spec);
        std::exception_ptr failure;
        try {
            QCoro::Task<std::optional<QByteArray>> downloading =
                _cloud.download_bytes(spec.file_name, spec.remote_transient());
            data->cloud_bytes = co_await std::move(downloading);
        } catch (...) {
            failure = std::current_exception();
        }
        // Awaited whatever the download did: the export's worker must not outlive it.
        data->local = co_await std::move(exporting);
        if (failure) std::rethrow_exception(failure);
        _check_not_stopped();
    }

    const std::string cutoff =
        sync_time::format_ts(std::chrono::duration_cast<std::chrono::seconds>(_clock().time_since_epoch()).count() -
                             CYCLE_TOMBSTONE_DAYS * 86400)
            .toStdString();
    auto work = [&spec, data, cutoff] {
        PayloadJson cloud_copy;
        if (data->cloud_bytes) {
            try {
                cloud_copy = json_reader::read(*data->cloud_bytes, json_reader::PAYLOAD_DEPTH);
            } catch (const JsonReadError& error) {
                // Most often a network's sign-in or error page in the file's place: taken
                // as absent, the run would upload over the cloud's real copy.
                throw IoError(QStringLiteral("%1 could not be read: the answer is not valid JSON (%2)")
                                  .arg(spec.file_name, QString::fromUtf8(error.what())));
            }
            data->cloud_bytes.reset();
        }
        const PayloadJson local_payload = payload_rules::sanitize(spec, std::move(data->local.payload));
        data->local.payload = PayloadJson();
        const PayloadJson remote_payload = payload_rules::sanitize(spec, std::move(cloud_copy));
        cloud_copy = PayloadJson();
        data->merged = payload_rules::merge(spec, local_payload, remote_payload, cutoff);
        // Copies that differ only in the devices' own row ids count as equal: else each
        // device would re-upload its own copy at every run.
        data->apply = !payload_delta::same_payload(spec, local_payload, data->merged);
        data->upload = !payload_delta::same_payload(spec, remote_payload, data->merged);
        if (data->apply) data->changes = payload_delta::changes(spec, local_payload, data->merged);
        if (data->upload) {
            data->pushed = payload_rules::count_pushed(spec, data->merged, remote_payload);
            data->upload_text = payload_rules::file_text(data->merged);
        }
    };
    co_await _workers.run(std::move(work));
    _check_not_stopped();

    SyncStats stats;
    if (data->apply) {
        // Off the GUI thread: a first run on a new device writes every record. Writers
        // elsewhere wait for the lock meanwhile, as they would for any block.
        Database& database = _database;
        auto applying = [&database, &spec, data] {
            std::int64_t changed = 0;
            const SyncStats applied = database.connection([&](DatabaseConnection& connection) {
                const std::int64_t before = sqlite3_total_changes64(connection.handle());
                const SyncStats result =
                    payload_store::apply_payload(connection, spec, data->changes, &data->local.rows, &data->merged);
                changed = sqlite3_total_changes64(connection.handle()) - before;
                return result;
            });
            return std::pair(applied, changed);
        };
        const std::pair<SyncStats, std::int64_t> applied = co_await _workers.run(std::move(applying));
        stats = applied.first;
        _unchanged.count_own_changes(applied.second);
    }
    QByteArray uploaded_digest;
    if (data->upload) {
        stats.pushed = data->pushed;
        QByteArray text = std::move(data->upload_text);
        if (!data->apply) {
            auto digest = [&text] { return sha256(text); };
            uploaded_digest = co_await _workers.run(std::move(digest));
        }
        co_await _cloud.upload_bytes(spec.file_name, spec.upload_transient(), std::move(text));
    }
    // Only a cycle that found both sides already holding the merge is one a later run
    // may skip: an apply can leave records for the next run (a missing reference).
    _unchanged.cycle_done(spec.file_name, revision, !data->apply && !data->upload);
    if (!uploaded_digest.isEmpty()) _unchanged.uploaded(spec.file_name, uploaded_digest);
    auto release = [data = std::move(data)]() mutable { data.reset(); };
    co_await _workers.run(std::move(release));
    co_return stats;
}

QCoro::Task<std::optional<QString>> PayloadCycle::cloud_revision(const SyncPayloadSpec& spec) {
    const CloudProviderPtr provider = _cloud.provider();
    const QString remote = _cloud.remote_path(spec.file_name);
    QCoro::Task<std::optional<RemoteFileInfo>> asking = provider->get_file_info(remote);
    const std::optional<RemoteFileInfo> info = co_await std::move(asking);
    if (!info || !info->hash || info->hash->isEmpty()) co_return std::nullopt;
    co_return QStringLiteral("%1:%2").arg(*info->hash).arg(info->size);
}

}  // namespace marivelt
