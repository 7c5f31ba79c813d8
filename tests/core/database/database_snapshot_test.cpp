/*
 * Checks that DatabaseSnapshot gives a fixed, read-only view of a database file while another
 * connection keeps writing to it. The fixture starts with one committed tag; the test changes it
 * under an open snapshot, then opens a new one to see the changes.
 */
#include "core/database/database_snapshot.h"
#include "core/database/database.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// Member order matters: path is built from dir, and db opens path.
struct DatabaseSnapshotTest : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("marivelt.db");
    Database db{path};

    void SetUp() override {
        db.initialize();
        db.execute("INSERT INTO tags (sync_uuid, name) VALUES ('t-1', 'one')");
    }
};

// The snapshot reads one committed state on its own connection: the process's writes
// neither wait for it nor show in it until a new snapshot.
TEST_F(DatabaseSnapshotTest, ASnapshotSeesOneCommittedStateAndBlocksNoWriter) {
    ASSERT_TRUE(DatabaseSnapshot::possible(path));
    // An in-memory database has no file that a second connection could open.
    EXPECT_FALSE(DatabaseSnapshot::possible(QStringLiteral(":memory:")));
    EXPECT_FALSE(DatabaseSnapshot::possible(dir.filePath("missing.db")));
    {
        DatabaseSnapshot snapshot(path);
        const auto count = [&snapshot] {
            return snapshot.connection().fetchone("SELECT COUNT(*) FROM tags").value()[0].to_int();
        };
        EXPECT_EQ(count(), 1);
        db.execute("INSERT INTO tags (sync_uuid, name) VALUES ('t-2', 'two')");
        // The live table now holds one row again, so the count of 1 below proves little alone;
        // finding 't-1' shows the old state.
        db.connection(
            [](DatabaseConnection& connection) { connection.execute("DELETE FROM tags WHERE sync_uuid = 't-1'"); });
        EXPECT_EQ(count(), 1);
        EXPECT_TRUE(snapshot.connection().fetchone("SELECT 1 FROM tags WHERE sync_uuid = 't-1'"));
        EXPECT_THROW(snapshot.connection().execute("DELETE FROM tags"), DatabaseError);
    }
    DatabaseSnapshot later(path);
    EXPECT_EQ(later.connection().fetchone("SELECT name FROM tags").value()[0].to_text(), "two");
}

}  // namespace
