#pragma once

#include "core/sync/payloads/payload_store.h"
#include "core/sync/payloads/sync_entity.h"

#include <QString>

#include <map>
#include <vector>

namespace marivelt {

class DatabaseConnection;

// Reads payloads out of the database by the entity descriptions, for the export and
// for the apply that compares against what the export read.
namespace payload_store {

RowSnapshots read_row_snapshots(DatabaseConnection& connection, const SyncPayloadSpec& spec);

// The synchronised rows (those with a sync_uuid) and the payload's tombstones; with
// `rows`, the row snapshots too, read along.
PayloadJson export_payload(DatabaseConnection& connection, const SyncPayloadSpec& spec, RowSnapshots* rows = nullptr);

// The payload's tombstones alone, as `export_payload` lists them.
PayloadJson export_tombstones(DatabaseConnection& connection, const SyncPayloadSpec& spec);

}  // namespace payload_store

}  // namespace marivelt
