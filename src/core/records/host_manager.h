#pragma once

#include "core/models/host.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace marivelt {

class Database;
class DatabaseConnection;

// What a host list row shows of a host: a narrow read of the same hosts `list_hosts` gives.
struct HostRow {
    std::int64_t id = 0;
    std::optional<std::int64_t> group_id;
    QString label;
    QString address;
    QString protocol;
    int sort_order = 0;
    std::vector<std::int64_t> tag_ids;  // in tag name order
};

// Stores and lists hosts, their groups and their tags, keeping the sync bookkeeping of
// those rows: a sync_uuid for each new row, a fresh updated_at on every local change and
// a tombstone for every deleted row. Database errors reach the caller unchanged.
class HostManager {
public:
    explicit HostManager(Database& db);

    std::int64_t create_host(const Host& host);
    void update_host(const Host& host);
    void reorder_hosts(const std::vector<std::int64_t>& ordered_ids);
    void move_host_to_group(std::int64_t host_id, std::optional<std::int64_t> group_id);
    void delete_host(std::int64_t host_id);
    // A session to the host came up: its count and last-connected time, which stay on this device
    // (no sync, no `updated_at`).
    void note_connect(std::int64_t host_id);
    std::optional<Host> get_host(std::int64_t host_id);
    // Hosts of the vault narrowed by each filter given: a group, a text in the label or the
    // address (SQL LIKE), a protocol, and tags the host must all carry. Ordered by
    // sort_order, then label; each with its tags.
    std::vector<Host> list_hosts(std::int64_t vault_id = 1, std::optional<std::int64_t> group_id = std::nullopt,
                                 const QString& search = {}, const QString& protocol = {},
                                 const std::vector<std::int64_t>& tag_ids = {});
    // The rows `list_hosts` with the same filters gives, in the same order, carrying only
    // what a host list shows.
    std::vector<HostRow> list_host_rows(std::int64_t vault_id = 1, std::optional<std::int64_t> group_id = std::nullopt,
                                        const QString& search = {}, const QString& protocol = {},
                                        const std::vector<std::int64_t>& tag_ids = {});

    std::int64_t create_group(const Group& group);
    void update_group(const Group& group);
    void delete_group(std::int64_t group_id);
    // Deletes a group and every group below it (following parent_id, each met once) in one
    // block: the group's own hosts go to `destination` (none when it is one of the deleted
    // groups), the hosts of the groups below become ungrouped, each moved host with a new
    // updated_at; every deleted group leaves a tombstone, the deepest first.
    void delete_group_tree(std::int64_t group_id, std::optional<std::int64_t> destination);
    // The ids of the groups below `group_id`, at every depth, each once.
    static std::vector<std::int64_t> descendant_group_ids(const std::vector<Group>& groups, std::int64_t group_id);
    std::vector<Group> list_groups(std::int64_t vault_id = 1);

    std::int64_t create_tag(const Tag& tag);
    std::vector<Tag> list_tags();
    void add_tag_to_host(std::int64_t host_id, std::int64_t tag_id);
    void remove_tag_from_host(std::int64_t host_id, std::int64_t tag_id);
    std::vector<Tag> get_host_tags(std::int64_t host_id);

    // Row ids are handed out again after a delete, so a deleted identity, snippet or host
    // must not stay named by hosts and groups (columns without a foreign key): a later row
    // with the same id would silently take its place. Run inside the deleting block.
    static void clear_identity_references(DatabaseConnection& connection, std::int64_t identity_id);
    static void clear_snippet_references(DatabaseConnection& connection, std::int64_t snippet_id);
    static void clear_host_references(DatabaseConnection& connection, std::int64_t host_id);

private:
    struct HostFilter {
        std::string where;
        DatabaseParams params;
    };
    // The one rule both listings select by.
    static HostFilter host_filter(std::int64_t vault_id, std::optional<std::int64_t> group_id, const QString& search,
                                  const QString& protocol, const std::vector<std::int64_t>& tag_ids);

    Database& _db;
};

}  // namespace marivelt
