#pragma once

#include "core/sync/payloads/sync_entity.h"

namespace marivelt {

// "sync_identities_v1.json": SSH keys, identities, snippet packages, snippets with their
// tags and the hosts' user passwords. Secrets travel as the vault stores them, encrypted.
SyncPayloadSpec identities_payload();

}  // namespace marivelt
