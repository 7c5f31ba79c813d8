/*
 * Checks that the rows a merge names can be fetched after an export, in the state that export
 * read, though the live tables have moved on since. The tests fill a small vault, export it
 * through a LocalPayloadReader, write to the database, and then hand a payload of changes to the
 * export's snapshot. The rows that come back are compared with those of a plain export, or passed
 * to the apply to see which hosts it overwrites. A database in memory takes the other path: it has
 * no snapshot, and its rows come with the export itself.
 */
#include "core/sync/payload_export/export_snapshot.h"
#include "core/database/database.h"
#include "core/sync/payload_export/local_payload_reader.h"
#include "core/sync/payloads/payload_store.h"
#include "core/sync/payloads/records_payload.h"
#include "support/task_runner.h"
#include "utils/worker_pool.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace marivelt::testing {
namespace {

// Turns a failed export into an exception, so that a test ends there instead of reading an empty
// optional. The result is moved out together with the snapshot it may hold.
LocalPayload export_snapshot_read(QCoro::Task<LocalPayload> reading) {
    TaskOutcome<LocalPayload> read = run_task(std::move(reading));
    if (!read.value) throw std::runtime_error("the export failed: " + read.error.toStdString());
    return std::move(*read.value);
}

// The tests rely on these ids and links: h-1 and h-2 share t-1, h-3 has t-2, and h-4 and h-5 have
// no link.
void fill_export_snapshot_vault(Database& database) {
    database.initialize();
    database.connection([](DatabaseConnection& c) {
        c.execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        c.execute("INSERT INTO tags (id, sync_uuid, name) VALUES (1, 't-1', 'a'), (2, 't-2', 'b')");
        c.execute(
            "INSERT INTO hosts (id, sync_uuid, vault_id, label) VALUES (1, 'h-1', 1, 'a'), (2, 'h-2', 1, 'b'), "
            "(3, 'h-3', 1, 'c'), (4, 'h-4', 1, 'd'), (5, 'h-5', 1, 'e')");
        c.execute(
            "INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-1', 1, 1), ('l-2', 2, 1), ('l-3', 3, 2)");
    });
}

// A vault file of a few tags, hosts and links, read through a reader of its own.
struct ExportSnapshotVault {
    ExportSnapshotVault() { fill_export_snapshot_vault(database); }

    // Declared before the database, whose path is built from it. Members are destroyed in reverse,
    // so the database goes before its directory is removed.
    QTemporaryDir dir;
    Database database{dir.filePath("marivelt.db")};
    WorkerPool workers{4};
    const SyncPayloadSpec spec = records_payload();
};

// What a merge's changes name: h-1 (edited since), h-2 (deleted since), h-9 (added since)
// and a tombstone of t-2.
PayloadJson export_snapshot_changes() {
    PayloadJson changes = PayloadJson::object();
    changes["hosts"] = PayloadJson::array(
        {PayloadJson{{"sync_uuid", "h-1"}}, PayloadJson{{"sync_uuid", "h-2"}}, PayloadJson{{"sync_uuid", "h-9"}}});
    changes["tombstones"] = PayloadJson::array(
        {PayloadJson{{"entity_type", "tags"}, {"sync_uuid", "t-2"}, {"deleted_at", "2026-01-01T00:00:00Z"}}});
    return changes;
}

// The rows read after the merge are those of the state the export read, not of the rows
// edited meanwhile, and equal what an export with its rows kept for the names.
TEST(ExportSnapshotTest, RowsReadAfterTheMergeAreThoseOfTheExportsState) {
    ExportSnapshotVault vault;
    Database& database = vault.database;
    const SyncPayloadSpec& spec = vault.spec;
    for (const int parts : {1, 3}) {
        SCOPED_TRACE(parts);
        LocalPayloadReader reader(database, vault.workers, parts, true);
        const LocalPayload with_export = export_snapshot_read(reader.read(spec, true));
        LocalPayload for_merge = export_snapshot_read(reader.read_for_merge(spec));
        ASSERT_TRUE(for_merge.snapshot);
        // With a snapshot at hand the export leaves the rows out; they are read later, for the
        // named records alone.
        EXPECT_TRUE(for_merge.rows.empty());
        EXPECT_EQ(for_merge.payload.dump(), with_export.payload.dump());

        // Committed after both exports, so the snapshot has to answer from an older state than the
        // live tables: h-1 as 'a', h-2 still there, h-9 unknown.
        database.connection([](DatabaseConnection& c) {
            c.execute("UPDATE hosts SET label = 'edited' WHERE sync_uuid = 'h-1'");
            c.execute("DELETE FROM host_tags WHERE host_id = 2");
            c.execute("DELETE FROM hosts WHERE sync_uuid = 'h-2'");
            c.execute("INSERT INTO hosts (id, sync_uuid, vault_id, label) VALUES (9, 'h-9', 1, 'new')");
        });
        const payload_store::RowSnapshots rows = for_merge.snapshot->rows_named_by(spec, export_snapshot_changes());

        std::set<QString> entities;
        for (const auto& [entity, named] : rows) entities.insert(entity);
        // groups and host_tags have entries too, though the changes name no row of theirs; both
        // are checked to be empty below. h-9 is left out of the hosts without an error.
        EXPECT_EQ(entities, (std::set<QString>{"groups", "tags", "hosts", "host_tags"}));
        const auto& exported_hosts = with_export.rows.at("hosts");
        EXPECT_EQ(rows.at("hosts"), (std::map<QString, std::vector<DatabaseValue>>{{"h-1", exported_hosts.at("h-1")},
                                                                                   {"h-2", exported_hosts.at("h-2")}}));
        // A tombstone counts as a name: its entity_type leads to tags and its sync_uuid to t-2.
        EXPECT_EQ(rows.at("tags"),
                  (std::map<QString, std::vector<DatabaseValue>>{{"t-2", with_export.rows.at("tags").at("t-2")}}));
        EXPECT_TRUE(rows.at("host_tags").empty());
        EXPECT_TRUE(rows.at("groups").empty());

        // Puts the vault back for the pass with three parts. Without it that pass would export no
        // h-2, and looking h-2 up in the exported hosts would throw.
        database.connection([](DatabaseConnection& c) {
            c.execute("UPDATE hosts SET label = 'a' WHERE sync_uuid = 'h-1'");
            c.execute("DELETE FROM hosts WHERE sync_uuid = 'h-9'");
            c.execute("INSERT INTO hosts (id, sync_uuid, vault_id, label) VALUES (2, 'h-2', 1, 'b')");
            c.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-2', 2, 1)");
        });
    }
}

// The apply, given the rows read after the merge, leaves alone a row edited after the
// export and writes the rest.
TEST(ExportSnapshotTest, AnApplyWithTheRowsReadAfterTheMergeKeepsARowEditedSinceTheExport) {
    ExportSnapshotVault vault;
    Database& database = vault.database;
    const SyncPayloadSpec& spec = vault.spec;
    LocalPayloadReader reader(database, vault.workers, 1, true);
    LocalPayload local = export_snapshot_read(reader.read_for_merge(spec));
    ASSERT_TRUE(local.snapshot);
    database.execute("UPDATE hosts SET label = 'edited here' WHERE sync_uuid = 'h-1'");

    // The cloud's newer copies of h-1 and h-3.
    PayloadJson changes = PayloadJson::object();
    changes["version"] = local.payload["version"];
    changes["hosts"] = PayloadJson::array();
    // The copies start from the exported records, so that they differ from the local rows in label
    // and updated_at alone.
    for (const PayloadJson& record : local.payload["hosts"]) {
        const std::string uuid = record["sync_uuid"];
        if (uuid != "h-1" && uuid != "h-3") continue;
        PayloadJson newer = record;
        newer["label"] = "from the cloud";
        newer["updated_at"] = "2030-01-01T00:00:00Z";
        changes["hosts"].push_back(std::move(newer));
    }
    // Makes sure both hosts were found; otherwise the apply would have too little to do and the
    // checks below would mean nothing.
    ASSERT_EQ(changes["hosts"].size(), 2u);
    const payload_store::RowSnapshots rows = local.snapshot->rows_named_by(spec, changes);
    // The snapshot is released before the apply writes. The rows are used after this point, so
    // they must not depend on it.
    local.snapshot.reset();
    // For h-1 the table now says 'edited here' where the given row says 'a', so the local edit
    // stays. For h-3 both say 'c', so the cloud's label is written.
    database.connection(
        [&](DatabaseConnection& connection) { return payload_store::apply_payload(connection, spec, changes, &rows); });
    const auto label = [&](const char* uuid) {
        return database.fetchone("SELECT label FROM hosts WHERE sync_uuid = ?", {uuid}).value()[0].to_text();
    };
    EXPECT_EQ(label("h-1"), "edited here");
    EXPECT_EQ(label("h-3"), "from the cloud");
}

// A database that no second connection sees keeps its rows with the export instead.
TEST(ExportSnapshotTest, ADatabaseInMemoryGivesItsRowsWithTheExport) {
    // In SQLite a plain ":memory:" database belongs to the connection that opened it, so a second
    // one would find an empty database.
    Database database(":memory:");
    fill_export_snapshot_vault(database);
    WorkerPool workers{2};
    LocalPayloadReader reader(database, workers);
    const LocalPayload for_merge = export_snapshot_read(reader.read_for_merge(records_payload()));
    EXPECT_FALSE(for_merge.snapshot);
    // The whole vault's rows are here, five hosts and three links, not a selection, since no
    // changes are known yet.
    EXPECT_EQ(for_merge.rows.at("hosts").size(), 5u);
    EXPECT_EQ(for_merge.rows.at("host_tags").size(), 3u);
}

}  // namespace
}  // namespace marivelt::testing
