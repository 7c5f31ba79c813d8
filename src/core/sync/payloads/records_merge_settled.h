#pragma once

#include "core/sync/payloads/sync_entity.h"

namespace marivelt {

// Whether the records payload's folding of clashing tags would leave a merge as it is:
// no two tags share a name and no two links name one host and tag. The merge's lists
// are objects with a text sync_uuid each.
bool records_merge_settled(const PayloadJson& merged);

}  // namespace marivelt
