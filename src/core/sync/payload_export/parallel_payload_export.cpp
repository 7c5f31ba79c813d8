#include "core/sync/payload_export/parallel_payload_export.h"

#include "core/database/database.h"
#include "core/database/database_snapshot.h"
#include "core/database/database_snapshot_group.h"
#include "core/database/lent_statements.h"
#include "core/sync/payload_export/export_part_join.h"
#include "core/sync/payload_export/export_part_plan.h"
#include "core/sync/payload_export/export_references.h"
#include "core/sync/payload_export/export_snapshot.h"
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payload_export/payload_part_export.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace marivelt {

namespace {

const Logger parallel_payload_export_log("marivelt.core.sync.parallel_payload_export");

// The estimated cost a part should have at least (some 450 hosts): below it a part's own
// start, its connection and statements, costs more than reading beside the others saves.
constexpr double PARALLEL_EXPORT_PART_COST = 20000.0;

LocalPayload parallel_export_whole(DatabaseConnection& connection, const SyncPayloadSpec& spec, bool with_rows) {
    // The per-row look-ups of the export hooks run thousands of times.
    const LentStatements statements(connection);
    LocalPayload local;
    local.payload = payload_store::export_payload(connection, spec, with_rows ? &local.rows : nullptr);
    return local;
}

LocalPayload parallel_export_under_lock(Database& database, const SyncPayloadSpec& spec, bool with_rows) {
    return database.connection([&spec, with_rows](DatabaseConnection& connection) {
        return parallel_export_whole(connection, spec, with_rows);
    });
}

// What the worker that fixed the state prepared for the parts; or the whole export, read
// on one connection when parts would not pay.
struct ParallelExportSetup {
    std::unique_ptr<DatabaseSnapshotGroup> snapshots;
    std::vector<ExportPartPlan::Part> parts;
    std::shared_ptr<const ExportReferences> references;
    std::optional<LocalPayload> whole;
};

std::shared_ptr<ParallelExportSetup> parallel_export_setup(Database& database, const SyncPayloadSpec& spec,
                                                           ParallelPayloadExport::Rows rows, int limit, bool exactly) {
    using Rows = ParallelPayloadExport::Rows;
    auto setup = std::make_shared<ParallelExportSetup>();
    if (!DatabaseSnapshot::possible(database.path())) {
        setup->whole = parallel_export_under_lock(database, spec, rows != Rows::none);
        return setup;
    }
    const bool with_rows = rows == Rows::with_export;
    std::unique_ptr<DatabaseSnapshot> alone;
    int parts = limit;
    try {
        if (!exactly || parts <= 1) {
            // Its first query fixes its state: the export's own when one connection serves.
            alone = std::make_unique<DatabaseSnapshot>(database.path());
            if (!exactly) {
                const double cost = ExportPartPlan::estimated_cost(alone->connection(), spec);
                parts = static_cast<int>(
                    std::clamp(std::floor(cost / PARALLEL_EXPORT_PART_COST), 1.0, static_cast<double>(limit)));
            }
        }
        if (parts > 1) {
            alone.reset();
            setup->snapshots = std::make_unique<DatabaseSnapshotGroup>(database, parts);
        }
    } catch (const DatabaseError& error) {
        // Read under the lock instead, as the export always could.
        parallel_payload_export_log.warning("A second connection could not read the database: %s", error.what());
        setup->whole = parallel_export_under_lock(database, spec, rows != Rows::none);
        return setup;
    }
    if (setup->snapshots) {
        const LentStatements statements(setup->snapshots->connection(0));
        setup->parts = ExportPartPlan(setup->snapshots->connection(0), spec, parts).parts();
    }
    if (setup->parts.size() <= 1) {
        // Too few rows to cut: read on one connection after all.
        setup->parts.clear();
        setup->whole =
            parallel_export_whole(alone ? alone->connection() : setup->snapshots->connection(0), spec, with_rows);
        if (rows == Rows::after_merge) {
            setup->whole->snapshot =
                std::make_shared<ExportSnapshot>(alone ? std::move(alone) : setup->snapshots->take(0));
        }
        setup->snapshots.reset();
        return setup;
    }
    DatabaseConnection& first = setup->snapshots->connection(0);
    // Read once for every part, on the state the parts read.
    auto references = std::make_shared<ExportReferences>(first);
    const LentStatements statements(first);
    for (const SyncEntity& entity : spec.entities) {
        for (const SyncReference& reference : entity.references) references->table(reference.table);
    }
    setup->references = std::move(references);
    return setup;
}

}  // namespace

QCoro::Task<LocalPayload> ParallelPayloadExport::read(const SyncPayloadSpec& spec, Rows rows) {
    Database& database = _database;
    WorkerPool& workers = _workers;
    const int limit = std::max(1, _parts);
    const bool exactly = _exactly;
    const bool with_rows = rows == Rows::with_export;
    auto prepare = [&database, &spec, rows, limit, exactly] {
        return parallel_export_setup(database, spec, rows, limit, exactly);
    };
    const std::shared_ptr<ParallelExportSetup> setup = co_await workers.run(std::move(prepare));
    if (setup->whole) {
        LocalPayload local = std::move(*setup->whole);
        co_return local;
    }

    // Every part is started before any is awaited: the pool reads them side by side, and
    // no pool thread ever waits for another's job.
    std::vector<QCoro::Task<PayloadPartExport::Read>> reading;
    reading.reserve(setup->parts.size());
    for (std::size_t i = 0; i < setup->parts.size(); ++i) {
        auto read_part = [setup, i, &spec, with_rows] {
            PayloadPartExport part(setup->snapshots->connection(static_cast<int>(i)), spec, setup->references);
            return part.read(setup->parts[i], with_rows);
        };
        reading.push_back(workers.run(std::move(read_part)));
    }
    // Each is awaited whatever another did: no job may outlive the frame it reports to.
    auto reads = std::make_shared<std::vector<PayloadPartExport::Read>>();
    reads->reserve(reading.size());
    std::exception_ptr failure;
    for (QCoro::Task<PayloadPartExport::Read>& task : reading) {
        try {
            PayloadPartExport::Read read = co_await std::move(task);
            reads->push_back(std::move(read));
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) {
        // Connections and whatever the other parts read are let go on the pool too.
        auto release = [setup, reads] {
            reads->clear();
            setup->snapshots.reset();
            setup->references.reset();
        };
        co_await workers.run(std::move(release));
        std::rethrow_exception(failure);
    }
    auto join = [setup, reads, &spec, rows, with_rows] {
        // Every part read the same state: the first part's connection keeps it.
        std::unique_ptr<DatabaseSnapshot> kept;
        if (rows == Rows::after_merge) kept = setup->snapshots->take(0);
        setup->snapshots.reset();
        LocalPayload local = ExportPartJoin::join(spec, setup->parts, *reads, with_rows);
        if (kept) local.snapshot = std::make_shared<ExportSnapshot>(std::move(kept));
        reads->clear();
        setup->references.reset();
        return local;
    };
    LocalPayload local = co_await workers.run(std::move(join));
    co_return local;
}

}  // namespace marivelt
