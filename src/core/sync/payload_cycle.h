#pragma once

#include "core/sync/sync_entity.h"
#include "core/sync/sync_stats.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace marivelt {

class CloudFolder;
class Database;
class LocalPayloadReader;
class UnchangedPayloads;
class WorkerPool;

// One payload's cycle of a run: export, download, merge, apply and upload. Everything
// that grows with the vault (the payloads, their comparison, the apply, even releasing
// them) runs on the worker pool; the GUI thread only passes the results on.
class PayloadCycle {
public:
    using StopCheck = std::function<void()>;  // raises when the run has to end
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    PayloadCycle(Database& database, WorkerPool& workers, CloudFolder& cloud, LocalPayloadReader& reader,
                 UnchangedPayloads& unchanged, StopCheck check_not_stopped, Clock clock);

    QCoro::Task<SyncStats> run(const SyncPayloadSpec& spec);

private:
    // The cloud file's revision as its service names it (content hash and size); none
    // when the service gives no hash or there is no such file.
    QCoro::Task<std::optional<QString>> cloud_revision(const SyncPayloadSpec& spec);

    Database& _database;
    WorkerPool& _workers;
    CloudFolder& _cloud;
    LocalPayloadReader& _reader;
    UnchangedPayloads& _unchanged;
    StopCheck _check_not_stopped;
    Clock _clock;
};

}  // namespace marivelt
