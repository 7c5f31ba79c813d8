/*
 * Cleans payloads into one fixed shape and merges two of them record by record. sanitize turns raw
 * input into lists sorted by sync_uuid with normalised times; merge uses that order to walk both
 * sides in step and falls back on a map for lists without it. RecordRanking does the picking
 * between two copies in both. Tombstones of both sides are gathered before records are merged and
 * strike out records whatever their times, and spec.after_merge, where set, gets the finished
 * result last. Times are compared as plain text, so they have to be in normalised form.
 */
#include "core/sync/payload_merge/payload_rules.h"

#include "core/sync/payload_merge/canonical_equality.h"
#include "core/sync/payload_text/payload_file_writer.h"
#include "core/sync/payloads/payload_members.h"
#include "core/sync/payloads/sync_time.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marivelt::payload_rules {

namespace {

using payload_members::list_of;
using payload_members::member;
using payload_members::text_of;

// Shares the payload's top level with the entity types, so no entity type can use this name
// without the two lists overwriting each other.
constexpr const char* TOMBSTONES = "tombstones";

// Gives an empty text for a value that is not a string, which sanitize then drops in the same way
// as a blank one.
std::string trimmed_text(const PayloadJson& value) {
    if (!value.is_string()) return {};
    return QString::fromStdString(value.get<std::string>()).trimmed().toStdString();
}

// Whether trimming (through QString) would give the text back unchanged: ASCII without
// blank ends, as every sync_uuid this program writes.
bool trims_to_itself(const std::string& text) {
    if (text.empty()) return true;
    // Takes an unsigned byte because plain char may be signed. The range from tab to carriage
    // return covers the five ASCII control blanks.
    const auto blank = [](unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); };
    if (blank(static_cast<unsigned char>(text.front())) || blank(static_cast<unsigned char>(text.back()))) return false;
    // A byte of 0x80 or more may belong to a Unicode space that QString would trim, so such text
    // takes the slower way through QString.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Returns an owned copy rather than a view, so a map key built from it stays valid once the record
// or tombstone is moved.
std::string member_text(const PayloadJson& object, const char* key) {
    return std::string(text_of(object, key));
}

// The object must really be one, as get_ref throws for other kinds. The pointer leads into the
// object's own storage, and adding a member may move that storage.
PayloadJson* mutable_member(PayloadJson& object, std::string_view key) {
    for (auto& [name, value] : object.get_ref<PayloadJson::object_t&>()) {
        if (name == key) return &value;
    }
    return nullptr;
}

// Sorted-key form of any value, for the canonical text.
nlohmann::json sorted(const PayloadJson& value) {
    // nlohmann::json keeps members in a map ordered by name, so copying into it does the sorting
    // at every depth. Arrays keep their order: {"b":1,"a":[2,1]} becomes {"a":[2,1],"b":1}, and
    // two lists in different order stay different.
    if (value.is_object()) {
        nlohmann::json result = nlohmann::json::object();
        for (const auto& [key, member] : value.items()) result[key] = sorted(member);
        return result;
    }
    if (value.is_array()) {
        nlohmann::json result = nlohmann::json::array();
        for (const auto& element : value) result.push_back(sorted(element));
        return result;
    }
    return nlohmann::json(value);
}

// Which of two copies of a record stays, for one entity type; its ignored fields are
// converted once, not per comparison.
class RecordRanking {
public:
    // Only refers to the entity, which must outlive the ranking; the secret check is kept as its
    // own copy.
    explicit RecordRanking(const SyncEntity& entity, SecretCheck secrets = {})
        : _entity(entity), _ignored(payload_members::ignored_fields(entity)), _secrets(std::move(secrets)) {}

    // True when `candidate` should replace `kept` as the one copy of a record.
    bool wins_over(const PayloadJson& candidate, const PayloadJson& kept) const {
        const std::string_view candidate_time = text_of(candidate, "updated_at");
        const std::string_view kept_time = text_of(kept, "updated_at");
        // Compares the texts byte by byte, which follows the clock only while both times have the
        // one normalised form.
        if (candidate_time != kept_time) return candidate_time > kept_time;
        // Most copies at one time are the same copy: settled without writing their texts.
        if (canonically_equal(candidate, kept, _ignored)) return false;
        // Decides only when exactly one of the two copies opens. When both or neither do, the text
        // comparison below settles it, as it does without a key or for an entity without secret
        // fields.
        if (_secrets && !_entity.secrets.isEmpty()) {
            const bool candidate_opens = _secrets.opens(_entity, candidate);
            if (candidate_opens != _secrets.opens(_entity, kept)) return candidate_opens;
        }
        // Compares content and not sides, so the outcome does not depend on which copy came first:
        // of {"name":"a"} and {"name":"b"}, the second wins both as candidate and as kept.
        return record_comparison_text(_entity, candidate) > record_comparison_text(_entity, kept);
    }

private:
    const SyncEntity& _entity;
    std::vector<std::string> _ignored;
    SecretCheck _secrets;
};

// The map already iterates in sync_uuid order, so moving the records out one after another gives
// the sorted list.
PayloadJson sorted_by_uuid(std::map<std::string, PayloadJson>&& records) {
    PayloadJson list = PayloadJson::array();
    for (auto& [uuid, record] : records) list.push_back(std::move(record));
    return list;
}

// Hands the whole vector over as the array's storage, so no record is copied or moved singly.
PayloadJson list_holding(std::vector<PayloadJson>&& records) {
    PayloadJson list = PayloadJson::array();
    list.get_ref<PayloadJson::array_t&>() = std::move(records);
    return list;
}

// One record per sync_uuid, sorted by it. A list already sorted with one record each,
// as this program exports and writes them, is taken as it is; any other is sorted and
// each sync_uuid's copies folded in their order, the later copy winning.
PayloadJson one_per_uuid(const RecordRanking& ranking, std::vector<PayloadJson>&& records,
                         const std::vector<std::string_view>& uuids) {
    if (payload_members::strictly_increasing(uuids)) return list_holding(std::move(records));
    // Sorts positions instead of records, because uuids[i] must keep describing records[i] until
    // the groups are folded.
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Stability keeps the copies of one sync_uuid in list order, which fixes which copy is `kept`
    // and which the candidate in the fold below.
    std::stable_sort(order.begin(), order.end(),
                     [&uuids](std::size_t left, std::size_t right) { return uuids[left] < uuids[right]; });
    std::vector<PayloadJson> kept;
    kept.reserve(records.size());
    for (std::size_t at = 0; at < order.size();) {
        // Each round handles one run of equal sync_uuids. For the list b, a, b the order is 1, 0,
        // 2: the first round keeps record 1, the second ranks record 2 against record 0 and keeps
        // the winner.
        std::size_t winner = order[at];
        std::size_t next = at + 1;
        for (; next < order.size() && uuids[order[next]] == uuids[order[at]]; ++next) {
            if (ranking.wins_over(records[order[next]], records[winner])) winner = order[next];
        }
        kept.push_back(std::move(records[winner]));
        at = next;
    }
    return list_holding(std::move(kept));
}

// The normalised form of each time text, worked out once per distinct text: most
// records of a payload share few times.
class TimeNormaliser {
public:
    // The reference for a string stays valid while the normaliser lives, since an unordered_map
    // does not move its elements when it grows. The one for a missing or non-string value lasts
    // only until the next such call, which overwrites _other.
    const std::string& operator()(const PayloadJson* value) {
        static const PayloadJson NONE;
        if (!value || !value->is_string()) {
            _other = sync_time::normalize_ts(value ? *value : NONE).toStdString();
            return _other;
        }
        const std::string& text = value->get_ref<const std::string&>();
        auto found = _normalised.find(text);
        if (found == _normalised.end())
            found = _normalised.emplace(text, sync_time::normalize_ts(*value).toStdString()).first;
        return found->second;
    }

private:
    std::unordered_map<std::string, std::string> _normalised;
    std::string _other;
};

// The entity's well-formed records, taken out of `list`: sync_uuid trimmed, time
// normalised, one per sync_uuid, sorted.
PayloadJson sanitized_records(const SyncEntity& entity, PayloadJson& list, TimeNormaliser& normalise) {
    std::vector<PayloadJson> records;
    records.reserve(list.size());
    for (PayloadJson& element : list) {
        if (!element.is_object()) continue;
        const PayloadJson* uuid_value = member(element, "sync_uuid");
        if (!uuid_value || !uuid_value->is_string()) continue;
        const std::string& raw_uuid = uuid_value->get_ref<const std::string&>();
        std::string trimmed;
        // A text that needs no trimming is used where it lies, which saves a copy for nearly every
        // record. One of blanks alone becomes empty and drops the record on the test below.
        const bool trim = !trims_to_itself(raw_uuid);
        if (trim) trimmed = trimmed_text(*uuid_value);
        if ((trim ? trimmed : raw_uuid).empty()) continue;
        // Has to come before the move below, since member() looks into `element`, which is null
        // afterwards. The normalised text belongs to the normaliser and outlives the move.
        const std::string& updated_at = normalise(member(element, "updated_at"));
        PayloadJson record = std::move(element);
        if (trim) *mutable_member(record, "sync_uuid") = std::move(trimmed);
        // A missing time is added and a differing one replaced, so each record leaves with a
        // string in normalised form; a text that is already right is left untouched.
        PayloadJson* time = mutable_member(record, "updated_at");
        if (!time) {
            record["updated_at"] = updated_at;
        } else if (!time->is_string() || time->get_ref<const std::string&>() != updated_at) {
            *time = updated_at;
        }
        records.push_back(std::move(record));
    }
    // Views into the records' own texts, which stay where they are as the records move.
    std::vector<std::string_view> uuids;
    // Collected only after the loop, when the sync_uuids have their final trimmed text; assigning
    // to one later would invalidate its view.
    uuids.reserve(records.size());
    for (const PayloadJson& record : records) uuids.push_back(text_of(record, "sync_uuid"));
    // The ranking gets no secret check here, so copies within one payload are settled by time and
    // then by text alone.
    return one_per_uuid(RecordRanking(entity), std::move(records), uuids);
}

using TombstoneKey = std::pair<std::string, std::string>;

// Only a strictly later deletion replaces the one held, so at equal times the first one added
// stays. The key is built before the tombstone is moved into the map.
void add_tombstone(std::map<TombstoneKey, PayloadJson>& tombstones, PayloadJson tombstone) {
    TombstoneKey key{member_text(tombstone, "entity_type"), member_text(tombstone, "sync_uuid")};
    auto found = tombstones.find(key);
    if (found == tombstones.end()) {
        tombstones.emplace(std::move(key), std::move(tombstone));
    } else if (text_of(tombstone, "deleted_at") > text_of(found->second, "deleted_at")) {
        found->second = std::move(tombstone);
    }
}

// The list follows the map's key order: by entity type first, then by sync_uuid.
PayloadJson tombstone_list(std::map<TombstoneKey, PayloadJson>&& tombstones) {
    PayloadJson list = PayloadJson::array();
    for (auto& [key, tombstone] : tombstones) list.push_back(std::move(tombstone));
    return list;
}

// The sync_uuids the tombstones delete of one entity type, sorted.
std::vector<std::string_view> deleted_of(const std::map<TombstoneKey, PayloadJson>& tombstones,
                                         const std::string& type) {
    std::vector<std::string_view> deleted;
    // An empty sync_uuid sorts before every other, so the search lands on the type's first key.
    // With keys (a,x), (b,1), (b,2), (c,y) and type b, the walk yields 1 and 2 and stops at c. The
    // views point at the map's keys, so those entries must stay while the result is in use.
    for (auto it = tombstones.lower_bound({type, std::string()}); it != tombstones.end() && it->first.first == type;
         ++it)
        deleted.push_back(it->first.second);
    return deleted;
}

// Both lists sorted with one record per sync_uuid: one walk, each kept record copied once.
PayloadJson merged_walk(const RecordRanking& ranking, const PayloadJson& local, const PayloadJson& remote,
                        const std::vector<std::string_view>& local_uuids,
                        const std::vector<std::string_view>& remote_uuids,
                        const std::vector<std::string_view>& deleted) {
    const auto is_deleted = [&deleted](std::string_view uuid) {
        return std::binary_search(deleted.begin(), deleted.end(), uuid);
    };
    std::vector<PayloadJson> records;
    records.reserve(std::max(local.size(), remote.size()));
    std::size_t l = 0;
    std::size_t r = 0;
    while (l < local.size() || r < remote.size()) {
        // The end tests come first so that neither index is read past its list. With local a, c
        // and remote b, c the walk takes a from local, b from remote, and then meets c on both
        // sides, where neither flag is set.
        const bool take_local = r == remote.size() || (l < local.size() && local_uuids[l] < remote_uuids[r]);
        const bool take_remote = l == local.size() || (r < remote.size() && remote_uuids[r] < local_uuids[l]);
        if (take_local) {
            // Looks at the deletion alone and not at times, so a tombstone also removes a record
            // that was changed after it.
            if (!is_deleted(local_uuids[l])) records.push_back(local[l]);
            ++l;
        } else if (take_remote) {
            if (!is_deleted(remote_uuids[r])) records.push_back(remote[r]);
            ++r;
        } else {
            // The remote copy is the candidate, so the local one stays when both are canonically
            // equal.
            if (!is_deleted(local_uuids[l]))
                records.push_back(ranking.wins_over(remote[r], local[l]) ? remote[r] : local[l]);
            ++l;
            ++r;
        }
    }
    return list_holding(std::move(records));
}

// Any lists: the local copy first, the cloud's replacing it when it wins.
PayloadJson merged_by_map(const RecordRanking& ranking, const PayloadJson& local, const PayloadJson& remote,
                          const std::vector<std::string_view>& deleted) {
    const auto is_deleted = [&deleted](std::string_view uuid) {
        return std::binary_search(deleted.begin(), deleted.end(), uuid);
    };
    // Keyed by sync_uuid so that the result is sorted and free of duplicates whatever the input
    // order, as the walk's result is.
    std::map<std::string, PayloadJson> records;
    for (const PayloadJson& record : local) {
        const std::string uuid = member_text(record, "sync_uuid");
        // emplace leaves an existing entry alone, so of several local copies with one sync_uuid
        // the first stands, without ranking.
        if (!is_deleted(uuid)) records.emplace(uuid, record);
    }
    for (const PayloadJson& record : remote) {
        const std::string uuid = member_text(record, "sync_uuid");
        if (is_deleted(uuid)) continue;
        auto found = records.find(uuid);
        if (found == records.end()) {
            records.emplace(uuid, record);
        } else if (ranking.wins_over(record, found->second)) {
            // The copy replaced may be the local one or an earlier one from the same remote list,
            // as both sit in the map by now.
            found->second = record;
        }
    }
    return sorted_by_uuid(std::move(records));
}

}  // namespace

PayloadJson empty_payload(const SyncPayloadSpec& spec) {
    // PayloadJson objects keep insertion order, so version, the entity types in the spec's order
    // and the tombstones always stand in this sequence; later assignments to these keys fill the
    // places made here.
    PayloadJson payload = PayloadJson::object();
    payload["version"] = spec.version;
    for (const SyncEntity& entity : spec.entities) payload[entity.entity_type.toStdString()] = PayloadJson::array();
    payload[TOMBSTONES] = PayloadJson::array();
    return payload;
}

PayloadJson sanitize(const SyncPayloadSpec& spec, const PayloadJson& payload) {
    // The explicit copy selects the overload that takes records out of its argument; passing
    // `payload` itself would call this function again without end.
    return sanitize(spec, PayloadJson(payload));
}

PayloadJson sanitize(const SyncPayloadSpec& spec, PayloadJson&& payload) {
    PayloadJson result = empty_payload(spec);
    // Anything but an object yields the empty payload, and after_merge is not called for it.
    if (!payload.is_object()) return result;
    TimeNormaliser normalise;
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        PayloadJson* list = mutable_member(payload, key);
        // A missing list, or a member that is not an array, leaves the empty one from
        // empty_payload in place. Lists the spec does not name are never looked up and so fall
        // away.
        if (list && list->is_array()) result[key] = sanitized_records(entity, *list, normalise);
    }
    std::map<TombstoneKey, PayloadJson> tombstones;
    for (const PayloadJson& element : list_of(payload, TOMBSTONES)) {
        if (!element.is_object()) continue;
        // The null default makes a missing member end up as empty text, and the tombstone is
        // skipped below.
        const std::string type = trimmed_text(element.value("entity_type", PayloadJson()));
        const std::string uuid = trimmed_text(element.value("sync_uuid", PayloadJson()));
        if (type.empty() || uuid.empty()) continue;
        // Built anew from three fields, so any others are dropped. The type is not checked against
        // the spec: a deletion of an entity type unknown here is still carried along.
        PayloadJson tombstone = PayloadJson::object();
        tombstone["entity_type"] = type;
        tombstone["sync_uuid"] = uuid;
        tombstone["deleted_at"] = normalise(member(element, "deleted_at"));
        add_tombstone(tombstones, std::move(tombstone));
    }
    result[TOMBSTONES] = tombstone_list(std::move(tombstones));
    // Runs on the complete payload, and nothing is sorted or ranked again after it.
    if (spec.after_merge) spec.after_merge(result);
    return result;
}

std::string canonical_text(const PayloadJson& value) {
    // The -1 puts everything on one line, and the last argument escapes non-ASCII. dump throws on
    // text that is not valid UTF-8.
    return sorted(value).dump(-1, ' ', true);
}

std::string comparison_text(const SyncPayloadSpec& spec, const PayloadJson& payload) {
    // Without ignored fields the payload can be written directly, which saves copying it whole.
    const bool any_ignored = std::any_of(spec.entities.begin(), spec.entities.end(),
                                         [](const SyncEntity& entity) { return !entity.comparison_ignored.isEmpty(); });
    if (!any_ignored || !payload.is_object()) return canonical_text(payload);
    PayloadJson copy = payload;
    for (const SyncEntity& entity : spec.entities) {
        if (entity.comparison_ignored.isEmpty()) continue;
        const auto list = copy.find(entity.entity_type.toStdString());
        if (list == copy.end() || !list->is_array()) continue;
        for (PayloadJson& record : *list) {
            if (!record.is_object()) continue;
            // Erasing an absent name does nothing. Only the record's own members are reached, not
            // fields of the same name nested deeper.
            for (const QString& field : entity.comparison_ignored) record.erase(field.toStdString());
        }
    }
    return canonical_text(copy);
}

std::string record_comparison_text(const SyncEntity& entity, const PayloadJson& record) {
    if (entity.comparison_ignored.isEmpty()) return canonical_text(record);
    PayloadJson copy = record;
    // Needs an object, since erasing by name throws for other kinds.
    for (const QString& field : entity.comparison_ignored) copy.erase(field.toStdString());
    return canonical_text(copy);
}

bool wins_over(const SyncEntity& entity, const PayloadJson& candidate, const PayloadJson& kept,
               const SecretCheck& secrets) {
    // Converts the entity's ignored fields on each call; merge builds one ranking per entity type
    // instead.
    return RecordRanking(entity, secrets).wins_over(candidate, kept);
}

PayloadJson merge(const SyncPayloadSpec& spec, const PayloadJson& local, const PayloadJson& remote,
                  const std::string& tombstone_cutoff, const SecretCheck& secrets) {
    PayloadJson result = empty_payload(spec);
    std::map<TombstoneKey, PayloadJson> tombstones;
    // Both sides' tombstones must be complete before the first list is merged, because a deletion
    // known to one side also removes the other side's record.
    for (const PayloadJson* side : {&local, &remote}) {
        for (const PayloadJson& tombstone : list_of(*side, TOMBSTONES)) {
            // A tombstone exactly at the cutoff stays. One dropped here no longer deletes
            // anything, as deleted_of sees only those that were kept.
            if (!tombstone_cutoff.empty() && text_of(tombstone, "deleted_at") < tombstone_cutoff) continue;
            add_tombstone(tombstones, tombstone);
        }
    }
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        const std::vector<std::string_view> deleted = deleted_of(tombstones, key);
        const RecordRanking ranking(entity, secrets);
        const PayloadJson& local_list = list_of(local, key);
        const PayloadJson& remote_list = list_of(remote, key);
        const std::vector<std::string_view> local_uuids = payload_members::uuids_of(local_list);
        const std::vector<std::string_view> remote_uuids = payload_members::uuids_of(remote_list);
        // The walk is correct only if both lists are sorted without duplicates, so a single list
        // that fails this sends both through the map.
        if (payload_members::strictly_increasing(local_uuids) && payload_members::strictly_increasing(remote_uuids)) {
            result[key] = merged_walk(ranking, local_list, remote_list, local_uuids, remote_uuids, deleted);
        } else {
            result[key] = merged_by_map(ranking, local_list, remote_list, deleted);
        }
    }
    result[TOMBSTONES] = tombstone_list(std::move(tombstones));
    if (spec.after_merge) spec.after_merge(result);
    return result;
}

// Counts additions only: with a, c in the cloud and a, b, c, d merged the result is 2, however
// many shared records changed. Tombstones are not counted.
int count_pushed(const SyncPayloadSpec& spec, const PayloadJson& merged, const PayloadJson& remote) {
    int pushed = 0;
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        std::vector<std::string_view> in_cloud = payload_members::uuids_of(list_of(remote, key));
        // binary_search needs sorted input; duplicates in the cloud's list do no harm to it.
        if (!payload_members::strictly_increasing(in_cloud)) std::sort(in_cloud.begin(), in_cloud.end());
        for (const PayloadJson& record : list_of(merged, key)) {
            if (!std::binary_search(in_cloud.begin(), in_cloud.end(), text_of(record, "sync_uuid"))) ++pushed;
        }
    }
    return pushed;
}

QByteArray file_text(const PayloadJson& payload) {
    return PayloadFileWriter::write(payload);
}

}  // namespace marivelt::payload_rules
