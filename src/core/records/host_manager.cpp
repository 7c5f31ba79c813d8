/*
 * Reads and writes hosts, groups, tags and the links between them through the column mappings of
 * their record types. Inserts give a row a sync_uuid, user edits add SET_EDIT_TIME, and deletes go
 * through delete_synced. Work that spans several statements runs inside one `_db.connection`
 * block. Both host listings build their condition in host_filter and reuse it, text and parameters
 * together, to find the tags of the hosts they selected.
 */
#include "core/records/host_manager.h"

#include "core/database/case_folding.h"
#include "core/database/database.h"
#include "core/database/edit_time.h"
#include "core/database/like_pattern.h"
#include "core/records/host_tag_attacher.h"
#include "utils/faulted_heap_run.h"
#include "utils/logger.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace marivelt {

namespace {

const Logger host_manager_log("marivelt.core.host_manager");

// About what a listed host's texts take of the heap beyond its record: its sync id, label and
// address, which no other host shares, and a share of its tags.
constexpr size_t HEAP_PER_LISTED_HOST = 256;

// A missing and an empty sync_uuid count the same: both get a new one. A filled one is kept, so a
// caller can insert a row under an identity it already has.
QString sync_uuid_or_new(const std::optional<QString>& sync_uuid) {
    return sync_uuid && !sync_uuid->isEmpty() ? *sync_uuid : new_sync_uuid();
}

// Shared by create_host and update_host, so both write the same columns. create_host adds
// sync_uuid on its own, which an update thus leaves alone.
const RecordTable<Host>::Columns& host_write_columns() {
    static const auto columns = host_table().range("vault_id", "sort_order", {"last_connected", "connect_count"});
    return columns;
}

// Leaves out id, sync_uuid and the times, so update_group cannot change a group's identity;
// create_group puts sync_uuid in front.
const RecordTable<Group>::Columns& group_write_columns() {
    static const auto columns = group_table().pick({"vault_id", "parent_id", "name", "icon", "color",
                                                    "default_identity_id", "default_jump_host_id", "sort_order"});
    return columns;
}

}  // namespace

HostManager::HostManager(Database& db) : _db(db) {}

// Hosts -----------------------------------------------------------------------------

std::int64_t HostManager::create_host(const Host& host) {
    // sync_uuid is picked first so that its value lands in params[0], which is replaced below.
    // Moving it would make that line overwrite another column's value.
    auto columns = host_table().pick({"sync_uuid"});
    columns.insert(columns.end(), host_write_columns().begin(), host_write_columns().end());
    DatabaseParams params = RecordTable<Host>::values(host, columns);
    params[0] = sync_uuid_or_new(host.sync_uuid);
    const auto id = _db.execute(host_table().insert_sql(columns), params).last_row_id;
    host_manager_log.debug("Created host %d: %s", id, host.label);
    return id;
}

// Overwrites all host_write_columns with the values given, so pass a complete host, such as one
// from get_host, rather than one with just the changed members set. Without an id nothing is
// written. The tag links are not touched.
void HostManager::update_host(const Host& host) {
    if (!host.id) return;
    const auto& columns = host_write_columns();
    DatabaseParams params = RecordTable<Host>::values(host, columns);
    // The id goes last because its placeholder follows those of the assignments; SET_EDIT_TIME
    // takes no parameter.
    params.emplace_back(*host.id);
    _db.execute("UPDATE hosts SET " + RecordTable<Host>::assignments(columns) + ", " + SET_EDIT_TIME + " WHERE id = ?",
                params);
}

// The place in the list becomes the sort_order: {7, 3, 9} gives host 7 a 0, host 3 a 1 and host 9
// a 2. Hosts not in the list keep their old number, so pass all hosts that are shown together.
void HostManager::reorder_hosts(const std::vector<std::int64_t>& ordered_ids) {
    _db.connection([&](DatabaseConnection& connection) {
        for (size_t position = 0; position < ordered_ids.size(); ++position) {
            connection.execute("UPDATE hosts SET sort_order = ?, " + SET_EDIT_TIME + " WHERE id = ?",
                               {static_cast<std::int64_t>(position), ordered_ids[position]});
        }
    });
}

// An empty group_id stores null, which takes the host out of its group.
void HostManager::move_host_to_group(std::int64_t host_id, std::optional<std::int64_t> group_id) {
    _db.execute("UPDATE hosts SET group_id = ?, " + SET_EDIT_TIME + " WHERE id = ?", {group_id, host_id});
}

void HostManager::delete_host(std::int64_t host_id) {
    _db.connection([&](DatabaseConnection& connection) {
        // An unknown id ends the block here, before any reference is cleared or row deleted.
        if (!connection.fetchone("SELECT 1 FROM hosts WHERE id = ?", {host_id})) return;
        clear_host_references(connection, host_id);
        // The schema's cascade leaves no tombstones: without them the other devices keep
        // these rows, and the host's passwords stay in the cloud.
        connection.delete_synced("host_tags", "host_tags", "host_id = ?", {host_id});
        connection.delete_synced("port_forward_rules", "port_forward_rules", "host_id = ?", {host_id});
        connection.delete_synced("host_user_passwords", "host_user_passwords", "host_id = ?", {host_id});
        // The host's own row goes last: deleted sooner, the cascade would remove the dependent
        // rows before their tombstones are written.
        connection.delete_synced("hosts", "hosts", "id = ?", {host_id});
    });
}

// COALESCE lets a null count go to 1; null + 1 would stay null.
void HostManager::note_connect(std::int64_t host_id) {
    _db.execute(
        "UPDATE hosts SET connect_count = COALESCE(connect_count, 0) + 1, last_connected = CURRENT_TIMESTAMP "
        "WHERE id = ?",
        {host_id});
}

// Reads the row first and its tags with a second query, as the tags are not columns of `hosts`. An
// unknown id gives nullopt.
std::optional<Host> HostManager::get_host(std::int64_t host_id) {
    auto row = _db.fetchone("SELECT " + host_table().select_list() + " FROM hosts WHERE id = ?", {host_id});
    if (!row) return std::nullopt;
    Host host = host_table().read(std::move(*row));
    const std::vector<Tag> tags = get_host_tags(host_id);
    host.tags = QList<Tag>(tags.begin(), tags.end());
    return host;
}

// Appends text and parameters in step, so the placeholders match by position. Vault 1, group 4 and
// tags {5, 5, 2} give the parameters 1, 4, 2, 5, 2: the last 2 is the number of distinct tags.
// Values are bound and not written into the text.
HostManager::HostFilter HostManager::host_filter(std::int64_t vault_id, std::optional<std::int64_t> group_id,
                                                 const QString& search, const QString& protocol,
                                                 const std::vector<std::int64_t>& tag_ids) {
    HostFilter filter{"vault_id = ?", {vault_id}};
    // No group means no narrowing by group, not a search for ungrouped hosts.
    if (group_id) {
        filter.where += " AND group_id = ?";
        filter.params.emplace_back(*group_id);
    }
    if (!search.isEmpty()) {
        // The brackets matter: AND binds tighter than OR, so without them an address match would
        // bring in hosts of other vaults and groups.
        filter.where += std::string(" AND (casefold(label) LIKE ?") + LIKE_ESCAPE + " OR casefold(address) LIKE ?" +
                        LIKE_ESCAPE + ")";
        filter.params.emplace_back(folded_contains_pattern(search));
        filter.params.emplace_back(folded_contains_pattern(search));
    }
    if (!protocol.isEmpty()) {
        filter.where += " AND protocol = ?";
        filter.params.emplace_back(protocol);
    }
    // A repeated id must not raise the number of distinct tags a host has to carry.
    const std::set<std::int64_t> wanted_tags(tag_ids.begin(), tag_ids.end());
    // With no tags the clause must be left out, since no group of rows has a count of 0 and the
    // list would come back empty.
    if (!wanted_tags.empty()) {
        std::string marks;
        for (const auto tag_id : wanted_tags) {
            marks += marks.empty() ? "?" : ", ?";
            filter.params.emplace_back(tag_id);
        }
        // Counts how many wanted tags a host carries. For tags 2 and 5, a host with just tag 2
        // counts 1, not 2, and drops out.
        filter.where += " AND id IN (SELECT host_id FROM host_tags WHERE tag_id IN (" + marks +
                        ") GROUP BY host_id HAVING COUNT(DISTINCT tag_id) = ?)";
        filter.params.emplace_back(static_cast<std::int64_t>(wanted_tags.size()));
    }
    return filter;
}

std::vector<Host> HostManager::list_hosts(std::int64_t vault_id, std::optional<std::int64_t> group_id,
                                          const QString& search, const QString& protocol,
                                          const std::vector<std::int64_t>& tag_ids) {
    const HostFilter filter = host_filter(vault_id, group_id, search, protocol, tag_ids);
    // Without a search the filter runs on indexes, and counting first costs far less than
    // moving every host at each growth of the list; a search would be matched twice.
    size_t expected = 0;
    // 2000 matching hosts make the heap run 2000 * 256 = 512000 bytes. With a search, `expected`
    // stays 0 and so does the size asked for.
    if (search.isEmpty()) {
        _db.query("SELECT COUNT(*) FROM hosts WHERE " + filter.where, filter.params,
                  [&](const DatabaseCursor& cursor) { expected = static_cast<size_t>(cursor.cell(0).integer); });
    }
    // A long list's texts are many small blocks of fresh heap: they come from a span faulted in at once.
    const FaultedHeapRun heap_run(expected * HEAP_PER_LISTED_HOST);
    std::vector<Host> hosts = host_table().fetch_all(
        _db,
        "SELECT " + host_table().select_list() + " FROM hosts WHERE " + filter.where + " ORDER BY sort_order, label",
        filter.params, expected);
    // Gets the same condition and parameters as the query above, so the links are chosen by the
    // rule that chose the hosts.
    HostTagAttacher(hosts).attach(_db, filter.where, filter.params);
    return hosts;
}

// Runs up to three queries: the rows, the name order of the tags, and the links. The links are
// joined to their rows in memory through position_of.
std::vector<HostRow> HostManager::list_host_rows(std::int64_t vault_id, std::optional<std::int64_t> group_id,
                                                 const QString& search, const QString& protocol,
                                                 const std::vector<std::int64_t>& tag_ids) {
    const HostFilter filter = host_filter(vault_id, group_id, search, protocol, tag_ids);
    std::vector<HostRow> rows;
    std::unordered_map<std::int64_t, size_t> position_of;
    _db.query("SELECT id, group_id, label, address, protocol, sort_order FROM hosts WHERE " + filter.where +
                  " ORDER BY sort_order, label",
              filter.params, [&](const DatabaseCursor& cursor) {
                  HostRow row;
                  row.id = cursor.value(0).to_int();
                  // A null group stays an empty optional, so an ungrouped host is not taken for
                  // one in a group with some number.
                  if (!cursor.value(1).is_null()) row.group_id = cursor.value(1).to_int();
                  row.label = cursor.value(2).to_text();
                  row.address = cursor.value(3).to_text();
                  row.protocol = cursor.value(4).to_text();
                  row.sort_order = static_cast<int>(cursor.value(5).to_int());
                  // Taken before the push, so rows.size() is the index the row is about to get,
                  // and before the move, while row.id is still read from `row`.
                  position_of.emplace(row.id, rows.size());
                  rows.push_back(std::move(row));
              });
    if (rows.empty()) return rows;
    // Links read unsorted, then put in the tags' name order as list_hosts attaches them:
    // ranking the few tags once is far cheaper than sorting every link in SQL.
    std::unordered_map<std::int64_t, int> rank;
    // The size before the insert is the rank: if the names put tag 9 before tag 4, 9 gets 0 and 4
    // gets 1, and a host whose links were read as 4, 9 ends up with 9, 4.
    _db.query("SELECT id FROM tags ORDER BY name", {}, [&](const DatabaseCursor& cursor) {
        rank.emplace(cursor.value(0).to_int(), static_cast<int>(rank.size()));
    });
    _db.query(
        "SELECT host_id, tag_id FROM host_tags WHERE host_id IN (SELECT id FROM hosts WHERE " + filter.where + ")",
        filter.params, [&](const DatabaseCursor& cursor) {
            const auto owner = position_of.find(cursor.value(0).to_int());
            const std::int64_t tag_id = cursor.value(1).to_int();
            // The queries run one after another, so a link may name a host or tag the earlier ones
            // did not see; it is skipped. This check also guarantees that rank.at in the sort
            // below finds its key.
            if (owner != position_of.end() && rank.count(tag_id)) rows[owner->second].tag_ids.push_back(tag_id);
        });
    for (HostRow& row : rows) {
        if (row.tag_ids.size() < 2) continue;
        std::sort(row.tag_ids.begin(), row.tag_ids.end(),
                  [&](std::int64_t a, std::int64_t b) { return rank.at(a) < rank.at(b); });
    }
    return rows;
}

// Groups ----------------------------------------------------------------------------

std::int64_t HostManager::create_group(const Group& group) {
    // Same layout as in create_host: sync_uuid stands first so that params[0] can be replaced.
    auto columns = group_table().pick({"sync_uuid"});
    columns.insert(columns.end(), group_write_columns().begin(), group_write_columns().end());
    DatabaseParams params = RecordTable<Group>::values(group, columns);
    params[0] = sync_uuid_or_new(group.sync_uuid);
    return _db.execute(group_table().insert_sql(columns), params).last_row_id;
}

// Writes all group_write_columns, empty ones included, so a member left unset clears the stored
// value. Without an id nothing happens.
void HostManager::update_group(const Group& group) {
    if (!group.id) return;
    const auto& columns = group_write_columns();
    DatabaseParams params = RecordTable<Group>::values(group, columns);
    params.emplace_back(*group.id);
    _db.execute(
        "UPDATE groups_ SET " + RecordTable<Group>::assignments(columns) + ", " + SET_EDIT_TIME + " WHERE id = ?",
        params);
}

// Finds the group and its subgroups in a recursive query. UNION, unlike UNION ALL, drops ids
// already found, so a loop of parents still ends. Use delete_group_tree where the hosts should go
// to a chosen group.
void HostManager::delete_group(std::int64_t group_id) {
    // Every subgroup at any depth gets its tombstone; else the others would keep them
    // and bring them back as top-level groups.
    _db.delete_synced("groups_", "groups",
                      "id IN (WITH RECURSIVE tree(id) AS (SELECT ? UNION "
                      "SELECT g.id FROM groups_ g JOIN tree ON g.parent_id = tree.id) SELECT id FROM tree)",
                      {group_id});
}

std::vector<std::int64_t> HostManager::descendant_group_ids(const std::vector<Group>& groups, std::int64_t group_id) {
    // Breadth first, so the list runs from the shallowest groups to the deepest.
    std::vector<std::int64_t> found;
    std::vector<std::int64_t> frontier{group_id};
    // The starting group counts as known, so a loop of parents neither lists it as its own
    // descendant nor keeps the search running.
    auto known = [&](std::int64_t id) {
        return id == group_id || std::find(found.begin(), found.end(), id) != found.end();
    };
    while (!frontier.empty()) {
        // Kept apart from `frontier` so that a pass adds one level. With 2 under 1, 3 under 2 and
        // 4 under 1, a start at 1 finds 2 and 4 first and 3 in the next pass: {2, 4, 3}.
        // delete_group_tree depends on this order.
        std::vector<std::int64_t> next;
        for (const Group& group : groups) {
            if (!group.id || !group.parent_id || known(*group.id)) continue;
            if (std::find(frontier.begin(), frontier.end(), *group.parent_id) == frontier.end()) continue;
            found.push_back(*group.id);
            next.push_back(*group.id);
        }
        frontier = std::move(next);
    }
    return found;
}

void HostManager::delete_group_tree(std::int64_t group_id, std::optional<std::int64_t> destination) {
    _db.connection([&](DatabaseConnection& connection) {
        // Read inside the block that deletes, and across all vaults, so subgroups are found by
        // parent_id alone.
        const std::vector<Group> groups =
            group_table().read_all(connection.fetchall("SELECT " + group_table().select_list() + " FROM groups_"));
        const bool exists = std::any_of(groups.begin(), groups.end(), [&](const Group& g) { return g.id == group_id; });
        if (!exists) return;
        const std::vector<std::int64_t> below = descendant_group_ids(groups, group_id);
        // A destination inside the tree is about to vanish itself. Deleting 1 with 2 and 3 below
        // it and destination 3 leaves the hosts of 1 ungrouped.
        if (destination &&
            (*destination == group_id || std::find(below.begin(), below.end(), *destination) != below.end()))
            destination.reset();
        // Hosts are moved before any group is deleted, so none of them still names a group when it
        // goes.
        connection.execute("UPDATE hosts SET group_id = ?, " + SET_EDIT_TIME + " WHERE group_id = ?",
                           {destination, group_id});
        for (std::int64_t id : below) {
            connection.execute("UPDATE hosts SET group_id = NULL, " + SET_EDIT_TIME + " WHERE group_id = ?", {id});
        }
        // Walks the list backwards: {2, 4, 3} is deleted as 3, 4, 2 and then the group itself, so
        // a subgroup goes before its parent.
        for (auto id = below.rbegin(); id != below.rend(); ++id)
            connection.delete_synced("groups_", "groups", "id = ?", {*id});
        connection.delete_synced("groups_", "groups", "id = ?", {group_id});
    });
}

// The list is flat and sorted by sort_order and name, so a subgroup may come before its parent;
// parent_id gives the tree.
std::vector<Group> HostManager::list_groups(std::int64_t vault_id) {
    return group_table().read_all(_db.fetchall(
        "SELECT " + group_table().select_list() + " FROM groups_ WHERE vault_id = ? ORDER BY sort_order, name",
        {vault_id}));
}

// Tags ------------------------------------------------------------------------------

std::int64_t HostManager::create_tag(const Tag& tag) {
    return _db
        .execute("INSERT INTO tags (sync_uuid, name, color) VALUES (?, ?, ?)",
                 {sync_uuid_or_new(tag.sync_uuid), tag.name, tag.color})
        .last_row_id;
}

// Tags are not split by vault, so this is the list for all of them.
std::vector<Tag> HostManager::list_tags() {
    return tag_table().read_all(_db.fetchall("SELECT " + tag_table().select_list() + " FROM tags ORDER BY name"));
}

// For a link that exists, the conflict branch keeps the row with its sync_uuid and renews just its
// edit time; the new uuid is dropped. Tagging twice thus makes no second link.
void HostManager::add_tag_to_host(std::int64_t host_id, std::int64_t tag_id) {
    _db.execute(
        "INSERT INTO host_tags (host_id, tag_id, sync_uuid) VALUES (?, ?, ?) "
        "ON CONFLICT (host_id, tag_id) DO UPDATE SET " +
            SET_EDIT_TIME,
        {host_id, tag_id, new_sync_uuid()});
}

void HostManager::remove_tag_from_host(std::int64_t host_id, std::int64_t tag_id) {
    _db.delete_synced("host_tags", "host_tags", "host_id = ? AND tag_id = ?", {host_id, tag_id});
}

// The alias t is needed because both joined tables have a sync_uuid column, which would be
// ambiguous without it.
std::vector<Tag> HostManager::get_host_tags(std::int64_t host_id) {
    return tag_table().read_all(
        _db.fetchall("SELECT " + tag_table().select_list("t") +
                         " FROM host_tags ht JOIN tags t ON t.id = ht.tag_id WHERE ht.host_id = ? ORDER BY t.name",
                     {host_id}));
}

// References ------------------------------------------------------------------------

void HostManager::clear_identity_references(DatabaseConnection& connection, std::int64_t identity_id) {
    // An identity can be named in two places, by a host and as a group's default, so both are
    // cleared. The WHERE limits the new edit time to rows that did name it.
    connection.execute("UPDATE hosts SET ssh_identity_id = NULL, " + SET_EDIT_TIME + " WHERE ssh_identity_id = ?",
                       {identity_id});
    connection.execute(
        "UPDATE groups_ SET default_identity_id = NULL, " + SET_EDIT_TIME + " WHERE default_identity_id = ?",
        {identity_id});
}

// Works on the caller's connection, so the clearing belongs to the same block as the snippet's
// deletion.
void HostManager::clear_snippet_references(DatabaseConnection& connection, std::int64_t snippet_id) {
    connection.execute("UPDATE hosts SET ssh_startup_snippet_id = NULL, " + SET_EDIT_TIME +
                           " "
                           "WHERE ssh_startup_snippet_id = ?",
                       {snippet_id});
}

// delete_host calls this before removing the row. It clears the default jump host of groups; the
// host's own dependent rows are deleted there.
void HostManager::clear_host_references(DatabaseConnection& connection, std::int64_t host_id) {
    connection.execute("UPDATE groups_ SET default_jump_host_id = NULL, " + SET_EDIT_TIME +
                           " "
                           "WHERE default_jump_host_id = ?",
                       {host_id});
}

}  // namespace marivelt
