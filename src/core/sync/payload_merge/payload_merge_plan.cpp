/*
 * Decides the merge of two sanitised payloads record by record while both are only read, then
 * carries it out by moving records instead of copying them. Planning checks the shape of both
 * sides, merges the tombstones, then walks each entity type's two sorted lists and notes the side
 * and index of each kept record. The same_as flags gathered on the way decide upload and apply;
 * the _may_be flags tell whether the result is one side untouched, which after_merge need not be
 * asked about. Carrying out uses the plan up and needs the very payloads it was made of, unchanged
 * since.
 */
#include "core/sync/payload_merge/payload_merge_plan.h"

#include "core/sync/payload_merge/canonical_equality.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/payload_members.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace marivelt {

namespace {

using payload_members::list_of;
using payload_members::member;
using payload_members::text_of;

constexpr std::string_view PLAN_TOMBSTONES = "tombstones";

// Each entity list's sync_uuids when the payload is as sanitising leaves it: "version"
// as the payload's own, its entity lists in their order and "tombstones", each list of
// objects with a text sync_uuid, sorted, one per sync_uuid. Nothing otherwise.
std::optional<std::vector<std::vector<std::string_view>>> plan_sanitized_uuids(const SyncPayloadSpec& spec,
                                                                               const PayloadJson& payload) {
    if (!payload.is_object()) return std::nullopt;
    const auto& members = payload.get_ref<const PayloadJson::object_t&>();
    // The two extra members are the version and the tombstones: three entity types make five
    // members. The fixed count also keeps each step of the iterator below within the object.
    if (members.size() != spec.entities.size() + 2) return std::nullopt;
    auto at = members.begin();
    const PayloadJson& version = at->second;
    // is_number_integer is also true of unsigned numbers, the form in which the JSON library
    // stores a parsed non-negative integer, so that form is ruled out separately.
    if (at->first != "version" || !version.is_number_integer() || version.is_number_unsigned() ||
        version.get<std::int64_t>() != spec.version)
        return std::nullopt;
    std::vector<std::vector<std::string_view>> lists;
    lists.reserve(spec.entities.size());
    for (const SyncEntity& entity : spec.entities) {
        ++at;
        if (at->first != entity.entity_type.toStdString() || !at->second.is_array()) return std::nullopt;
        std::vector<std::string_view> uuids;
        uuids.reserve(at->second.size());
        for (const PayloadJson& record : at->second) {
            const PayloadJson* uuid = member(record, "sync_uuid");
            if (!uuid || !uuid->is_string()) return std::nullopt;
            uuids.push_back(uuid->get_ref<const std::string&>());
        }
        // Strictly increasing rules out duplicates as well as disorder; the walk in plan_entity
        // relies on both.
        if (!payload_members::strictly_increasing(uuids)) return std::nullopt;
        lists.push_back(std::move(uuids));
    }
    ++at;
    if (at->first != PLAN_TOMBSTONES || !at->second.is_array()) return std::nullopt;
    return lists;
}

// Which of the two copies of a record stays, as the merge ranks them, and whether they
// are the same copy (ignored fields aside).
struct CopyVerdict {
    bool remote_wins = false;
    bool equal = false;
};

CopyVerdict plan_compare(const SyncEntity& entity, const std::vector<std::string>& ignored, const SecretCheck& secrets,
                         const PayloadJson& remote, const PayloadJson& local) {
    const std::string_view remote_time = text_of(remote, "updated_at");
    const std::string_view local_time = text_of(local, "updated_at");
    // A time that differs is a member that differs: updated_at never goes ignored here.
    if (remote_time != local_time) return {remote_time > local_time, false};
    if (canonically_equal(remote, local, ignored)) return {false, true};
    if (secrets && !entity.secrets.isEmpty()) {
        const bool remote_opens = secrets.opens(entity, remote);
        // Only a difference decides here; when both copies open or neither does, the comparison
        // texts settle it.
        if (remote_opens != secrets.opens(entity, local)) return {remote_opens, false};
    }
    // The greater text wins whichever side holds it, so two devices that see the pair from
    // opposite sides and get this far settle on the same copy. Equal texts keep the local one.
    return {
        payload_rules::record_comparison_text(entity, remote) > payload_rules::record_comparison_text(entity, local),
        false};
}

}  // namespace

std::optional<PayloadMergePlan> PayloadMergePlan::of(const SyncPayloadSpec& spec, const PayloadJson& local,
                                                     const PayloadJson& remote, const std::string& tombstone_cutoff,
                                                     const SecretCheck& secrets) {
    auto local_uuids = plan_sanitized_uuids(spec, local);
    if (!local_uuids) return std::nullopt;
    const auto remote_uuids = plan_sanitized_uuids(spec, remote);
    if (!remote_uuids) return std::nullopt;
    PayloadMergePlan plan(spec, secrets);
    // Tombstones come first: plan_entity drops the records they name and goes on narrowing the
    // _may_be flags set here.
    plan.plan_tombstones(local, remote, tombstone_cutoff);
    if (!plan.still_exact()) return std::nullopt;
    plan._entities.reserve(spec.entities.size());
    for (std::size_t at = 0; at < spec.entities.size(); ++at) {
        const SyncEntity& entity = spec.entities[at];
        const std::string key = entity.entity_type.toStdString();
        if (!plan.plan_entity(entity, list_of(local, key), list_of(remote, key), std::move((*local_uuids)[at]),
                              (*remote_uuids)[at]))
            return std::nullopt;
    }
    return plan;
}

void PayloadMergePlan::plan_tombstones(const PayloadJson& local, const PayloadJson& remote, const std::string& cutoff) {
    // The merge's own rule: the first side's copy of a key stays unless the other's is later.
    struct Source {
        const PayloadJson* tombstone;
        Side side;
        std::size_t index;
    };
    std::map<std::pair<std::string, std::string>, Source> kept;
    for (const Side side : {Side::LOCAL, Side::REMOTE}) {
        const PayloadJson& list = list_of(side == Side::LOCAL ? local : remote, PLAN_TOMBSTONES);
        for (std::size_t index = 0; index < list.size(); ++index) {
            const PayloadJson& tombstone = list[index];
            // A tombstone deleted exactly at the cutoff stays; an empty cutoff drops none.
            if (!cutoff.empty() && text_of(tombstone, "deleted_at") < cutoff) continue;
            std::pair<std::string, std::string> key{std::string(text_of(tombstone, "entity_type")),
                                                    std::string(text_of(tombstone, "sync_uuid"))};
            const auto found = kept.find(key);
            if (found == kept.end()) {
                kept.emplace(std::move(key), Source{&tombstone, side, index});
            } else if (text_of(tombstone, "deleted_at") > text_of(*found->second.tombstone, "deleted_at")) {
                found->second = Source{&tombstone, side, index};
            }
        }
    }
    // One side's list as it is: each of its tombstones kept, in its order.
    const auto all_of_side = [&kept](Side side, const PayloadJson& list) {
        if (kept.size() != list.size()) return false;
        std::size_t position = 0;
        // The map runs in key order, so indexes 0, 1, 2 in turn prove that the side's list was
        // already sorted as the merge sorts it. When both sides hold the same non-empty list, the
        // entries kept are the local ones, so only the local side passes.
        for (const auto& [key, source] : kept) {
            if (source.side != side || source.index != position++) return false;
        }
        return true;
    };
    _may_be_local = all_of_side(Side::LOCAL, list_of(local, PLAN_TOMBSTONES));
    _may_be_remote = all_of_side(Side::REMOTE, list_of(remote, PLAN_TOMBSTONES));
    _tombstones = PayloadJson::array();
    auto& list = _tombstones.get_ref<PayloadJson::array_t&>();
    list.reserve(kept.size());
    for (const auto& [key, source] : kept) list.push_back(*source.tombstone);
    // These compare content, not origin: a remote list equal to the merged one counts as the same
    // even where all_of_side failed, and so gives no reason to upload.
    _tombstones_same_as_local = canonically_equal(list_of(local, PLAN_TOMBSTONES), _tombstones);
    _tombstones_same_as_remote = canonically_equal(list_of(remote, PLAN_TOMBSTONES), _tombstones);
}

// plan_entity only clears the _may_be flags and does not set them again, so once this is false it
// stays false and the plan can be given up at once.
bool PayloadMergePlan::still_exact() const {
    return !_spec.after_merge || _spec.merge_settled || _may_be_local || _may_be_remote;
}

bool PayloadMergePlan::plan_entity(const SyncEntity& entity, const PayloadJson& local_list,
                                   const PayloadJson& remote_list, std::vector<std::string_view>&& local_uuids,
                                   const std::vector<std::string_view>& remote_uuids) {
    EntityPlan plan;
    plan.key = entity.entity_type.toStdString();
    plan.ignored = payload_members::ignored_fields(entity);
    // Their verdicts below take a differing sync_uuid or time for a differing copy.
    for (const std::string& field : plan.ignored) {
        if (field == "sync_uuid" || field == "updated_at") return false;
    }
    // The merged list of tombstones is sorted by entity type, then sync_uuid.
    std::vector<std::string_view> deleted;
    for (const PayloadJson& tombstone : _tombstones) {
        if (text_of(tombstone, "entity_type") == plan.key) deleted.push_back(text_of(tombstone, "sync_uuid"));
    }
    const auto is_deleted = [&deleted](std::string_view uuid) {
        return std::binary_search(deleted.begin(), deleted.end(), uuid);
    };
    const std::vector<std::string_view>& lu = local_uuids;
    const std::vector<std::string_view>& ru = remote_uuids;
    plan.kept.reserve(std::max(local_list.size(), remote_list.size()));
    std::size_t l = 0;
    std::size_t r = 0;
    // Walks both sorted lists together. With local a, c and remote b, c, record a is taken from
    // the local side and b from the remote one; c is on both, so neither take flag is set and the
    // last branch ranks the two copies.
    while (l < lu.size() || r < ru.size()) {
        const bool take_local = r == ru.size() || (l < lu.size() && lu[l] < ru[r]);
        const bool take_remote = l == lu.size() || (r < ru.size() && ru[r] < lu[l]);
        if (take_local) {
            // A tombstone removes the record whatever its updated_at. Only the local list then
            // differs from the merge; the remote one did not hold the record, so its flags stay.
            if (is_deleted(lu[l])) {
                plan.same_as_local = _may_be_local = false;
            } else {
                plan.kept.push_back({l, Side::LOCAL, false, true});
                plan.same_as_remote = _may_be_remote = false;
            }
            ++l;
        } else if (take_remote) {
            if (is_deleted(ru[r])) {
                plan.same_as_remote = _may_be_remote = false;
            } else {
                plan.kept.push_back({r, Side::REMOTE, true, false});
                plan.same_as_local = _may_be_local = false;
            }
            ++r;
        } else {
            if (is_deleted(lu[l])) {
                plan.same_as_local = plan.same_as_remote = _may_be_local = _may_be_remote = false;
            } else {
                const CopyVerdict verdict = plan_compare(entity, plan.ignored, _secrets, remote_list[r], local_list[l]);
                if (verdict.remote_wins) {
                    plan.kept.push_back({r, Side::REMOTE, true, false});
                    plan.same_as_local = _may_be_local = false;
                } else {
                    // cloud_lacks is false even when the local copy won, since the cloud does hold
                    // a copy of this record. A merge that only replaces one cloud record therefore
                    // asks for an upload with pushed at 0.
                    plan.kept.push_back({l, Side::LOCAL, false, false});
                    // An equal copy is still not the cloud's own: it may differ in ignored fields.
                    _may_be_remote = false;
                    if (!verdict.equal) plan.same_as_remote = false;
                }
            }
            ++l;
            ++r;
        }
        if (!still_exact()) return false;
    }
    // Moved only after the walk, since lu refers to this vector. It still lists the records that
    // were deleted or lost, which changes_of needs to find the tombstones that name a local
    // record.
    plan.local_uuids = std::move(local_uuids);
    _entities.push_back(std::move(plan));
    return true;
}

std::optional<PayloadMergeOutcome> PayloadMergePlan::carry_out(PayloadJson& local, PayloadJson& remote, bool fresh) && {
    PayloadJson merged = payload_rules::empty_payload(_spec);
    for (const EntityPlan& plan : _entities) {
        PayloadJson& local_list = local[plan.key];
        PayloadJson& remote_list = remote[plan.key];
        auto& list = merged[plan.key].get_ref<PayloadJson::array_t&>();
        list.reserve(plan.kept.size());
        // A moved-out record leaves a null in its place, so the side's list keeps its length and
        // the other indexes stay right, for the way back too.
        for (const KeptRecord& kept : plan.kept)
            list.push_back(std::move((kept.side == Side::LOCAL ? local_list : remote_list)[kept.index]));
    }
    merged[std::string(PLAN_TOMBSTONES)] = std::move(_tombstones);
    // A merge that is one side as it is has been through after_merge already; any other
    // must be one that after_merge leaves as it is, else the records go back.
    if (_spec.after_merge && !_may_be_local && !_may_be_remote && !_spec.merge_settled(merged)) {
        for (const EntityPlan& plan : _entities) {
            PayloadJson& local_list = local[plan.key];
            PayloadJson& remote_list = remote[plan.key];
            PayloadJson& list = merged[plan.key];
            // Entry `at` of the merged list came from kept[at], so this undoes the moves one for
            // one. The sides' tombstones need no return, as the plan took copies of them.
            for (std::size_t at = 0; at < plan.kept.size(); ++at) {
                const KeptRecord& kept = plan.kept[at];
                (kept.side == Side::LOCAL ? local_list : remote_list)[kept.index] = std::move(list[at]);
            }
        }
        return std::nullopt;
    }
    // The flags and the kept lists were worked out before this call and are read after it, so they
    // hold only if after_merge leaves the records and their order alone.
    if (_spec.after_merge) _spec.after_merge(merged);

    PayloadMergeOutcome outcome;
    // Equal copies that differ only in ignored fields leave these flags true, so they cause
    // neither an upload nor an apply.
    const bool same_as_local =
        _tombstones_same_as_local &&
        std::all_of(_entities.begin(), _entities.end(), [](const EntityPlan& plan) { return plan.same_as_local; });
    const bool same_as_remote =
        _tombstones_same_as_remote &&
        std::all_of(_entities.begin(), _entities.end(), [](const EntityPlan& plan) { return plan.same_as_remote; });
    outcome.upload = !same_as_remote;
    if (outcome.upload) {
        for (const EntityPlan& plan : _entities) {
            outcome.pushed += static_cast<int>(std::count_if(plan.kept.begin(), plan.kept.end(),
                                                             [](const KeptRecord& kept) { return kept.cloud_lacks; }));
        }
    }
    outcome.apply = !same_as_local;
    if (outcome.apply) {
        outcome.changes_are_merge = fresh;
        // By now the records kept from local have left it. changes_of reads only its tombstones,
        // and the views in local_uuids still hold, because moving a JSON object hands over its
        // storage and leaves the strings inside where they are.
        if (!fresh) outcome.changes = changes_of(local, merged);
    }
    outcome.merged = std::move(merged);
    return outcome;
}

PayloadJson PayloadMergePlan::changes_of(const PayloadJson& local, const PayloadJson& merged) const {
    PayloadJson result = PayloadJson::object();
    for (auto member = merged.begin(); member != merged.end(); ++member) {
        const auto plan = std::find_if(_entities.begin(), _entities.end(),
                                       [&member](const EntityPlan& entity) { return entity.key == member.key(); });
        if (plan == _entities.end()) {
            if (member.key() != PLAN_TOMBSTONES) result[member.key()] = *member;
            continue;
        }
        PayloadJson changed = PayloadJson::array();
        const std::size_t count = std::min(plan->kept.size(), member->size());
        // The walk has already set differs_from_local, so no record is compared again. This works
        // by position: kept and the merged list share their order.
        for (std::size_t at = 0; at < count; ++at) {
            if (plan->kept[at].differs_from_local) changed.push_back((*member)[at]);
        }
        result[member.key()] = std::move(changed);
    }
    // The tombstones that are new here or name a local record.
    const auto names_local = [this](std::string_view type, std::string_view uuid) {
        const auto plan = std::find_if(_entities.begin(), _entities.end(),
                                       [type](const EntityPlan& entity) { return entity.key == type; });
        return plan != _entities.end() && std::binary_search(plan->local_uuids.begin(), plan->local_uuids.end(), uuid);
    };
    std::set<std::tuple<std::string_view, std::string_view, std::string_view>> known;
    for (const PayloadJson& tombstone : list_of(local, PLAN_TOMBSTONES)) {
        known.emplace(text_of(tombstone, "entity_type"), text_of(tombstone, "sync_uuid"),
                      text_of(tombstone, "deleted_at"));
    }
    PayloadJson tombstones = PayloadJson::array();
    for (const PayloadJson& tombstone : list_of(merged, PLAN_TOMBSTONES)) {
        const std::string_view type = text_of(tombstone, "entity_type");
        const std::string_view uuid = text_of(tombstone, "sync_uuid");
        // Makes the same choice as payload_delta::changes. A tombstone stored here with an earlier
        // deleted_at than the merged one is not in known, so it is written with its new time; one
        // stored unchanged is written only if a local record bears its sync_uuid.
        if (names_local(type, uuid) || !known.contains({type, uuid, text_of(tombstone, "deleted_at")}))
            tombstones.push_back(tombstone);
    }
    result[std::string(PLAN_TOMBSTONES)] = std::move(tombstones);
    return result;
}

}  // namespace marivelt
