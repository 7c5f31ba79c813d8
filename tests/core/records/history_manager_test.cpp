/*
 * Tests how HistoryManager records connections, closes them, lists them and clears them. Most
 * tests create rows through the manager and then rewrite them with plain SQL to get what the
 * manager would not produce on demand: old start times, a second time format, nulls, or an id
 * taken by another row. The results are read back through list_connections() or by direct queries.
 */
#include "core/records/history_manager.h"

#include "core/database_fixture.h"

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

struct HistoryManagerTest : marivelt::testing::DatabaseFixture {
    // Built from the base fixture's db before SetUp() runs, so the manager is constructed while
    // the database is not yet initialised.
    HistoryManager history{db};
};

}  // namespace

TEST_F(HistoryManagerTest, DurationIsWholeSecondsForBothTimeForms) {
    const auto local = history.record_connect(std::nullopt, "web", "10.0.0.1");
    const auto synced = history.record_connect(std::nullopt, "db", "10.0.0.2", "sftp");
    // Moving the start back 90 seconds gives a known duration without waiting. This row uses the
    // form with a space, the next one the form with T and Z; both are in UTC.
    db.execute("UPDATE connection_history SET connected_at = datetime('now', '-90 seconds') WHERE id = ?", {local});
    db.execute(
        "UPDATE connection_history SET connected_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-90 seconds') "
        "WHERE id = ?",
        {synced});
    history.record_disconnect(local);
    history.record_disconnect(synced);
    for (const auto id : {local, synced}) {
        const auto row = db.fetchone(
                               "SELECT duration_seconds, disconnected_at, updated_at FROM connection_history "
                               "WHERE id = ?",
                               {id})
                             .value();
        // Both reads of the clock happen within this test; allow the second to tick over.
        EXPECT_GE(row[0].to_int(), 90);
        EXPECT_LE(row[0].to_int(), 91);
        // The row's sync time is the disconnection's, or later when the row was written in that second.
        EXPECT_GE(row[2].to_text(), row[1].to_text());
    }
}

TEST_F(HistoryManagerTest, ListOrdersByInstantNotByText) {
    const auto a = history.record_connect(std::nullopt, "older-local", "a");
    const auto b = history.record_connect(std::nullopt, "newer-synced", "b");
    const auto c = history.record_connect(std::nullopt, "newest-local", "c");
    // As text, "2024-05-01T..." sorts after "2024-05-01 ..." whatever the time.
    db.execute("UPDATE connection_history SET connected_at = '2024-05-01 10:00:00' WHERE id = ?", {a});
    db.execute("UPDATE connection_history SET connected_at = '2024-05-01T09:00:00Z' WHERE id = ?", {b});
    db.execute("UPDATE connection_history SET connected_at = '2024-05-01 11:00:00' WHERE id = ?", {c});
    // Newest first by instant gives 11:00, 10:00, 09:00. Sorting by text would put the 09:00 row
    // on top because of its T, and sorting by id would put it second, so this order rules out
    // both.
    const auto records = history.list_connections();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].host_label, "newest-local");
    EXPECT_EQ(records[1].host_label, "older-local");
    EXPECT_EQ(records[2].host_label, "newer-synced");
    EXPECT_EQ(history.list_connections(2).size(), 2u);
    // The filter ignores case, and "newest-local" does not contain "newer", so one row can match.
    EXPECT_EQ(history.list_connections(100, "NEWER").at(0).host_label, "newer-synced");
    // No label contains a "b", so this match can come only from the address.
    EXPECT_EQ(history.list_connections(100, "b").at(0).address, "b");  // label or address
    EXPECT_EQ(history.list_connections(100, "b").size(), 1u);
}

TEST_F(HistoryManagerTest, DefaultLimitAndNullConversions) {
    // Five rows more than the default limit of 100, so the cut shows.
    for (int i = 0; i < 105; ++i) history.record_connect(std::nullopt, QString::number(i), "x");
    EXPECT_EQ(history.list_connections().size(), 100u);
    db.execute("DELETE FROM connection_history");
    db.execute("INSERT INTO connection_history (host_label, address, protocol) VALUES (NULL, NULL, NULL)");
    db.execute("INSERT INTO connection_history (host_label, address, protocol) VALUES ('', '', '')");
    // The null row and the row of empty strings must read alike: empty label and address, and
    // "ssh" where no protocol is stored.
    for (const auto& record : history.list_connections()) {
        EXPECT_EQ(record.host_label, "");
        EXPECT_EQ(record.address, "");
        EXPECT_EQ(record.protocol, "ssh");
        EXPECT_FALSE(record.disconnected_at);
        EXPECT_FALSE(record.duration_seconds);
    }
}

TEST_F(HistoryManagerTest, ClearWritesOneTombstonePerRow) {
    // Clearing an empty history must leave no tombstone behind, so the three counted below come
    // from the three rows alone.
    history.clear_history();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 0);
    for (int i = 0; i < 3; ++i) history.record_connect(std::nullopt, "h", "a");
    history.clear_history();
    EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'connection_history'"), 3);
}

TEST_F(HistoryManagerTest, DisconnectOfAClearedRowLeavesOtherConnectionsOpen) {
    const auto old_id = history.record_connect(std::nullopt, "old", "a");
    history.clear_history();
    const auto fresh = history.record_connect(std::nullopt, "fresh", "b");
    EXPECT_NE(fresh, old_id);  // an id of this process is never handed out twice
    // A row applied by sync may still take the freed id.
    db.execute("INSERT INTO connection_history (id, host_label, sync_uuid) VALUES (?, 'synced', 'remote-row')",
               {old_id});
    // The old id now belongs to the synced row, which this manager did not open. Closing by that
    // id must leave both that row and the fresh one open, and a repeated call must not act
    // differently from the first.
    history.record_disconnect(old_id);
    history.record_disconnect(old_id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE disconnected_at IS NOT NULL"), 0);
    history.record_disconnect(fresh);
    EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE disconnected_at IS NOT NULL"), 1);
    // An id that matches no row is ignored rather than reported as an error.
    EXPECT_NO_THROW(history.record_disconnect(12345));

    // A row left open by an earlier run can still be closed by its id.
    db.execute(
        "INSERT INTO connection_history (id, host_label, connected_at) VALUES (500, 'crashed', "
        "datetime('now', '-5 seconds'))");
    // Unlike old_id, 500 was never handed out by this manager, so it is taken as it stands and the
    // row it names is closed.
    history.record_disconnect(500);
    EXPECT_GE(value("SELECT duration_seconds FROM connection_history WHERE id = 500").to_int(), 5);
}

TEST_F(HistoryManagerTest, DeletedHostKeepsItsHistory) {
    const auto host = db.execute("INSERT INTO hosts (vault_id, label) VALUES (1, 'web')").last_row_id;
    history.record_connect(host, "web", "10.0.0.1");
    // No host has this id, so the insert is refused and leaves no row; the list below therefore
    // holds one record.
    EXPECT_THROW(history.record_connect(host + 1, "ghost", "x"), IntegrityError);
    db.execute("DELETE FROM hosts");
    const auto records = history.list_connections();
    ASSERT_EQ(records.size(), 1u);
    // Deleting the host empties the reference only. The label is stored in the history row itself
    // and so survives.
    EXPECT_FALSE(records[0].host_id);
    EXPECT_EQ(records[0].host_label, "web");
}

// A failed connect ends as it starts and has no duration; nothing later turns it into a session.
TEST_F(HistoryManagerTest, AFailedConnectHasAnEndButNoDuration) {
    const auto open = history.record_connect(std::nullopt, "up", "10.0.0.1", "rdp");
    const auto failed = history.record_failed_connect(std::nullopt, "down", "10.0.0.2", "rdp");
    EXPECT_NE(failed, open);
    // Neither closing the failed row by its id nor closing all open rows may give it a duration;
    // the second call is also what ends the "up" row.
    history.record_disconnect(failed);
    history.record_disconnect_all_open();
    const std::vector<ConnectionRecord> rows = history.list_connections();
    ASSERT_EQ(rows.size(), 2u);
    for (const ConnectionRecord& row : rows) {
        SCOPED_TRACE(row.host_label.toStdString());
        EXPECT_EQ(row.protocol, "rdp");
        ASSERT_TRUE(row.disconnected_at.has_value());
        EXPECT_TRUE(row.sync_uuid.has_value());
        if (row.id == failed) {
            EXPECT_EQ(row.disconnected_at, row.connected_at);
            EXPECT_FALSE(row.duration_seconds.has_value());
        } else {
            // Only presence is checked, since the session is closed at once and may last zero
            // seconds.
            EXPECT_TRUE(row.duration_seconds.has_value());
        }
    }
}
