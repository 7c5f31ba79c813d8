#pragma once

#include "core/sync/payloads/sync_entity.h"

namespace marivelt {

// "sync_records_v2.json": groups, tags, hosts and their tag links, with every local
// tombstone.
SyncPayloadSpec records_payload();

}  // namespace marivelt
