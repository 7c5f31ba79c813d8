#include "core/sync/payload_export/local_payload_reader.h"

#include "utils/worker_pool.h"

#include <QThread>

#include <algorithm>

namespace marivelt {

namespace {

int local_payload_parts(WorkerPool& workers, int parts) {
    if (parts > 0) return parts;
    // Twice the cores, so that a core another program holds delays only a small part; on
    // one core parts never pay.
    const int cores = std::max(1, QThread::idealThreadCount());
    return std::min(cores > 1 ? 2 * cores : 1, workers.thread_pool().maxThreadCount());
}

}  // namespace

LocalPayloadReader::LocalPayloadReader(Database& database, WorkerPool& workers, int parts, bool exactly)
    : _export(database, workers, local_payload_parts(workers, parts), exactly && parts > 0) {}

QCoro::Task<LocalPayload> LocalPayloadReader::read(const SyncPayloadSpec& spec, bool with_rows) {
    using Rows = ParallelPayloadExport::Rows;
    LocalPayload local = co_await _export.read(spec, with_rows ? Rows::with_export : Rows::none);
    co_return local;
}

QCoro::Task<LocalPayload> LocalPayloadReader::read_for_merge(const SyncPayloadSpec& spec) {
    LocalPayload local = co_await _export.read(spec, ParallelPayloadExport::Rows::after_merge);
    co_return local;
}

}  // namespace marivelt
