#include "core/sync/local_payload_reader.h"

#include "core/database/database.h"
#include "core/database/database_snapshot.h"
#include "core/database/statement_cache.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <memory>

namespace marivelt {

namespace {

const Logger local_payload_reader_log("marivelt.core.sync.local_payload_reader");

LocalPayload read_through(DatabaseConnection& connection, const SyncPayloadSpec& spec, bool with_rows) {
    // The per-row look-ups of the export hooks run thousands of times.
    StatementCache statements;
    connection.use_statement_cache(&statements);
    LocalPayload local;
    try {
        local.payload = payload_store::export_payload(connection, spec, with_rows ? &local.rows : nullptr);
    } catch (...) {
        connection.use_statement_cache(nullptr);
        throw;
    }
    connection.use_statement_cache(nullptr);
    return local;
}

}  // namespace

QCoro::Task<LocalPayload> LocalPayloadReader::read(const SyncPayloadSpec& spec, bool with_rows) {
    Database& database = _database;
    // The state read is fixed here, before the caller's next step: the first query of
    // the read transaction takes it.
    std::shared_ptr<DatabaseSnapshot> snapshot;
    if (DatabaseSnapshot::possible(database.path())) {
        try {
            snapshot = std::make_shared<DatabaseSnapshot>(database.path());
            snapshot->connection().fetchone("SELECT COUNT(*) FROM sqlite_master");
        } catch (const DatabaseError& error) {
            // Read under the lock instead, as the export always could.
            local_payload_reader_log.warning("A second connection could not read the database: %s", error.what());
            snapshot.reset();
        }
    }
    auto work = [&database, &spec, snapshot = std::move(snapshot), with_rows]() mutable {
        if (snapshot) {
            LocalPayload local = read_through(snapshot->connection(), spec, with_rows);
            snapshot.reset();
            return local;
        }
        return database.connection(
            [&spec, with_rows](DatabaseConnection& connection) { return read_through(connection, spec, with_rows); });
    };
    LocalPayload local = co_await _workers.run(std::move(work));
    co_return local;
}

}  // namespace marivelt
