#include "core/sync/payload_merge/payload_merge_outcome.h"

#include "core/sync/payload_merge/payload_delta.h"
#include "core/sync/payload_merge/payload_merge_plan.h"
#include "core/sync/payload_merge/payload_rules.h"

#include <optional>
#include <utility>

namespace marivelt {

namespace {

bool outcome_holds_no_record(const PayloadJson& payload) {
    for (const auto& [key, member] : payload.items()) {
        if (member.is_array() && !member.empty()) return false;
    }
    return true;
}

// The merge of copies, then each comparison on its own: what a plan cannot foresee.
PayloadMergeOutcome outcome_by_steps(const SyncPayloadSpec& spec, const PayloadJson& local, const PayloadJson& remote,
                                     const std::string& tombstone_cutoff, const SecretCheck& secrets) {
    PayloadMergeOutcome outcome;
    outcome.merged = payload_rules::merge(spec, local, remote, tombstone_cutoff, secrets);
    // Copies that differ only in the devices' own row ids count as equal: else each
    // device would re-upload its own copy at every run.
    outcome.upload = !payload_delta::same_payload(spec, remote, outcome.merged);
    if (outcome.upload) outcome.pushed = payload_rules::count_pushed(spec, outcome.merged, remote);
    outcome.apply = !payload_delta::same_payload(spec, local, outcome.merged);
    if (outcome.apply) {
        // A device's first run would copy the whole merge into its changes.
        outcome.changes_are_merge = outcome_holds_no_record(local);
        if (!outcome.changes_are_merge) outcome.changes = payload_delta::changes(spec, local, outcome.merged);
    }
    return outcome;
}

}  // namespace

PayloadMergeOutcome PayloadMergeOutcome::of(const SyncPayloadSpec& spec, PayloadJson&& local, PayloadJson&& remote,
                                            const std::string& tombstone_cutoff, const SecretCheck& secrets) {
    std::optional<PayloadMergePlan> plan = PayloadMergePlan::of(spec, local, remote, tombstone_cutoff, secrets);
    if (plan) {
        std::optional<PayloadMergeOutcome> outcome =
            std::move(*plan).carry_out(local, remote, outcome_holds_no_record(local));
        if (outcome) return std::move(*outcome);
    }
    return outcome_by_steps(spec, local, remote, tombstone_cutoff, secrets);
}

}  // namespace marivelt
