/*
 * Finds members in a payload and hands them out as references, pointers and views, so the payload
 * must outlive the results and stay unchanged meanwhile.
 */
#include "core/sync/payloads/payload_members.h"

#include <algorithm>

namespace marivelt::payload_members {

const PayloadJson& list_of(const PayloadJson& payload, std::string_view key) {
    // One shared empty array, so that a reference can be returned even when nothing was found.
    static const PayloadJson EMPTY = PayloadJson::array();
    const PayloadJson* found = member(payload, key);
    return found && found->is_array() ? *found : EMPTY;
}

const PayloadJson* member(const PayloadJson& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto& members = object.get_ref<const PayloadJson::object_t&>();
    for (const auto& [name, value] : members) {
        if (name == key) return &value;
    }
    return nullptr;
}

std::string_view text_of(const PayloadJson& object, std::string_view key) {
    const PayloadJson* found = member(object, key);
    if (!found || !found->is_string()) return {};
    return found->get_ref<const std::string&>();
}

std::vector<std::string_view> uuids_of(const PayloadJson& list) {
    std::vector<std::string_view> uuids;
    uuids.reserve(list.size());
    // A record without the text still adds an empty view, keeping positions equal to those in the
    // list.
    for (const PayloadJson& record : list) uuids.push_back(text_of(record, "sync_uuid"));
    return uuids;
}

bool strictly_increasing(const std::vector<std::string_view>& uuids) {
    // Looks for a neighbouring pair that does not rise. Equal neighbours count as one, so "a",
    // "b", "b" fails, as do two records without a sync_uuid; an empty list passes.
    return std::adjacent_find(uuids.begin(), uuids.end(), [](std::string_view left, std::string_view right) {
               return !(left < right);
           }) == uuids.end();
}

std::vector<std::string> ignored_fields(const SyncEntity& entity) {
    std::vector<std::string> fields;
    fields.reserve(static_cast<std::size_t>(entity.comparison_ignored.size()));
    for (const QString& field : entity.comparison_ignored) fields.push_back(field.toStdString());
    return fields;
}

}  // namespace marivelt::payload_members
