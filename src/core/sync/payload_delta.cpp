/*
 * Compares two payloads member by member, leaving an entity's comparison_ignored fields out of the
 * record comparison. One entry point answers whether two payloads are equal; the other builds a
 * reduced payload with the merged records that the local side lacks or holds differently, and the
 * tombstones that still matter to it. The reduction walks lists sorted by sync_uuid, while the
 * equality test goes by position.
 */
#include "core/sync/payload_delta.h"

#include "core/sync/canonical_equality.h"

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace marivelt::payload_delta {

namespace {

// A missing member, or one that is not an array, reads as an empty list. The static empty array
// lets that case return a reference too.
const PayloadJson& delta_list_of(const PayloadJson& payload, const std::string& key) {
    static const PayloadJson EMPTY = PayloadJson::array();
    const auto found = payload.find(key);
    return found == payload.end() || !found->is_array() ? EMPTY : *found;
}

std::string delta_member_text(const PayloadJson& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || !found->is_string() ? std::string() : found->get<std::string>();
}

std::vector<std::string> ignored_fields(const SyncEntity& entity) {
    std::vector<std::string> fields;
    for (const QString& field : entity.comparison_ignored) fields.push_back(field.toStdString());
    return fields;
}

// Both lists sorted by sync_uuid, as sanitising and merging leave them: one walk.
PayloadJson differing_records(const PayloadJson& local, const PayloadJson& merged,
                              const std::vector<std::string>& ignored, std::set<std::string>& local_uuids) {
    PayloadJson changed = PayloadJson::array();
    std::size_t at = 0;
    // Takes in every local uuid, also those the merge no longer holds: changes() needs them to see
    // which tombstones hit a local record.
    for (const PayloadJson& record : local) local_uuids.insert(delta_member_text(record, "sync_uuid"));
    for (const PayloadJson& record : merged) {
        // With local a, c and merged a, b, c: at b the index moves on to c, which does not match,
        // so b is taken; the index stays there and c finds its partner.
        const std::string uuid = delta_member_text(record, "sync_uuid");
        while (at < local.size() && delta_member_text(local[at], "sync_uuid") < uuid) ++at;
        const bool same = at < local.size() && delta_member_text(local[at], "sync_uuid") == uuid &&
                          canonically_equal(local[at], record, ignored);
        if (!same) changed.push_back(record);
    }
    return changed;
}

}  // namespace

PayloadJson changes(const SyncPayloadSpec& spec, const PayloadJson& local, const PayloadJson& merged) {
    PayloadJson result = PayloadJson::object();
    std::set<std::pair<std::string, std::string>> local_records;
    for (auto member = merged.begin(); member != merged.end(); ++member) {
        const SyncEntity* entity = spec.entity(QString::fromStdString(member.key()));
        if (!entity) {
            // A member that names no entity is copied whole, without comparing. Tombstones are
            // left for the filter below.
            if (member.key() != "tombstones") result[member.key()] = *member;
            continue;
        }
        std::set<std::string> uuids;
        result[member.key()] =
            differing_records(delta_list_of(local, member.key()), *member, ignored_fields(*entity), uuids);
        // Kept with the entity's name, because the tombstones of all entities share one list.
        for (const std::string& uuid : uuids) local_records.emplace(member.key(), uuid);
    }
    // The deletion time is part of the key, so a tombstone stored here with another deleted_at
    // counts as new.
    std::set<std::tuple<std::string, std::string, std::string>> known;
    for (const PayloadJson& tombstone : delta_list_of(local, "tombstones")) {
        known.emplace(delta_member_text(tombstone, "entity_type"), delta_member_text(tombstone, "sync_uuid"),
                      delta_member_text(tombstone, "deleted_at"));
    }
    PayloadJson tombstones = PayloadJson::array();
    for (const PayloadJson& tombstone : delta_list_of(merged, "tombstones")) {
        std::string type = delta_member_text(tombstone, "entity_type");
        std::string uuid = delta_member_text(tombstone, "sync_uuid");
        const bool deletes_local = local_records.contains({type, uuid});
        const bool stored = known.contains({type, uuid, delta_member_text(tombstone, "deleted_at")});
        // A tombstone already stored with the same time is dropped, except when the local payload
        // still lists its record: then it has to stay, or the reduced payload would not carry that
        // deletion.
        if (deletes_local || !stored) tombstones.push_back(tombstone);
    }
    result["tombstones"] = std::move(tombstones);
    return result;
}

bool same_payload(const SyncPayloadSpec& spec, const PayloadJson& left, const PayloadJson& right) {
    if (!left.is_object() || !right.is_object()) return canonically_equal(left, right);
    // With equal counts, finding each left key on the right proves the key sets equal, so the
    // right side needs no walk of its own.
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
        // Pairs are matched by index: the same records in another order count as different.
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
