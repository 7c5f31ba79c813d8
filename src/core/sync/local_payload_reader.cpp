#include "core/sync/local_payload_reader.h"

#include "core/sync/parallel_payload_export.h"
#include "utils/worker_pool.h"

#include <QThread>

#include <algorithm>

namespace marivelt {

LocalPayloadReader::LocalPayloadReader(Database& database, WorkerPool& workers, int parts, bool exactly)
    : _database(database), _workers(workers), _parts(parts), _exactly(exactly && parts > 0) {
    if (_parts <= 0) {
        // Twice the cores, so that a core another program holds delays only a small part;
        // on one core parts never pay.
        const int cores = std::max(1, QThread::idealThreadCount());
        _parts = std::min(cores > 1 ? 2 * cores : 1, workers.thread_pool().maxThreadCount());
    }
}

QCoro::Task<LocalPayload> LocalPayloadReader::read(const SyncPayloadSpec& spec, bool with_rows) {
    ParallelPayloadExport parallel(_database, _workers, _parts, _exactly);
    LocalPayload local = co_await parallel.read(spec, with_rows);
    co_return local;
}

}  // namespace marivelt
