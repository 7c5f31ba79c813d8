/*
 * Checks when two change stamps of a database compare equal. A stamp is taken for a list of tables
 * read whole and a list of tables only referred to, some statements run, and a second stamp for
 * the same lists is compared with the first. One test walks a table of cases over a single
 * database, so earlier edits remain for later cases; the other closes the connection between the
 * stamps.
 */
#include "core/database/database.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace marivelt;

namespace {

struct TableChangeCountsTest : ::testing::Test {
    QTemporaryDir dir;
    Database db{dir.filePath("marivelt.db")};

    void SetUp() override {
        db.initialize();
        db.execute("INSERT INTO groups_ (sync_uuid, vault_id, name) VALUES ('g-1', 1, 'group')");
        db.execute(
            "INSERT INTO hosts (id, sync_uuid, vault_id, label) VALUES (1, 'h-1', 1, 'one'), (2, 'h-2', 1, 'two')");
        db.execute("INSERT INTO tags (id, sync_uuid, name) VALUES (1, 't-1', 'tag')");
        // Host 1 has a tag link that goes with it by cascade, and host 2 has the history row whose
        // reference is set null, so the two deletes below test different paths.
        db.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-1', 1, 1)");
        db.execute(
            "INSERT INTO connection_history (sync_uuid, host_id, host_label, protocol, connected_at) VALUES "
            "('c-1', 2, 'two', 'ssh', datetime('now'))");
        db.execute(
            "INSERT INTO sync_tombstones (entity_type, sync_uuid, deleted_at) VALUES ('hosts', 'h-0', "
            "'2024-01-01T00:00:00Z')");
    }
};

// Each change, and whether a stamp of the tables read whole (`read`) and of the tables
// only referred to (`referred`) tells it apart from the stamp before.
TEST_F(TableChangeCountsTest, AStampChangesExactlyWhenARowOfItsTablesOrAKeyOfItsReferredTablesChanged) {
    struct Case {
        const char* what;
        std::vector<std::string> read;
        std::vector<std::string> referred;
        // Run in order, each by its own execute(). A last entry of "FAIL" is a marker, not SQL:
        // the first statement then runs in one connection() call that ends in an error.
        std::vector<const char*> statements;
        bool changed;
    };
    // Order matters: hosts 1 and 2 are deleted by later cases, so the updates of host 1 must come
    // before. Two cases expect a change although the read table ends with the same rows: SQLite
    // can empty a table without reporting single rows, so clearing sync_tombstones alters the
    // stamp of hosts too, and a write inside a failed transaction still counts.
    const std::vector<Case> cases = {
        {"a read table's row edited", {"hosts"}, {}, {"UPDATE hosts SET label = 'x' WHERE id = 1"}, true},
        {"another table edited", {"hosts"}, {}, {"UPDATE groups_ SET name = 'x'"}, false},
        {"nothing written", {"hosts"}, {"groups_"}, {}, false},
        {"a referred row's other columns",
         {"connection_history"},
         {"hosts"},
         {"UPDATE hosts SET label = 'y' WHERE id = 1"},
         false},
        {"a referred row's sync_uuid",
         {"connection_history"},
         {"hosts"},
         {"UPDATE hosts SET sync_uuid = 'h-1b' WHERE id = 1"},
         true},
        {"a referred row added",
         {"connection_history"},
         {"hosts"},
         {"INSERT INTO hosts (sync_uuid, vault_id, label) VALUES ('h-3', 1, 'three')"},
         true},
        {"a row gone by a cascade", {"host_tags"}, {}, {"DELETE FROM hosts WHERE id = 1"}, true},
        {"a reference set null by its table's delete",
         {"connection_history"},
         {},
         {"DELETE FROM hosts WHERE id = 2"},
         true},
        {"a whole table emptied at once", {"hosts"}, {}, {"DELETE FROM sync_tombstones"}, true},
        {"a row that a failed transaction wrote", {"groups_"}, {}, {"UPDATE groups_ SET name = 'z'", "FAIL"}, true},
    };
    for (const Case& c : cases) {
        const TableChangeStamp before = db.change_stamp(c.read, c.referred);
        // The empty check comes first because back() on an empty vector is undefined, and the
        // "nothing written" case has no statements.
        if (!c.statements.empty() && std::string(c.statements.back()) == "FAIL") {
            EXPECT_THROW(db.connection([&](DatabaseConnection& connection) {
                connection.execute(c.statements.front());
                connection.execute("INSERT INTO no_such_table VALUES (1)");
            }),
                         DatabaseError);
        } else {
            for (const char* statement : c.statements) db.execute(statement);
        }
        EXPECT_EQ(!(db.change_stamp(c.read, c.referred) == before), c.changed) << c.what;
    }
}

TEST_F(TableChangeCountsTest, ReopeningTheConnectionChangesEveryStamp) {
    const TableChangeStamp before = db.change_stamp({"hosts"}, {"groups_"});
    db.close();
    // No row was written in between, yet a stamp from the closed connection must not match one
    // from the new connection.
    EXPECT_FALSE(db.change_stamp({"hosts"}, {"groups_"}) == before);
    // The referred tables are watched again on the new connection.
    const TableChangeStamp reopened = db.change_stamp({"connection_history"}, {"hosts"});
    db.execute("UPDATE hosts SET sync_uuid = 'h-9' WHERE id = 2");
    EXPECT_FALSE(db.change_stamp({"connection_history"}, {"hosts"}) == reopened);
}

}  // namespace
