#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <string>
#include <vector>

namespace marivelt {

// The tables a payload's export reads: whole (its entities' tables, what their export
// hooks read, the tombstones) or only for the sync_uuids of rows its references name.
// No change in these, no change in the export.
struct PayloadTables {
    std::vector<std::string> read;
    std::vector<std::string> referred;
};

PayloadTables payload_tables(const SyncPayloadSpec& spec);

}  // namespace marivelt
