#pragma once

#include "core/sync/payload_merge/secret_check.h"
#include "core/sync/payloads/sync_entity.h"

#include <string>

namespace marivelt {

// What a cycle learns from merging the two sides of a payload: the merge, whether the
// cloud's copy and the local rows need it, and what the apply writes.
struct PayloadMergeOutcome {
    PayloadJson merged;
    // What the apply writes: the merge less what the local rows hold.
    PayloadJson changes;
    // Nothing here yet: the apply writes the whole merge, `changes` stays empty.
    bool changes_are_merge = false;
    bool apply = false;
    bool upload = false;
    // Merged records the cloud's copy lacks; counted only for an upload.
    int pushed = 0;

    // Merges two payloads as sanitising leaves them (tombstones deleted before `cutoff`
    // dropped, as payload_rules::merge does) and compares the merge with each side, alike
    // row ids aside. The kept records are moved out of `local` and `remote` where that
    // gives the very values of merging copies; what is left of the sides stays theirs to
    // free. A payload's after_merge is taken to leave its own output as it is, and its
    // merge_settled to tell when it leaves a merge as it is. Copies of one time are ranked
    // with `secrets` (payload_rules::merge).
    static PayloadMergeOutcome of(const SyncPayloadSpec& spec, PayloadJson&& local, PayloadJson&& remote,
                                  const std::string& tombstone_cutoff, const SecretCheck& secrets = {});
};

}  // namespace marivelt
