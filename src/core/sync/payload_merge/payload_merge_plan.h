#pragma once

#include "core/sync/payload_merge/payload_merge_outcome.h"
#include "core/sync/payload_merge/secret_check.h"
#include "core/sync/payloads/sync_entity.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marivelt {

// The per-record merge of two sanitised payloads worked out before any record is taken:
// which side's copy of each sync_uuid stays and how the merge compares with each side.
// The kept records can then be moved out of the sides instead of copied.
class PayloadMergePlan {
public:
    // Nothing when the payloads are not as sanitising leaves them, or when the payload has
    // an after_merge, no merge_settled, and the merge would not be one side as it is:
    // then only the merge itself tells what after_merge makes of it. Holds views into
    // both payloads. Copies of one time are ranked with `secrets` as payload_rules::merge does.
    static std::optional<PayloadMergePlan> of(const SyncPayloadSpec& spec, const PayloadJson& local,
                                              const PayloadJson& remote, const std::string& tombstone_cutoff,
                                              const SecretCheck& secrets = {});

    // Moves the kept records out of the payloads the plan was made of. `fresh`: the local
    // payload holds no record nor tombstone, so the apply writes the whole merge. Nothing,
    // and the records put back, when after_merge would change a merge of both sides.
    std::optional<PayloadMergeOutcome> carry_out(PayloadJson& local, PayloadJson& remote, bool fresh) &&;

private:
    enum class Side : std::uint8_t { LOCAL, REMOTE };
    struct KeptRecord {
        std::size_t index;
        Side side;
        bool differs_from_local;  // or the local side lacks it
        bool cloud_lacks;
    };
    struct EntityPlan {
        std::string key;
        std::vector<std::string> ignored;
        std::vector<std::string_view> local_uuids;  // sorted
        std::vector<KeptRecord> kept;
        bool same_as_local = true;  // as same_payload compares the lists
        bool same_as_remote = true;
    };

    PayloadMergePlan(const SyncPayloadSpec& spec, const SecretCheck& secrets) : _spec(spec), _secrets(secrets) {}
    bool plan_entity(const SyncEntity& entity, const PayloadJson& local_list, const PayloadJson& remote_list,
                     std::vector<std::string_view>&& local_uuids, const std::vector<std::string_view>& remote_uuids);
    void plan_tombstones(const PayloadJson& local, const PayloadJson& remote, const std::string& cutoff);
    // Whether the plan can still hold: with an after_merge but no merge_settled, only
    // while the merge can be one side as it is.
    bool still_exact() const;
    PayloadJson changes_of(const PayloadJson& local, const PayloadJson& merged) const;

    const SyncPayloadSpec& _spec;
    SecretCheck _secrets;
    std::vector<EntityPlan> _entities;
    PayloadJson _tombstones;  // the merged list, sorted by entity type and sync_uuid
    bool _tombstones_same_as_local = true;
    bool _tombstones_same_as_remote = true;
    bool _may_be_local = true;   // every list so far is the local one as it is
    bool _may_be_remote = true;  // likewise the cloud's
};

}  // namespace marivelt
