#pragma once

#include "core/sync/payload_export/local_payload.h"
#include "core/sync/payload_export/parallel_payload_export.h"
#include "core/sync/payloads/payload_store.h"
#include "core/sync/payloads/sync_entity.h"

#include <qcoro/qcorotask.h>

namespace marivelt {

class Database;
class WorkerPool;

// Exports payloads on the worker pool, through read-only connections of their own that
// see one committed state: the GUI thread and the database lock are not held for it
// beyond the moment the state is fixed. A large payload is read in parts side by side.
// A database that a second connection cannot see (one in memory) is read under the
// lock instead, still on a worker.
class LocalPayloadReader {
public:
    // `parts`: how many parts one export is read in at most (0: by the cores), as its size
    // pays for; with `exactly`, that many whatever its size (tests).
    LocalPayloadReader(Database& database, WorkerPool& workers, int parts = 0, bool exactly = false);

    // With the row snapshots an apply compares against, or without for a plain export.
    // The state it reads is the one committed when a worker first holds the database's
    // lock for it, soon after the call: a caller takes its change stamp before.
    QCoro::Task<LocalPayload> read(const SyncPayloadSpec& spec, bool with_rows = true);
    // For a merge: the rows an apply compares with are read after it, of the export's own
    // state, for the records it changes (`LocalPayload::snapshot`); with the export only
    // where the database cannot be opened twice.
    QCoro::Task<LocalPayload> read_for_merge(const SyncPayloadSpec& spec);

private:
    ParallelPayloadExport _export;
};

}  // namespace marivelt
