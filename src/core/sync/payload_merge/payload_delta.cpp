/*
 * Works out which parts of a merged payload differ from the local one, and whether two payloads
 * hold the same. The cut-down goes member by member: entity lists keep only new or differing
 * records, other members are copied whole, and tombstones come last because choosing them needs
 * the local sync_uuids gathered on the way. The equality check stops at the first difference and
 * builds no payload. Both leave an entity's ignored fields out of the comparison, so records that
 * differ in those alone count as the same.
 */
#include "core/sync/payload_merge/payload_delta.h"

#include "core/sync/payload_merge/canonical_equality.h"
#include "core/sync/payloads/payload_members.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace marivelt::payload_delta {

namespace {

using payload_members::ignored_fields;
using payload_members::text_of;

const PayloadJson& delta_list_of(const PayloadJson& payload, const std::string& key) {
    return payload_members::list_of(payload, key);
}

// Both lists sorted by sync_uuid, as sanitising and merging leave them: one walk.
PayloadJson differing_records(const PayloadJson& local, const std::vector<std::string_view>& local_uuids,
                              const PayloadJson& merged, const std::vector<std::string>& ignored) {
    PayloadJson changed = PayloadJson::array();
    // Not reset between merged records, so each list is read once. With local a, c and merged b,
    // c, record b skips a, stops at c and counts as new; the merged c then meets the local c and
    // is compared by content. A local record that the merge lacks is not reported here, as
    // deletions travel as tombstones.
    std::size_t at = 0;
    for (const PayloadJson& record : merged) {
        const std::string_view uuid = text_of(record, "sync_uuid");
        while (at < local.size() && local_uuids[at] < uuid) ++at;
        const bool same = at < local.size() && local_uuids[at] == uuid && canonically_equal(local[at], record, ignored);
        if (!same) changed.push_back(record);
    }
    return changed;
}

}  // namespace

PayloadJson changes(const SyncPayloadSpec& spec, const PayloadJson& local, const PayloadJson& merged) {
    PayloadJson result = PayloadJson::object();
    // Each entity type's local sync_uuids, sorted, for the tombstones that name a local record.
    std::map<std::string, std::vector<std::string_view>, std::less<>> local_records;
    for (auto member = merged.begin(); member != merged.end(); ++member) {
        const SyncEntity* entity = spec.entity(QString::fromStdString(member.key()));
        if (!entity) {
            if (member.key() != "tombstones") result[member.key()] = *member;
            continue;
        }
        const PayloadJson& local_list = delta_list_of(local, member.key());
        std::vector<std::string_view> uuids = payload_members::uuids_of(local_list);
        result[member.key()] = differing_records(local_list, uuids, *member, ignored_fields(*entity));
        // Sorted only after differing_records, which pairs each sync_uuid with the record at the
        // same index; sorting earlier would break that pairing. The binary search in names_local
        // needs the order.
        if (!payload_members::strictly_increasing(uuids)) std::sort(uuids.begin(), uuids.end());
        local_records[member.key()] = std::move(uuids);
    }
    const auto names_local = [&local_records](std::string_view type, std::string_view uuid) {
        const auto found = local_records.find(type);
        return found != local_records.end() && std::binary_search(found->second.begin(), found->second.end(), uuid);
    };
    std::set<std::tuple<std::string_view, std::string_view, std::string_view>> known;
    for (const PayloadJson& tombstone : delta_list_of(local, "tombstones")) {
        known.emplace(text_of(tombstone, "entity_type"), text_of(tombstone, "sync_uuid"),
                      text_of(tombstone, "deleted_at"));
    }
    PayloadJson tombstones = PayloadJson::array();
    for (const PayloadJson& tombstone : delta_list_of(merged, "tombstones")) {
        const std::string_view type = text_of(tombstone, "entity_type");
        const std::string_view uuid = text_of(tombstone, "sync_uuid");
        const bool deletes_local = names_local(type, uuid);
        const bool stored = known.contains({type, uuid, text_of(tombstone, "deleted_at")});
        // A tombstone that names a local record is kept even when it is already stored here, since
        // that record still has to go. A deleted_at other than the stored one makes it new,
        // because the time is part of the key.
        if (deletes_local || !stored) tombstones.push_back(tombstone);
    }
    result["tombstones"] = std::move(tombstones);
    return result;
}

bool same_payload(const SyncPayloadSpec& spec, const PayloadJson& left, const PayloadJson& right) {
    if (!left.is_object() || !right.is_object()) return canonically_equal(left, right);
    // Equal sizes, with each left key found on the right, mean that both sides have the same keys.
    if (left.size() != right.size()) return false;
    for (auto member = left.begin(); member != left.end(); ++member) {
        const auto other = right.find(member.key());
        if (other == right.end()) return false;
        const SyncEntity* entity = spec.entity(QString::fromStdString(member.key()));
        if (!entity || entity->comparison_ignored.isEmpty() || !member->is_array() || !other->is_array()) {
            if (!canonically_equal(*member, *other)) return false;
            continue;
        }
        if (member->size() != other->size()) return false;
        const std::vector<std::string> ignored = ignored_fields(*entity);
        // Records are paired by position, so the same records in another order count as different.
        for (std::size_t i = 0; i < member->size(); ++i) {
            const PayloadJson& a = (*member)[i];
            const PayloadJson& b = (*other)[i];
            if (a.is_object() && b.is_object() ? !canonically_equal(a, b, ignored) : !canonically_equal(a, b))
                return false;
        }
    }
    return true;
}

}  // namespace marivelt::payload_delta
