#pragma once

#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payloads/sync_entity.h"

namespace marivelt {

class DatabaseConnection;

namespace testing {

// The export as it was first written, row by row through DatabaseRow and QString: what
// payload_store::export_payload must keep giving, payload and row snapshots alike.
PayloadJson reference_export_payload(DatabaseConnection& connection, const SyncPayloadSpec& spec,
                                     payload_store::RowSnapshots* rows = nullptr);

}  // namespace testing

}  // namespace marivelt
