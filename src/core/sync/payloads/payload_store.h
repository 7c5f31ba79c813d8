#pragma once

#include "core/database/database_value.h"
#include "core/sync/payloads/sync_entity.h"
#include "core/sync/payloads/sync_stats.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace marivelt {

class Database;
class DatabaseConnection;

// Moves payloads between the database and their JSON form, by the entity descriptions.
// Every call runs inside the caller's one connection block: an apply that fails
// anywhere leaves no row of its payload changed.
namespace payload_store {

// Each synchronised row as stored (every column), by entity type and sync_uuid, taken
// with the export so that the apply can tell the rows changed meanwhile, even within the
// second their "updated_at" was last written.
using RowSnapshots = std::map<QString, std::map<QString, std::vector<DatabaseValue>>>;

// Writes a merged payload: inserts, rewrites (a differing time or differing content)
// and deletes by tombstone, then stores every merged tombstone. With the times taken at
// the export, a row edited, added or deleted since is left alone: the edit goes out
// with the next run instead of being undone.
// `merged` may be cut down to the records and tombstones that differ from the local rows
// (payload_delta::changes); `whole` is then the whole merged payload, which the steps
// that settle links between rows (parents, chains) go over.
SyncStats apply_payload(DatabaseConnection& connection, const SyncPayloadSpec& spec, const PayloadJson& merged,
                        const RowSnapshots* exported = nullptr, const PayloadJson* whole = nullptr);

// The sync_uuids of `entity`'s records and tombstones in `merged`: the local rows its
// apply reads, repeats and empty ones included.
std::vector<QString> rows_named(const SyncEntity& entity, const PayloadJson& merged);
// How many sync_uuids rows_named gives, without making them.
std::size_t count_named(const SyncEntity& entity, const PayloadJson& merged);

// Deletes every synchronised row of the payload's tables, last entity first.
void clear_synced(DatabaseConnection& connection, const SyncPayloadSpec& spec);

// Deletes the tombstones deleted before `cutoff` (sync time form); returns how many.
std::int64_t prune_tombstones(Database& database, const QString& cutoff);

}  // namespace payload_store

}  // namespace marivelt
