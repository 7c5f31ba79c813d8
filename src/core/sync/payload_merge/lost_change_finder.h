#pragma once

#include "core/sync/payload_merge/secret_check.h"
#include "core/sync/payloads/lost_changes.h"
#include "core/sync/payloads/sync_entity.h"
#include "core/sync/state/change_base.h"
#include "core/sync/state/synced_copies.h"

#include <cstdint>

#include <string>
#include <vector>

namespace marivelt {

// Finds the records this device changed that a merge gives up for another device's
// change: a newer copy from the cloud, or the cloud's tombstone. A change of this device
// is a record written here after the base's synced_through, or one the base lists as
// pushed from here, while the cloud's copy was written before it got there. It also finds
// the other way round: a change not yet pushed that the merge keeps over a cloud copy
// changed since the last run, whose change then gives way. Only entity types with a noun
// are named.
class LostChangeFinder {
public:
    struct Result {
        LostChanges lost;
        // Changes of this device kept over another device's change of the same record.
        LostChanges kept;
        // The base's pushed changes of the payload's entity types after the merge: those
        // it keeps and, pushed at `now`, the new ones.
        std::vector<ChangeBase::Pushed> pushed;
    };

    // Over two payloads as sanitising leaves them, before their merge; tombstones deleted
    // before `tombstone_cutoff` count as gone, as the merge drops them. Copies are ranked
    // with `secrets` as the merge ranks them, and two copies whose secrets hold the same
    // plaintexts under different keys hold the same content.
    // With `copies`, a record is changed on a side when its copy there is not the one
    // both sides last held, and the cloud's copy loses to a change made here when the
    // cloud did not change it since; the base's synced_through decides only for entity
    // types without recorded copies.
    static Result find(const SyncPayloadSpec& spec, const PayloadJson& local, const PayloadJson& remote,
                       const ChangeBase& base, const std::string& now, const std::string& tombstone_cutoff = {},
                       const SecretCheck& secrets = {}, const SyncedCopies* copies = nullptr);

    // How far past this device's clock a record's time may be before that clock, or the
    // stamping device's, counts as off.
    static constexpr std::int64_t CLOCK_SLACK_SECONDS = 5 * 60;
    // `now` (sync time form) plus the slack, in sync time form.
    static std::string ahead_limit(const std::string& now);
    // The newest time of the payload's records later than `limit`; empty when none is.
    static std::string newest_after(const SyncPayloadSpec& spec, const PayloadJson& payload, const std::string& limit);

    // The newest "updated_at" of the payload's records; empty when it holds none.
    static std::string newest_time(const SyncPayloadSpec& spec, const PayloadJson& payload);
};

}  // namespace marivelt
