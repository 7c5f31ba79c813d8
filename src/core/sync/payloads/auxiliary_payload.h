#pragma once

#include "core/sync/payloads/sync_entity.h"

namespace marivelt {

// "sync_auxiliary_v1.json": tunnel rules, trusted host keys and the last year of
// connection history.
SyncPayloadSpec auxiliary_payload();

}  // namespace marivelt
