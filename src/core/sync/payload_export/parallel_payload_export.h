#pragma once

#include "core/sync/payload_export/local_payload.h"
#include "core/sync/payloads/sync_entity.h"

#include <qcoro/qcorotask.h>

namespace marivelt {

class Database;
class WorkerPool;

// Exports a payload of a database file in parts read side by side on the worker pool,
// each part on a read-only connection of its own, all of one committed state: the same
// payload and row snapshots as one connection's export. A payload too small for parts to
// pay is read on one connection; a database that cannot be opened twice is read under
// its lock, still on a worker.
class ParallelPayloadExport {
public:
    // At most `parts` parts, as many as the payload's size pays for; with `exactly`, that
    // many whatever its size (parts of a small payload, for tests).
    ParallelPayloadExport(Database& database, WorkerPool& workers, int parts, bool exactly)
        : _database(database), _workers(workers), _parts(parts), _exactly(exactly) {}

    // Whether the rows an apply compares with come with the export, or only its state for
    // reading them after the merge (`LocalPayload::snapshot`). A database that cannot be
    // opened twice gives its rows with the export for `after_merge` too.
    enum class Rows { none, with_export, after_merge };

    // The state read is the one committed when a worker first holds the database's lock
    // for it, soon after the call.
    QCoro::Task<LocalPayload> read(const SyncPayloadSpec& spec, Rows rows);

private:
    Database& _database;
    WorkerPool& _workers;
    int _parts;
    bool _exactly;
};

}  // namespace marivelt
