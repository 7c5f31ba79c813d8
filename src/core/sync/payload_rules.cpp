/*
 * Cleans, merges and compares sync payloads in memory, with no database involved. A payload first
 * goes through sanitize, which leaves one record per sync_uuid and times in one text form; merge
 * depends on that form because it orders times as plain strings. Records and tombstones are
 * collected in ordered maps, so the lists come out in key order whatever order they arrived in.
 * Together with sorted object keys, this gives equal content equal canonical text.
 */
#include "core/sync/payload_rules.h"

#include "core/sync/canonical_equality.h"
#include "core/sync/payload_file_writer.h"
#include "core/sync/sync_time.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marivelt::payload_rules {

namespace {

constexpr const char* TOMBSTONES = "tombstones";

// A value that is not a string counts as empty, which makes sanitize drop an element with such an
// id.
std::string trimmed_text(const PayloadJson& value) {
    if (!value.is_string()) return {};
    return QString::fromStdString(value.get<std::string>()).trimmed().toStdString();
}

// A missing or non-string member reads as empty text, which sorts below any other text, so a copy
// without a time loses to one that has a time.
std::string member_text(const PayloadJson& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || !found->is_string() ? std::string() : found->get<std::string>();
}

// Sorted-key form of any value, for the canonical text.
nlohmann::json sorted(const PayloadJson& value) {
    if (value.is_object()) {
        // nlohmann::json keeps its members in a std::map, so inserting them is what sorts them.
        // Array elements keep their order, since that order is part of the value.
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

// True when `candidate` should replace `kept` as the one copy of a record.
bool wins_over(const SyncEntity* entity, const PayloadJson& candidate, const PayloadJson& kept) {
    const std::string candidate_time = member_text(candidate, "updated_at");
    const std::string kept_time = member_text(kept, "updated_at");
    // Text order equals time order only while both times are written in the same normalised form.
    if (candidate_time != kept_time) return candidate_time > kept_time;
    // Most copies at one time are the same copy: settled without writing their texts.
    std::vector<std::string> ignored;
    if (entity) {
        for (const QString& field : entity->comparison_ignored) ignored.push_back(field.toStdString());
    }
    if (canonically_equal(candidate, kept, ignored)) return false;
    const auto text = [entity](const PayloadJson& record) {
        return entity ? record_comparison_text(*entity, record) : canonical_text(record);
    };
    // The greater text wins a tie in time, so the choice does not depend on which copy came first:
    // of {"n":1} and {"n":2}, the second is kept in either order. Differences in ignored fields
    // alone leave the kept copy in place.
    return text(candidate) > text(kept);
}

// The map iterates in ascending uuid order, which becomes the order of the list. The records are
// moved out, so the map is spent afterwards.
PayloadJson sorted_by_uuid(std::map<std::string, PayloadJson>&& records) {
    PayloadJson list = PayloadJson::array();
    for (auto& [uuid, record] : records) list.push_back(std::move(record));
    return list;
}

using TombstoneKey = std::pair<std::string, std::string>;

// Keeps one tombstone per entity type and uuid, the one with the latest deleted_at; on equal times
// the first one stays.
void add_tombstone(std::map<TombstoneKey, PayloadJson>& tombstones, PayloadJson tombstone) {
    TombstoneKey key{member_text(tombstone, "entity_type"), member_text(tombstone, "sync_uuid")};
    auto found = tombstones.find(key);
    if (found == tombstones.end()) {
        tombstones.emplace(std::move(key), std::move(tombstone));
    } else if (member_text(tombstone, "deleted_at") > member_text(found->second, "deleted_at")) {
        found->second = std::move(tombstone);
    }
}

PayloadJson tombstone_list(std::map<TombstoneKey, PayloadJson>&& tombstones) {
    PayloadJson list = PayloadJson::array();
    for (auto& [key, tombstone] : tombstones) list.push_back(std::move(tombstone));
    return list;
}

// The result is a reference, either into the payload, which must outlive it, or to a static empty
// array, so callers can loop without checking for a missing or mistyped list.
const PayloadJson& list_of(const PayloadJson& payload, const std::string& key) {
    static const PayloadJson EMPTY = PayloadJson::array();
    const auto found = payload.find(key);
    return found == payload.end() || !found->is_array() ? EMPTY : *found;
}

}  // namespace

// Every entity of the spec gets a list even when it has no records, so payloads built from this
// one have the same members in the same order.
PayloadJson empty_payload(const SyncPayloadSpec& spec) {
    PayloadJson payload = PayloadJson::object();
    payload["version"] = spec.version;
    for (const SyncEntity& entity : spec.entities) payload[entity.entity_type.toStdString()] = PayloadJson::array();
    payload[TOMBSTONES] = PayloadJson::array();
    return payload;
}

// The other overload moves records out of its argument, so a payload the caller keeps is copied
// first.
PayloadJson sanitize(const SyncPayloadSpec& spec, const PayloadJson& payload) {
    return sanitize(spec, PayloadJson(payload));
}

// The result is built from the empty payload, so top-level members the spec does not name are
// dropped and the version is the spec's own. Text that is no object gives the empty payload,
// without a call to after_merge.
PayloadJson sanitize(const SyncPayloadSpec& spec, PayloadJson&& payload) {
    PayloadJson result = empty_payload(spec);
    if (!payload.is_object()) return result;
    // Most records of a payload share few times: each text is read once.
    std::unordered_map<std::string, std::string> normalised;
    // The text itself is the cache key, so values of other types go straight to the normaliser.
    const auto normalise = [&normalised](const PayloadJson& value) {
        if (!value.is_string()) return sync_time::normalize_ts(value).toStdString();
        const std::string& text = value.get_ref<const std::string&>();
        auto found = normalised.find(text);
        if (found == normalised.end())
            found = normalised.emplace(text, sync_time::normalize_ts(value).toStdString()).first;
        return found->second;
    };
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        std::map<std::string, PayloadJson> records;
        const auto list = payload.find(key);
        if (list != payload.end() && list->is_array()) {
            for (PayloadJson& element : *list) {
                if (!element.is_object()) continue;
                const std::string uuid = trimmed_text(element.value("sync_uuid", PayloadJson()));
                if (uuid.empty()) continue;
                // Read before the element is moved into the record, which leaves nothing to read
                // in the payload.
                std::string updated_at = normalise(element.value("updated_at", PayloadJson()));
                PayloadJson record = std::move(element);
                // The trimmed uuid is written back so that the member agrees with the map key: "
                // a1 " and "a1" become one record named "a1".
                record["sync_uuid"] = uuid;
                record["updated_at"] = std::move(updated_at);
                auto found = records.find(uuid);
                if (found == records.end()) {
                    records.emplace(uuid, std::move(record));
                } else if (wins_over(&entity, record, found->second)) {
                    found->second = std::move(record);
                }
            }
        }
        result[key] = sorted_by_uuid(std::move(records));
    }
    std::map<TombstoneKey, PayloadJson> tombstones;
    for (const PayloadJson& element : list_of(payload, TOMBSTONES)) {
        if (!element.is_object()) continue;
        const std::string type = trimmed_text(element.value("entity_type", PayloadJson()));
        const std::string uuid = trimmed_text(element.value("sync_uuid", PayloadJson()));
        if (type.empty() || uuid.empty()) continue;
        // Rebuilt from three members, so extra ones are dropped. The type is not checked against
        // the spec, and tombstones of other types are carried along.
        PayloadJson tombstone = PayloadJson::object();
        tombstone["entity_type"] = type;
        tombstone["sync_uuid"] = uuid;
        tombstone["deleted_at"] = normalise(element.value("deleted_at", PayloadJson()));
        add_tombstone(tombstones, std::move(tombstone));
    }
    result[TOMBSTONES] = tombstone_list(std::move(tombstones));
    // Runs last, when the record lists and the tombstones are both in place.
    if (spec.after_merge) spec.after_merge(result);
    return result;
}

// Compact, on one line, with non-ASCII characters escaped, so two texts can be compared byte by
// byte.
std::string canonical_text(const PayloadJson& value) {
    return sorted(value).dump(-1, ' ', true);
}

std::string comparison_text(const SyncPayloadSpec& spec, const PayloadJson& payload) {
    const bool any_ignored = std::any_of(spec.entities.begin(), spec.entities.end(),
                                         [](const SyncEntity& entity) { return !entity.comparison_ignored.isEmpty(); });
    // The payload is copied only when some field has to be taken out of it.
    if (!any_ignored || !payload.is_object()) return canonical_text(payload);
    PayloadJson copy = payload;
    for (const SyncEntity& entity : spec.entities) {
        if (entity.comparison_ignored.isEmpty()) continue;
        const auto list = copy.find(entity.entity_type.toStdString());
        if (list == copy.end() || !list->is_array()) continue;
        for (PayloadJson& record : *list) {
            // Erasing by name throws on a value that is not an object, so such elements stay as
            // they are.
            if (!record.is_object()) continue;
            for (const QString& field : entity.comparison_ignored) record.erase(field.toStdString());
        }
    }
    return canonical_text(copy);
}

std::string record_comparison_text(const SyncEntity& entity, const PayloadJson& record) {
    if (entity.comparison_ignored.isEmpty()) return canonical_text(record);
    PayloadJson copy = record;
    for (const QString& field : entity.comparison_ignored) copy.erase(field.toStdString());
    return canonical_text(copy);
}

// A tombstone that survives the cutoff removes its record from both sides, whatever the record's
// updated_at. Otherwise the newer copy wins, and the local one stays on a full tie.
PayloadJson merge(const SyncPayloadSpec& spec, const PayloadJson& local, const PayloadJson& remote,
                  const std::string& tombstone_cutoff) {
    PayloadJson result = empty_payload(spec);
    std::map<TombstoneKey, PayloadJson> tombstones;
    for (const PayloadJson* side : {&local, &remote}) {
        for (const PayloadJson& tombstone : list_of(*side, TOMBSTONES)) {
            // A tombstone exactly at the cutoff is kept. An older one is dropped before the
            // records are filtered, so it no longer holds back a record with its uuid.
            if (!tombstone_cutoff.empty() && member_text(tombstone, "deleted_at") < tombstone_cutoff) continue;
            add_tombstone(tombstones, tombstone);
        }
    }
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        std::set<std::string> deleted;
        for (const auto& [tombstone_key, tombstone] : tombstones) {
            if (tombstone_key.first == key) deleted.insert(tombstone_key.second);
        }
        std::map<std::string, PayloadJson> records;
        for (const PayloadJson& record : list_of(local, key)) {
            const std::string uuid = member_text(record, "sync_uuid");
            // The first local record of a uuid is kept without comparison, which relies on
            // sanitize having settled duplicates.
            if (!deleted.contains(uuid)) records.emplace(uuid, record);
        }
        for (const PayloadJson& record : list_of(remote, key)) {
            const std::string uuid = member_text(record, "sync_uuid");
            if (deleted.contains(uuid)) continue;
            auto found = records.find(uuid);
            if (found == records.end()) {
                records.emplace(uuid, record);
            } else if (wins_over(&entity, record, found->second)) {
                found->second = record;
            }
        }
        result[key] = sorted_by_uuid(std::move(records));
    }
    result[TOMBSTONES] = tombstone_list(std::move(tombstones));
    if (spec.after_merge) spec.after_merge(result);
    return result;
}

// Counts records the remote side lacks, not changed ones: with a, b, c merged and b, c, d remote,
// the result is 1.
int count_pushed(const SyncPayloadSpec& spec, const PayloadJson& merged, const PayloadJson& remote) {
    int pushed = 0;
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        std::set<std::string> in_cloud;
        for (const PayloadJson& record : list_of(remote, key)) in_cloud.insert(member_text(record, "sync_uuid"));
        for (const PayloadJson& record : list_of(merged, key)) {
            if (!in_cloud.contains(member_text(record, "sync_uuid"))) ++pushed;
        }
    }
    return pushed;
}

QByteArray file_text(const PayloadJson& payload) {
    return PayloadFileWriter::write(payload);
}

}  // namespace marivelt::payload_rules
