#pragma once

#include "core/sync/payload_store.h"
#include "core/sync/sync_entity.h"

#include <qcoro/qcorotask.h>

namespace marivelt {

class Database;
class WorkerPool;

// A payload as this device holds it, with the rows it was exported from.
struct LocalPayload {
    PayloadJson payload;
    payload_store::RowSnapshots rows;
};

// Exports payloads on the worker pool, through a read-only connection of its own that
// sees one committed state: the GUI thread and the database lock are not held for it.
// A database that a second connection cannot see (one in memory) is read under the
// lock instead, still on the worker.
class LocalPayloadReader {
public:
    LocalPayloadReader(Database& database, WorkerPool& workers) : _database(database), _workers(workers) {}

    // With the row snapshots an apply compares against, or without for a plain export.
    // The state it reads is the one committed when it is called, though the reading
    // goes on on the worker.
    QCoro::Task<LocalPayload> read(const SyncPayloadSpec& spec, bool with_rows = true);

private:
    Database& _database;
    WorkerPool& _workers;
};

}  // namespace marivelt
