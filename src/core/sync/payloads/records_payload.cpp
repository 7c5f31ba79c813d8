#include "core/sync/payloads/records_payload.h"

#include "core/database/database_connection.h"
#include "core/sync/payloads/payload_record.h"
#include "core/sync/payloads/records_merge_settled.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marivelt {

namespace {

using Type = SyncFieldType;

DatabaseValue raw_id(const DatabaseRow& row, const char* column) {
    return row.value(QString::fromLatin1(column));
}

PayloadJson id_to_json(const DatabaseValue& value) {
    if (value.is_null()) return nullptr;
    return value.to_int();
}

std::optional<std::int64_t> id_by_uuid(DatabaseConnection& connection, const char* table, const QString& uuid) {
    if (uuid.isEmpty()) return std::nullopt;
    const auto row = connection.fetchone(std::string("SELECT id FROM ") + table + " WHERE sync_uuid = ?", {uuid});
    if (!row) return std::nullopt;
    return (*row)[0].to_int();
}

// A parent chain that runs into itself (G1 moved under G2 here, G2 under G1 elsewhere)
// is cut at its smallest sync_uuid, which goes to the top level: the same on every device.
void break_group_cycles(DatabaseConnection& connection) {
    struct Group {
        std::optional<std::int64_t> parent;
        QString uuid;
    };
    std::map<std::int64_t, Group> groups;
    connection.for_each_row("SELECT id, parent_id, sync_uuid FROM groups_", {}, [&](DatabaseRow&& row) {
        groups[row[0].to_int()] = {row[1].to_optional_int(), row[2].to_text()};
    });
    std::set<std::int64_t> settled;
    for (const auto& [start, unused] : groups) {
        std::vector<std::int64_t> path;
        std::set<std::int64_t> on_path;
        std::optional<std::int64_t> current = start;
        while (current && !settled.contains(*current) && groups.contains(*current)) {
            if (on_path.contains(*current)) {
                // The cycle is the part of the path from `current` on.
                std::int64_t cut = *current;
                for (auto it = std::find(path.begin(), path.end(), *current); it != path.end(); ++it) {
                    if (groups[*it].uuid < groups[cut].uuid) cut = *it;
                }
                connection.execute("UPDATE groups_ SET parent_id = NULL WHERE id = ?", {cut});
                groups[cut].parent.reset();
                break;
            }
            path.push_back(*current);
            on_path.insert(*current);
            current = groups[*current].parent;
        }
        settled.insert(path.begin(), path.end());
    }
}

SyncEntity groups_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("groups");
    entity.table = QStringLiteral("groups_");
    entity.noun = QStringLiteral("group");
    entity.readable_name = name_from_field("name");
    entity.fields = {{"name", Type::TEXT}, {"icon", Type::TEXT}, {"color", Type::TEXT}, {"sort_order", Type::INTEGER}};
    entity.references = {{"default_identity_sync_uuid", "default_identity_id", "identities"}};
    entity.required = {QStringLiteral("name")};
    // Row ids of the exporting device: they travel for older readers but decide nothing.
    entity.comparison_ignored = {QStringLiteral("default_identity_id"), QStringLiteral("default_jump_host_id")};
    entity.on_export = [](DatabaseConnection& connection, const DatabaseRow& row, PayloadJson& record) {
        PayloadJson parent = nullptr;
        const DatabaseValue parent_id = row.value(u"parent_id");
        if (!parent_id.is_null()) {
            const auto found = connection.fetchone("SELECT sync_uuid FROM groups_ WHERE id = ?", {parent_id});
            if (found && !(*found)[0].is_null()) parent = (*found)[0].to_text().toStdString();
        }
        record["parent_sync_uuid"] = parent;
        record["default_identity_id"] = id_to_json(raw_id(row, "default_identity_id"));
        record["default_jump_host_id"] = id_to_json(raw_id(row, "default_jump_host_id"));
    };
    entity.on_apply = [](DatabaseConnection&, const PayloadJson& record, SyncColumnValues& values) {
        values.emplace_back(QStringLiteral("vault_id"), 1);
        values.emplace_back(QStringLiteral("default_jump_host_id"), DatabaseValue());
        set_column_default(values, record, "sort_order", 0);
        return true;
    };
    // Parents are set once every group of the payload exists, so a parent later in the
    // list is found too. A parent about to be deleted counts as none: the schema would
    // take the live child with it, without a tombstone.
    entity.after_records = [](DatabaseConnection& connection, const PayloadJson& merged) {
        std::set<QString> deleted;
        const PayloadJson none = PayloadJson::array();
        const auto tombstones = merged.find("tombstones");
        for (const PayloadJson& tombstone : tombstones == merged.end() ? none : *tombstones) {
            if (tombstone.value("entity_type", std::string()) == "groups")
                deleted.insert(payload_text(tombstone, "sync_uuid"));
        }
        const auto groups = merged.find("groups");
        for (const PayloadJson& record : groups == merged.end() ? none : *groups) {
            const QString uuid = payload_text(record, "sync_uuid");
            const QString parent_uuid = payload_text(record, "parent_sync_uuid");
            const std::optional<std::int64_t> parent =
                deleted.contains(parent_uuid) ? std::nullopt : id_by_uuid(connection, "groups_", parent_uuid);
            connection.execute("UPDATE groups_ SET parent_id = ? WHERE sync_uuid = ? AND parent_id IS NOT ?",
                               {DatabaseValue(parent), uuid, DatabaseValue(parent)});
        }
        break_group_cycles(connection);
    };
    return entity;
}

// Two devices that each made a tag of one name hold it under two sync_uuids. The
// smaller sync_uuid keeps the name on every device; the larger copy is folded into it
// (links kept) and tombstoned, so the unique name never fails an apply.
bool settle_tag_name(DatabaseConnection& connection, const PayloadJson& record) {
    const QString uuid = payload_text(record, "sync_uuid");
    const auto clash =
        connection.fetchone("SELECT id, sync_uuid FROM tags WHERE name = ? AND (sync_uuid IS NULL OR sync_uuid <> ?)",
                            {payload_text(record, "name"), uuid});
    if (!clash) return true;
    const std::int64_t clash_id = (*clash)[0].to_int();
    const QString clash_uuid = (*clash)[1].to_text();
    if (!clash_uuid.isEmpty() && clash_uuid < uuid) return false;  // the local tag keeps the name
    const std::optional<std::int64_t> own = id_by_uuid(connection, "tags", uuid);
    if (!clash_uuid.isEmpty()) connection.add_tombstone(QStringLiteral("tags"), clash_uuid);
    if (!own) {
        // The local tag takes the survivor's sync_uuid and fields in place: its row and
        // links stay, and no insert can clash with it.
        connection.execute("UPDATE tags SET sync_uuid = ?, name = ?, color = ?, updated_at = ? WHERE id = ?",
                           {uuid, payload_text(record, "name"), payload_text(record, "color"),
                            payload_text(record, "updated_at"), clash_id});
        return false;
    }
    connection.execute("UPDATE OR IGNORE host_tags SET tag_id = ? WHERE tag_id = ?", {*own, clash_id});
    connection.execute("DELETE FROM tags WHERE id = ?", {clash_id});
    return true;
}

SyncEntity tags_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("tags");
    entity.table = QStringLiteral("tags");
    entity.noun = QStringLiteral("tag");
    entity.readable_name = name_from_field("name");
    entity.fields = {{"name", Type::TEXT}, {"color", Type::TEXT}};
    entity.required = {QStringLiteral("name"), QStringLiteral("color")};
    entity.on_apply = [](DatabaseConnection& connection, const PayloadJson& record, SyncColumnValues&) {
        return settle_tag_name(connection, record);
    };
    return entity;
}

const char* const HOST_BOOLEANS[] = {
    "ssh_agent_forwarding", "ssh_x11_forwarding", "ssh_compression", "rdp_audio",
    "rdp_clipboard",        "vnc_view_only",      "vnc_clipboard",   "telnet_raw_mode"};
const char* const HOST_INTEGERS[] = {"vault_id",         "ssh_port",           "ssh_keep_alive", "rdp_port",
                                     "rdp_color_depth",  "vnc_port",           "telnet_port",    "serial_baud_rate",
                                     "serial_data_bits", "terminal_font_size", "sort_order"};
const char* const HOST_TEXTS[] = {"label",
                                  "address",
                                  "protocol",
                                  "rdp_username",
                                  "rdp_domain",
                                  "rdp_resolution",
                                  "rdp_drive_mapping",
                                  "vnc_quality",
                                  "serial_port_path",
                                  "serial_stop_bits",
                                  "serial_parity",
                                  "serial_flow_control",
                                  "terminal_theme",
                                  "terminal_font",
                                  "notes",
                                  "color_label"};

SyncEntity hosts_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("hosts");
    entity.table = QStringLiteral("hosts");
    entity.noun = QStringLiteral("host");
    entity.readable_name = name_from_field("label");
    for (const char* name : HOST_INTEGERS) entity.fields.push_back({name, Type::INTEGER});
    for (const char* name : HOST_BOOLEANS) entity.fields.push_back({name, Type::BOOLEAN});
    for (const char* name : HOST_TEXTS) entity.fields.push_back({name, Type::TEXT});
    entity.references = {{"group_sync_uuid", "group_id", "groups_"},
                         {"ssh_host_chain_sync_uuid", "ssh_host_chain_id", "hosts"},
                         {"ssh_identity_sync_uuid", "ssh_identity_id", "identities"},
                         {"ssh_startup_snippet_sync_uuid", "ssh_startup_snippet_id", "snippets"}};
    entity.required = {QStringLiteral("label"), QStringLiteral("protocol"), QStringLiteral("vault_id")};
    entity.comparison_ignored = {QStringLiteral("ssh_identity_id"), QStringLiteral("ssh_startup_snippet_id")};
    entity.on_export = [](DatabaseConnection&, const DatabaseRow& row, PayloadJson& record) {
        record["ssh_identity_id"] = id_to_json(raw_id(row, "ssh_identity_id"));
        record["ssh_startup_snippet_id"] = id_to_json(raw_id(row, "ssh_startup_snippet_id"));
    };
    // A chain host later in the list exists only once the whole list is applied.
    entity.after_records = [](DatabaseConnection& connection, const PayloadJson& merged) {
        const auto hosts = merged.find("hosts");
        if (hosts == merged.end()) return;
        for (const PayloadJson& record : *hosts) {
            // Most hosts have no chain: their records are passed over without a copy.
            const auto member = record.find("ssh_host_chain_sync_uuid");
            if (member == record.end() || !member->is_string() || member->get_ref<const std::string&>().empty())
                continue;
            const QString chain = QString::fromStdString(member->get_ref<const std::string&>());
            const std::optional<std::int64_t> chain_id = id_by_uuid(connection, "hosts", chain);
            if (!chain_id) continue;
            connection.execute(
                "UPDATE hosts SET ssh_host_chain_id = ? WHERE sync_uuid = ? AND ssh_host_chain_id IS NOT ?",
                {*chain_id, payload_text(record, "sync_uuid"), *chain_id});
        }
    };
    // The chain reference has no delete action: hosts that go through a deleted host
    // lose the chain, their own time untouched.
    entity.before_delete = [](DatabaseConnection& connection, const QString& uuid) {
        connection.execute(
            "UPDATE hosts SET ssh_host_chain_id = NULL WHERE ssh_host_chain_id = (SELECT id FROM hosts WHERE sync_uuid "
            "= ?)",
            {uuid});
    };
    return entity;
}

SyncEntity host_tags_entity() {
    SyncEntity entity;
    entity.entity_type = QStringLiteral("host_tags");
    entity.table = QStringLiteral("host_tags");
    entity.references = {{"host_sync_uuid", "host_id", "hosts", MissingReference::SKIP_RECORD},
                         {"tag_sync_uuid", "tag_id", "tags", MissingReference::SKIP_RECORD}};
    entity.export_where = QStringLiteral(
        "host_id IN (SELECT id FROM hosts WHERE sync_uuid IS NOT NULL AND sync_uuid <> '') AND "
        "tag_id IN (SELECT id FROM tags WHERE sync_uuid IS NOT NULL AND sync_uuid <> '')");
    // The incoming link replaces a local link of the same host and tag under another sync_uuid.
    entity.replaces_same_key = {QStringLiteral("host_id"), QStringLiteral("tag_id")};
    return entity;
}

// Of tag records sharing a name the smaller sync_uuid stays; the others are dropped and
// tombstoned, and their links name the survivor. Every device merges alike, so the
// unique name never fails an apply and no run is needed to settle it.
void fold_clashing_tags(PayloadJson& merged) {
    std::map<std::string, std::string> survivor_of_name;
    std::map<std::string, std::string> replaced;  // dropped sync_uuid -> survivor
    PayloadJson kept = PayloadJson::array();
    for (PayloadJson& tag : merged["tags"]) {  // sorted: the first of a name is the smallest
        const std::string name = tag.value("name", PayloadJson()).is_string() ? tag["name"].get<std::string>() : "";
        const std::string uuid = tag["sync_uuid"].get<std::string>();
        const auto [survivor, first] = survivor_of_name.emplace(name, uuid);
        if (first || name.empty()) {
            kept.push_back(std::move(tag));
            continue;
        }
        replaced[uuid] = survivor->second;
        merged["tombstones"].push_back(
            {{"entity_type", "tags"}, {"sync_uuid", uuid}, {"deleted_at", tag.value("updated_at", std::string())}});
    }
    merged["tags"] = std::move(kept);
    // One link per host and tag: two devices that tagged one host alike, or links folded
    // onto one tag, keep the smaller sync_uuid; else each apply would swap them.
    PayloadJson& link_list = merged["host_tags"];
    const bool links_in_a_list = link_list.is_array();
    // Pointers into the list's own elements, which stay put while tombstones are added.
    std::vector<PayloadJson*> all_links;
    for (PayloadJson& link : link_list) {
        const auto tag = link.find("tag_sync_uuid");
        if (tag != link.end() && tag->is_string()) {
            const auto found = replaced.find(tag->get_ref<const std::string&>());
            if (found != replaced.end()) *tag = found->second;
        }
        all_links.push_back(&link);
    }
    // The pairs sorted, stably: the first of a pair in the list, the smaller sync_uuid, stays.
    struct LinkPair {
        std::string_view host;
        std::string_view tag;
        std::size_t at;
    };
    std::vector<LinkPair> pairs;
    pairs.reserve(all_links.size());
    for (std::size_t at = 0; at < all_links.size(); ++at) {
        const PayloadJson& link = *all_links[at];
        const auto host = link.find("host_sync_uuid");
        const auto tag = link.find("tag_sync_uuid");
        if (host != link.end() && host->is_string() && tag != link.end() && tag->is_string())
            pairs.push_back({host->get_ref<const std::string&>(), tag->get_ref<const std::string&>(), at});
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const LinkPair& left, const LinkPair& right) {
        return std::pair(left.host, left.tag) < std::pair(right.host, right.tag);
    });
    std::vector<bool> duplicate(all_links.size(), false);
    bool dropped_link = false;
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        if (pairs[i].host == pairs[i - 1].host && pairs[i].tag == pairs[i - 1].tag) {
            duplicate[pairs[i].at] = true;
            dropped_link = true;
        }
    }
    if (!dropped_link && links_in_a_list) {
        if (replaced.empty()) return;
    } else {
        PayloadJson links = PayloadJson::array();
        for (std::size_t at = 0; at < all_links.size(); ++at) {
            PayloadJson& link = *all_links[at];
            if (duplicate[at]) {
                merged["tombstones"].push_back({{"entity_type", "host_tags"},
                                                {"sync_uuid", link["sync_uuid"]},
                                                {"deleted_at", link.value("updated_at", std::string())}});
                continue;
            }
            links.push_back(std::move(link));
        }
        merged["host_tags"] = std::move(links);
    }
    if (replaced.empty() && !dropped_link) return;
    auto& tombstones = merged["tombstones"];
    std::sort(tombstones.begin(), tombstones.end(), [](const PayloadJson& left, const PayloadJson& right) {
        return std::pair(left["entity_type"].get<std::string>(), left["sync_uuid"].get<std::string>()) <
               std::pair(right["entity_type"].get<std::string>(), right["sync_uuid"].get<std::string>());
    });
}

}  // namespace

SyncPayloadSpec records_payload() {
    SyncPayloadSpec spec;
    spec.name = QStringLiteral("records");
    spec.file_name = QStringLiteral("sync_records_v2.json");
    spec.version = 2;
    spec.carries_all_tombstones = true;
    spec.applied_log = QStringLiteral("Applied merged payload to local DB");
    spec.entities = {groups_entity(), tags_entity(), hosts_entity(), host_tags_entity()};
    spec.after_merge = fold_clashing_tags;
    spec.merge_settled = records_merge_settled;
    spec.clear = [](DatabaseConnection& connection) {
        connection.execute(
            "UPDATE hosts SET ssh_host_chain_id = NULL WHERE ssh_host_chain_id IN "
            "(SELECT id FROM hosts WHERE sync_uuid IS NOT NULL AND sync_uuid <> '')");
        for (const char* table : {"host_tags", "hosts", "tags", "groups_"}) {
            connection.execute(std::string("DELETE FROM ") + table +
                               " WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''");
        }
    };
    return spec;
}

}  // namespace marivelt
