#include "core/sync/state/synced_copies.h"

#include "core/sync/payloads/payload_members.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace marivelt {

std::optional<std::string_view> SyncedCopies::time_of(std::string_view entity_type, std::string_view uuid) const {
    const auto type = _types.find(entity_type);
    if (type == _types.end()) return std::nullopt;
    const std::vector<Copy>& copies = type->second;
    const auto found = std::lower_bound(copies.begin(), copies.end(), uuid,
                                        [](const Copy& copy, std::string_view key) { return copy.uuid < key; });
    if (found == copies.end() || found->uuid != uuid) return std::nullopt;
    return std::string_view(found->updated_at);
}

bool SyncedCopies::knows(std::string_view entity_type) const {
    return _types.find(entity_type) != _types.end();
}

std::size_t SyncedCopies::size() const {
    std::size_t count = 0;
    for (const auto& [type, copies] : _types) count += copies.size();
    return count;
}

SyncedCopies SyncedCopies::of(const SyncPayloadSpec& spec, const PayloadJson& payload) {
    SyncedCopies result;
    for (const SyncEntity& entity : spec.entities) {
        const std::string key = entity.entity_type.toStdString();
        std::vector<Copy>& copies = result._types[key];
        const PayloadJson& list = payload_members::list_of(payload, key);
        copies.reserve(list.size());
        for (const PayloadJson& record : list) {
            copies.push_back({std::string(payload_members::text_of(record, "sync_uuid")),
                              std::string(payload_members::text_of(record, "updated_at"))});
        }
        const auto by_uuid = [](const Copy& left, const Copy& right) { return left.uuid < right.uuid; };
        if (!std::is_sorted(copies.begin(), copies.end(), by_uuid))
            std::stable_sort(copies.begin(), copies.end(), by_uuid);
    }
    return result;
}

void SyncedCopies::replace(const SyncedCopies& newer) {
    for (const auto& [type, copies] : newer._types) _types[type] = copies;
}

QByteArray SyncedCopies::to_text(const QString& folder) const {
    nlohmann::json types = nlohmann::json::object();
    for (const auto& [type, copies] : _types) {
        nlohmann::json list = nlohmann::json::array();
        for (const Copy& copy : copies) list.push_back({copy.uuid, copy.updated_at});
        types[type] = std::move(list);
    }
    const nlohmann::json document = {{"folder", folder.toStdString()}, {"types", std::move(types)}};
    return QByteArray::fromStdString(document.dump());
}

std::optional<std::pair<QString, SyncedCopies>> SyncedCopies::from_text(const QByteArray& text) {
    if (text.size() > LARGEST_FILE) return std::nullopt;
    const nlohmann::json document =
        nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto folder = document.find("folder");
    const auto types = document.find("types");
    if (folder == document.end() || !folder->is_string() || types == document.end() || !types->is_object())
        return std::nullopt;
    SyncedCopies result;
    for (const auto& [type, list] : types->items()) {
        if (!list.is_array()) return std::nullopt;
        std::vector<Copy>& copies = result._types[type];
        copies.reserve(list.size());
        for (const nlohmann::json& entry : list) {
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string())
                return std::nullopt;
            copies.push_back({entry[0].get<std::string>(), entry[1].get<std::string>()});
        }
        const auto by_uuid = [](const Copy& left, const Copy& right) { return left.uuid < right.uuid; };
        if (!std::is_sorted(copies.begin(), copies.end(), by_uuid))
            std::stable_sort(copies.begin(), copies.end(), by_uuid);
    }
    return std::pair(QString::fromStdString(folder->get<std::string>()), std::move(result));
}

}  // namespace marivelt
