#pragma once

#include "core/database/table_change_counts.h"
#include "core/sync/payload_merge/secret_check.h"
#include "core/sync/payloads/payload_tables.h"
#include "core/sync/payloads/sync_entity.h"
#include "core/sync/payloads/sync_stats.h"
#include "core/sync/state/change_base.h"
#include "core/sync/state/synced_copies.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marivelt {

class CloudFolder;
class Database;
class LocalPayloadReader;
class UnchangedPayloads;
class WorkerPool;
struct PayloadCycleData;

// One payload's cycle of a run: export, download, merge, apply and upload. Everything
// that grows with the vault (the payloads, their comparison, the apply, even releasing
// them) runs on the worker pool; the GUI thread only passes the results on.
class PayloadCycle {
public:
    using StopCheck = std::function<void()>;  // raises when the run has to end
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    PayloadCycle(Database& database, WorkerPool& workers, CloudFolder& cloud, LocalPayloadReader& reader,
                 UnchangedPayloads& unchanged, StopCheck check_not_stopped, Clock clock);

    // What a cycle leaves running when it returns: the upload of its file, which needs
    // neither the database nor the next payload's files. The run awaits it before its end.
    struct Outcome {
        SyncStats stats;
        std::optional<QCoro::Task<>> upload;
    };

    // What a cycle finds before its merge: whether there is anything to do, and what it
    // downloaded to tell. A look may be taken while earlier payloads cycle:
    // it only reads.
    struct Look {
        std::optional<QString> revision;
        TableChangeStamp stamp;   // of the payload's tables, taken first
        bool settled = false;     // both sides hold the merge: nothing to do
        bool downloaded = false;  // `data` holds the cloud's bytes
        // The digest of the cloud copy this device applied last, when the cloud file is
        // still that copy: the rows are compared with it at the payload's turn.
        QByteArray applied_copy;
        std::shared_ptr<PayloadCycleData> data;
        // The cloud's copy coming into `data` for the merge this look found needed.
        std::optional<QCoro::Task<>> fetching;
    };
    QCoro::Task<Look> look(const SyncPayloadSpec& spec);
    // The rest of the cycle after `found`, or in full when the payload's tables changed
    // since it was taken.
    QCoro::Task<Outcome> run(const SyncPayloadSpec& spec, Look found);
    // Ends and frees what a look holds, when the run ends before using it.
    QCoro::Task<> discard(Look found);
    // The change stamp of the payload's tables now, as a look takes it.
    TableChangeStamp stamp(const SyncPayloadSpec& spec);

    // Before a run's cycles: what tells the changes made here from those taken from the
    // cloud (LostChangeFinder), and the time in sync time form.
    // `copies`: every record's copy as both sides last held it alike.
    void begin_run(ChangeBase base, SyncedCopies copies, std::string now);
    // The base as the cycles so far leave it: what the next run's begin_run takes.
    const ChangeBase& change_base() const { return _next_base; }
    // The copies as the cycles so far leave them: a payload's are taken only once both
    // sides hold its merge (its apply committed and its upload done).
    const SyncedCopies& synced_copies() const { return _next_copies; }
    // Whether a cycle of this run started an upload of its payload.
    bool uploaded_any() const { return _uploaded_any; }
    // How the merges read stored secrets under this device's key.
    void set_secret_check(SecretCheck secrets) { _secrets = std::move(secrets); }

private:
    // The cloud file's revision as its service names it (content hash and size); none
    // when the service gives no hash or there is no such file.
    QCoro::Task<std::optional<QString>> cloud_revision(const SyncPayloadSpec& spec);
    // True when the cloud still holds the bytes this device uploaded last (then recorded
    // as settled); the downloaded bytes stay in `data` for the merge otherwise.
    QCoro::Task<bool> cloud_holds_own_upload(const SyncPayloadSpec& spec, const QByteArray& own_upload,
                                             const std::optional<QString>& revision, const TableChangeStamp& stamp,
                                             std::shared_ptr<PayloadCycleData> data);
    // True when the rows give the very bytes of the copy applied last (then recorded as
    // settled); otherwise starts the download the merge needs into a fresh `found.data`.
    QCoro::Task<bool> check_applied_copy(const SyncPayloadSpec& spec, Look& found);
    // Exports while the cloud's copy downloads and is read by `fetching`.
    QCoro::Task<> export_and_download(const SyncPayloadSpec& spec, std::shared_ptr<PayloadCycleData> data,
                                      QCoro::Task<> fetching);
    // Downloads the cloud's copy and reads it.
    QCoro::Task<> download_and_read(const SyncPayloadSpec& spec, std::shared_ptr<PayloadCycleData> data);
    // Reads the downloaded bytes on the pool.
    QCoro::Task<> read_cloud_copy(const SyncPayloadSpec& spec, std::shared_ptr<PayloadCycleData> data);
    // Writes the merge's text and, when there was no apply, the names the next cycle
    // knows the uploaded bytes by.
    QCoro::Task<> write_upload_text(std::shared_ptr<PayloadCycleData> data);
    // Writes the merge's text when `writing_text` did not, uploads it and records what
    // the next cycle may skip.
    QCoro::Task<> upload(const SyncPayloadSpec& spec, std::shared_ptr<PayloadCycleData> data,
                         std::optional<QCoro::Task<>> writing_text, TableChangeStamp stamp);
    // Takes the merge's changes of this device into the next run's base.
    void keep_changes(const SyncPayloadSpec& spec, PayloadCycleData& data);
    // Frees a cycle's data on the pool, without waiting for it.
    void release(std::shared_ptr<PayloadCycleData> data);
    struct ReleasedOnExit {
        PayloadCycle& cycle;
        std::shared_ptr<PayloadCycleData>& data;
        ~ReleasedOnExit() { cycle.release(std::move(data)); }
    };
    const PayloadTables& tables_of(const SyncPayloadSpec& spec);

    Database& _database;
    WorkerPool& _workers;
    CloudFolder& _cloud;
    LocalPayloadReader& _reader;
    UnchangedPayloads& _unchanged;
    StopCheck _check_not_stopped;
    Clock _clock;
    std::map<QString, PayloadTables> _tables;  // by payload file name
    ChangeBase _base;
    ChangeBase _next_base;
    std::shared_ptr<const SyncedCopies> _copies = std::make_shared<const SyncedCopies>();
    SyncedCopies _next_copies;
    bool _uploaded_any = false;
    SecretCheck _secrets;
    std::string _now;
};

}  // namespace marivelt
