#pragma once

#include "core/sync/payloads/sync_entity.h"
#include "core/sync/state/synced_copies.h"

namespace marivelt {

// Before a merge: where one side still holds the copy of a record that both sides last
// held alike and the other side changed it since, the unchanged copy gives way to the
// changed one whatever their times say, so that no clock running ahead or behind on some
// device makes a later change lose to a copy nobody touched. Where both sides changed a
// record, the merge's own rule decides.
namespace unchanged_copies {

// Clears the time of every such unchanged copy in place (an empty time loses to any),
// in two payloads as sanitising leaves them; returns how many gave way.
int give_way(const SyncPayloadSpec& spec, PayloadJson& local, PayloadJson& remote, const SyncedCopies& copies);

}  // namespace unchanged_copies

}  // namespace marivelt
