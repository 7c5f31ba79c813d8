/*
 * Applies a merged records payload to a real database and compares the rows and counters it
 * leaves. Each table case starts from a new database, runs its local statements, fills an empty
 * payload and hands it to apply_payload(); its queries then read the result back as text. The
 * cases cover new and changed records, tombstones, references to records that are missing or come
 * later, and tags or links that clash with local ones. The second test repeats the link clash with
 * a list of 2100 links.
 */
#include "core/database/database.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/payload_store.h"
#include "core/sync/payloads/records_payload.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace marivelt {
namespace {

// T0 and T1 are one day apart, so a record stamped T1 is newer than one stamped T0.
const char* const T0 = "2025-01-01T10:00:00Z";
const char* const T1 = "2025-01-02T10:00:00Z";

// Leaves out ssh_port, the group and the chain; cases rely on this to see what an absent member
// does to the row, or add the member themselves.
PayloadJson host(const char* uuid, const char* label, const char* time = T0) {
    return {{"sync_uuid", uuid}, {"label", label}, {"protocol", "ssh"}, {"vault_id", 1}, {"updated_at", time}};
}

// A link names its two ends by sync_uuid, while host_tags stores row ids, so the apply has to look
// both up. Cases pass a sync_uuid without a row to see what happens when that finds nothing.
PayloadJson link(const char* uuid, const char* host_uuid, const char* tag_uuid) {
    return {{"sync_uuid", uuid}, {"host_sync_uuid", host_uuid}, {"tag_sync_uuid", tag_uuid}, {"updated_at", T0}};
}

// What one apply of the records payload leaves: each query's rows joined by blanks.
struct ApplyCase {
    const char* what;
    std::vector<const char*> local;  // statements run before the apply
    std::function<void(PayloadJson& merged)> fill;
    // Counters a case does not name keep their defaults and are still compared, so a case with
    // just .added also checks updated and deleted.
    SyncStats expected;
    std::vector<std::pair<const char*, const char*>> rows;  // query, its rows
};

// Reads only the first column of each row, which is why the queries glue their columns together
// with ':'. In SQLite a NULL operand makes the whole || result NULL, hence the ifnull() around
// columns that may be empty. No rows give an empty string.
std::string rows_of(Database& database, const char* sql) {
    std::string joined;
    for (const DatabaseRow& row : database.fetchall(sql)) {
        if (!joined.empty()) joined += ' ';
        joined += row[0].to_text().toStdString();
    }
    return joined;
}

// The cases share nothing but the payload spec: each gets its own directory and database, so row
// ids start afresh and the local statements can refer to id 1.
TEST(PayloadApply, TheRecordsPayloadLeavesTheRowsItsRulesDescribe) {
    const ApplyCase cases[] = {
        {"records of one list with their members in other orders, some absent, some null",
         {},
         [](PayloadJson& merged) {
             // The null notes here and the absent notes of h-3 must both end as NULL, shown as '-'
             // by the query.
             merged["hosts"].push_back({{"sync_uuid", "h-1"},
                                        {"label", "one"},
                                        {"vault_id", 1},
                                        {"protocol", "ssh"},
                                        {"ssh_port", 2222},
                                        {"notes", nullptr},
                                        {"updated_at", T0}});
             // Has no ssh_port and is expected with 22. The notes hold 19 characters but 31 bytes
             // in UTF-8: nine letters of two bytes, an emoji of four and nine plain ones. The cast
             // to BLOB makes length() count bytes, so a damaged encoding would show.
             merged["hosts"].push_back({{"updated_at", T0},
                                        {"vault_id", 1},
                                        {"notes", "Zażółć gęślą jaźń 🚀"},
                                        {"label", "two"},
                                        {"sync_uuid", "h-2"},
                                        {"protocol", "rdp"}});
             merged["hosts"].push_back({{"label", "three"},
                                        {"protocol", "ssh"},
                                        {"vault_id", 1},
                                        {"sync_uuid", "h-3"},
                                        {"updated_at", T0},
                                        {"ssh_port", 23},
                                        {"address", "10.0.0.3"}});
         },
         {.added = 3},
         {{"SELECT sync_uuid || ':' || label || ':' || protocol || ':' || ssh_port || ':' || ifnull(notes, '-') || ':' "
           "|| ifnull(address, '-') FROM hosts ORDER BY sync_uuid",
           "h-1:one:ssh:2222:-:- h-2:two:rdp:22:Zażółć gęślą jaźń 🚀:- h-3:three:ssh:23:-:10.0.0.3"},
          {"SELECT typeof(notes) || ':' || length(CAST(notes AS BLOB)) FROM hosts WHERE sync_uuid = 'h-2'", "text:31"},
          {"SELECT updated_at FROM hosts ORDER BY sync_uuid",
           "2025-01-01T10:00:00Z 2025-01-01T10:00:00Z "
           "2025-01-01T10:00:00Z"}}},
        {"a later copy rewrites the row; a copy the row already holds leaves it",
         {"INSERT INTO hosts (sync_uuid, vault_id, label, ssh_port, updated_at) VALUES "
          "('h-1', 1, 'old', 2200, '2025-01-01 10:00:00')",
          "INSERT INTO hosts (sync_uuid, vault_id, label, updated_at) VALUES ('h-2', 1, 'kept', '2025-01-01 "
          "10:00:00')"},
         [](PayloadJson& merged) {
             // Newer than the local row, so the label changes. The record has no ssh_port, and the
             // local 2200 must survive instead of falling back to 22.
             merged["hosts"].push_back(host("h-1", "new", T1));
             // T0 is the same moment as the local '2025-01-01 10:00:00' in another notation. The
             // row must not count as updated, and its stamp keeps the local form.
             merged["hosts"].push_back(host("h-2", "kept"));
         },
         {.updated = 1},
         {{"SELECT sync_uuid || ':' || label || ':' || ssh_port || ':' || updated_at FROM hosts ORDER BY sync_uuid",
           "h-1:new:2200:2025-01-02T10:00:00Z h-2:kept:22:2025-01-01 10:00:00"}}},
        {"tombstones delete the local rows they name and are all stored",
         {"INSERT INTO hosts (sync_uuid, vault_id, label) VALUES ('h-1', 1, 'gone')",
          "INSERT INTO hosts (sync_uuid, vault_id, label) VALUES ('h-2', 1, 'stays')"},
         [](PayloadJson& merged) {
             // The local h-2 was inserted without a stamp of its own while this copy carries T0;
             // it is the one update the case expects.
             merged["hosts"].push_back(host("h-2", "stays"));
             merged["tombstones"].push_back({{"entity_type", "hosts"}, {"sync_uuid", "h-1"}, {"deleted_at", T1}});
             // No local row has this sync_uuid, so deleted stays at 1, yet the tombstone must be
             // stored like the other.
             merged["tombstones"].push_back({{"entity_type", "hosts"}, {"sync_uuid", "h-never"}, {"deleted_at", T1}});
         },
         {.updated = 1, .deleted = 1},
         {{"SELECT sync_uuid FROM hosts", "h-2"},
          {"SELECT entity_type || ':' || sync_uuid || ':' || deleted_at FROM sync_tombstones ORDER BY sync_uuid",
           "hosts:h-1:2025-01-02T10:00:00Z hosts:h-never:2025-01-02T10:00:00Z"}}},
        {"a missing group leaves the host without one; a link to a missing tag is left for later",
         {},
         [](PayloadJson& merged) {
             // The host must be added even though its group cannot be found; group_id is then NULL
             // and the query shows 'none'.
             PayloadJson grouped = host("h-1", "web");
             grouped["group_sync_uuid"] = "g-missing";
             merged["hosts"].push_back(grouped);
             // With no row for t-missing the link is not inserted. It raises neither added, which
             // counts just the host, nor not_applied.
             merged["host_tags"].push_back(link("l-1", "h-1", "t-missing"));
         },
         {.added = 1},
         {{"SELECT sync_uuid || ':' || ifnull(group_id, 'none') FROM hosts", "h-1:none"},
          {"SELECT COUNT(*) FROM host_tags", "0"}}},
        {"a local tag of the same name under a larger sync_uuid takes the smaller one, links kept",
         {"INSERT INTO hosts (sync_uuid, vault_id, label) VALUES ('h-1', 1, 'web')",
          "INSERT INTO tags (sync_uuid, name, color) VALUES ('t-b', 'prod', '#111111')",
          "INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-1', 1, 1)"},
         [](PayloadJson& merged) {
             merged["hosts"].push_back(host("h-1", "web"));
             // Same name as the local t-b, and t-a sorts before t-b, so one tag must remain, with
             // the incoming sync_uuid and color. The payload has no tombstones, so the one
             // expected for t-b has to come from the apply itself.
             merged["tags"].push_back(
                 {{"sync_uuid", "t-a"}, {"name", "prod"}, {"color", "#222222"}, {"updated_at", T1}});
             // Names the tag by its new sync_uuid; the join in the second query shows that the
             // link ends at t-a.
             merged["host_tags"].push_back(link("l-1", "h-1", "t-a"));
         },
         {.updated = 2},
         {{"SELECT sync_uuid || ':' || name || ':' || color FROM tags", "t-a:prod:#222222"},
          {"SELECT h.sync_uuid || ':' || t.sync_uuid FROM host_tags JOIN hosts h ON h.id = host_id "
           "JOIN tags t ON t.id = tag_id",
           "h-1:t-a"},
          {"SELECT entity_type || ':' || sync_uuid FROM sync_tombstones", "tags:t-b"}}},
        {"an incoming link replaces the local link of the same host and tag",
         {"INSERT INTO hosts (sync_uuid, vault_id, label) VALUES ('h-1', 1, 'web')",
          "INSERT INTO tags (sync_uuid, name) VALUES ('t-1', 'prod')",
          "INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-old', 1, 1)"},
         [](PayloadJson& merged) {
             // The host and the tag exist only as local rows here, so the link must resolve
             // against the database and not just the payload. The local l-old joins the same pair
             // and has to go, without being counted as deleted.
             merged["host_tags"].push_back(link("l-new", "h-1", "t-1"));
             // Its host has no row, so this link is left out and added stays at 1.
             merged["host_tags"].push_back(link("l-other", "h-missing", "t-1"));
         },
         {.added = 1},
         {{"SELECT sync_uuid FROM host_tags", "l-new"}}},
        {"parents and chains may name records later in the list",
         {},
         [](PayloadJson& merged) {
             // The parent g-2 follows in the same list, so g-1 names a group that has no row yet
             // if the list is taken in order.
             merged["groups"].push_back(
                 {{"sync_uuid", "g-1"}, {"name", "child"}, {"parent_sync_uuid", "g-2"}, {"updated_at", T0}});
             merged["groups"].push_back({{"sync_uuid", "g-2"}, {"name", "parent"}, {"updated_at", T0}});
             PayloadJson chained = host("h-1", "inner");
             // The same for hosts: the chain points at h-2, which is pushed after this one. All
             // four records count as added, and the references add nothing to the counters.
             chained["ssh_host_chain_sync_uuid"] = "h-2";
             chained["group_sync_uuid"] = "g-1";
             merged["hosts"].push_back(chained);
             merged["hosts"].push_back(host("h-2", "jump"));
         },
         {.added = 4},
         {{"SELECT g.sync_uuid || ':' || ifnull(p.sync_uuid, 'top') FROM groups_ g LEFT JOIN groups_ p "
           "ON p.id = g.parent_id ORDER BY g.sync_uuid",
           "g-1:g-2 g-2:top"},
          {"SELECT h.sync_uuid || ':' || ifnull(c.sync_uuid, 'none') || ':' || ifnull(g.sync_uuid, 'none') FROM hosts "
           "h "
           "LEFT JOIN hosts c ON c.id = h.ssh_host_chain_id LEFT JOIN groups_ g ON g.id = h.group_id "
           "ORDER BY h.sync_uuid",
           "h-1:h-2:g-1 h-2:none:none"}}},
    };
    const SyncPayloadSpec spec = records_payload();
    for (const ApplyCase& c : cases) {
        // Declared before the database, so the database is destroyed before its directory is
        // removed.
        QTemporaryDir dir;
        Database database(dir.filePath("marivelt.db"));
        database.initialize();
        // The hosts of the cases carry vault_id 1, so that row has to exist. OR IGNORE lets the
        // statement pass when the row is already there.
        database.execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        for (const char* sql : c.local) database.execute(sql);
        PayloadJson merged = payload_rules::empty_payload(spec);
        c.fill(merged);
        // The apply runs inside the callback on the connection it is given; the counters are
        // passed back out and the checks below read through the database again.
        const SyncStats stats = database.connection(
            [&](DatabaseConnection& connection) { return payload_store::apply_payload(connection, spec, merged); });
        EXPECT_EQ(stats.added, c.expected.added) << c.what;
        EXPECT_EQ(stats.updated, c.expected.updated) << c.what;
        EXPECT_EQ(stats.deleted, c.expected.deleted) << c.what;
        // Holds for every case, also those with a link whose host or tag is missing.
        EXPECT_EQ(stats.not_applied, 0) << c.what;
        for (const auto& [sql, expected] : c.rows) EXPECT_EQ(rows_of(database, sql), expected) << c.what << "\n" << sql;
    }
}

// A list long enough to be applied against keys read once: local links of the same host
// and tag under other sync_uuids (or none) still give way, and a link already held stays.
TEST(PayloadApply, ALongListOfLinksReplacesTheLocalLinksOfTheSameHostAndTag) {
    constexpr int TAGS = 2100;
    QTemporaryDir dir;
    Database database(dir.filePath("marivelt.db"));
    database.initialize();
    database.execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
    database.execute("INSERT INTO hosts (sync_uuid, vault_id, label) VALUES ('h-1', 1, 'web')");
    // Makes the tags t-1 to t-2100 in one statement. In the new table their row ids follow the
    // same count, which the inserts below and the last check depend on.
    database.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO tags (sync_uuid, name) SELECT 't-' || i, 'tag ' || i FROM n",
        {TAGS});
    // Same host and tag as the incoming l-1 but under another sync_uuid, so it must give way.
    database.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-old', 1, 1)");
    // Without a sync_uuid this row can be recognised only by its host and tag, the pair that the
    // incoming l-2 brings.
    database.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES (NULL, 1, 2)");
    // Equal to the incoming l-3 in sync_uuid, pair and stamp, so this is the link that stays.
    database.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id, updated_at) VALUES ('l-3', 1, 3, ?)", {T0});
    const SyncPayloadSpec spec = records_payload();
    PayloadJson merged = payload_rules::empty_payload(spec);
    std::vector<std::string> names;
    for (int i = 1; i <= TAGS; ++i) names.push_back(std::to_string(i));
    for (const std::string& i : names) {
        const std::string uuid = "l-" + i;
        const std::string tag = "t-" + i;
        merged["host_tags"].push_back(link(uuid.c_str(), "h-1", tag.c_str()));
    }
    const SyncStats stats = database.connection(
        [&](DatabaseConnection& connection) { return payload_store::apply_payload(connection, spec, merged); });
    // 2100 links come in and l-3 is already there, which leaves 2099; l-1 and l-2 count as added
    // although they replace local rows.
    EXPECT_EQ(stats.added, TAGS - 1);
    EXPECT_EQ(stats.not_applied, 0);
    EXPECT_EQ(rows_of(database, "SELECT COUNT(*) FROM host_tags"), std::to_string(TAGS));
    // Compares each link's sync_uuid with its own tag id. If l-old or the link without a sync_uuid
    // had stayed in place of l-1 or l-2, the total above could still be right but this count would
    // fall short.
    EXPECT_EQ(rows_of(database, "SELECT COUNT(*) FROM host_tags WHERE sync_uuid = 'l-' || tag_id"),
              std::to_string(TAGS));
}

}  // namespace
}  // namespace marivelt
