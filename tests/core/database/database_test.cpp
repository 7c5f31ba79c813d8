/*
 * Exercises Database on real SQLite files in temporary directories, from the schema that
 * initialize builds to the error types it throws. Most tests share DatabaseFixture, which gives
 * each test a new, initialized file, so ids start at 1 and vault 1 is the default vault that the
 * SQL literals rely on. Writes go through execute, through delete_synced, which also leaves
 * tombstones, or through connection, whose block commits as a whole when it returns and is undone
 * when it throws. Results are read back with plain queries, in places through a second Database on
 * the same file.
 */
#include "core/database/database.h"

#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace marivelt;

namespace {

// The member order matters: path is built from dir and db from path, and destruction runs the
// other way, so the database goes before its directory is removed. GoogleTest makes a new fixture
// object for each test, so no rows pass from one test to the next.
struct DatabaseFixture : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("marivelt.db");
    Database db{path};

    void SetUp() override { db.initialize(); }

    std::int64_t count(const char* sql, const DatabaseParams& params = {}) {
        return db.fetchone(sql, params).value()[0].to_int();
    }

    // Schema and every row of every table, as text, to compare a file before and after.
    QString dump() {
        // Two dumps are compared as plain strings, so every query here needs a fixed order;
        // otherwise equal contents could give different text.
        QString text;
        for (const auto& row : db.fetchall("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
            text += row[0].to_text() + "|" + row[1].to_text() + "|" + row[2].to_text() + "\n";
            // Indexes also have a line in sqlite_master, but only tables can be selected from.
            if (row[0].to_text() != "table") continue;
            // A table name cannot be bound as a parameter, so it is put into the SQL as a quoted
            // identifier. ORDER BY 1, 2 sorts by the first two columns, which means each table
            // needs at least two; SQLite rejects a position beyond the column list.
            const std::string select = "SELECT * FROM \"" + row[1].to_text().toStdString() + "\" ORDER BY 1, 2";
            for (const auto& data : db.fetchall(select)) {
                // The marker after a NULL keeps it apart from an empty text, so a change from one
                // to the other shows in the comparison.
                for (const auto& value : data.values())
                    text += value.to_text() + (value.is_null() ? "<null>" : "") + ",";
                text += "\n";
            }
        }
        return text;
    }

    // Vault 1 is the one initialize creates. The new sync_uuid makes the host one that
    // delete_synced records in a tombstone; tests that need a host without a uuid insert it
    // themselves.
    std::int64_t add_host(const QString& label = "web") {
        return db.execute("INSERT INTO hosts (vault_id, label, sync_uuid) VALUES (1, ?, ?)", {label, new_sync_uuid()})
            .last_row_id;
    }
};

}  // namespace

TEST_F(DatabaseFixture, InitializeBuildsTheWholeSchemaWithOneDefaultVault) {
    // Names with the sqlite_ prefix are reserved for SQLite's own tables, such as sqlite_sequence,
    // and are left out of the 17.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 17);
    const char* indexes[] = {"idx_hosts_vault",
                             "idx_hosts_group",
                             "idx_hosts_label",
                             "idx_hosts_address",
                             "idx_snippets_vault",
                             "idx_connection_history_date",
                             "idx_command_history_cmd",
                             "idx_groups_sync_uuid",
                             "idx_tags_sync_uuid",
                             "idx_hosts_sync_uuid",
                             "idx_host_tags_sync_uuid",
                             "idx_ssh_keys_sync_uuid",
                             "idx_identities_sync_uuid",
                             "idx_snippet_packages_sync_uuid",
                             "idx_snippets_sync_uuid",
                             "idx_tombstones_deleted_at",
                             "idx_port_forward_rules_sync_uuid",
                             "idx_known_hosts_sync_uuid",
                             "idx_connection_history_sync_uuid",
                             "idx_known_hosts_host_port_kind"};
    for (const char* name : indexes) {
        // Checking by name tells which index is absent when the test fails, which the total below
        // could not.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?", {name}), 1) << name;
    }
    // The list above holds 20 names, so once each was found, an equal total means there is no
    // further index with this prefix.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 20);
    const auto vault = db.fetchone("SELECT id, name, is_default, created_at FROM vaults").value();
    EXPECT_EQ(vault["id"].to_int(), 1);
    EXPECT_EQ(vault["name"].to_text(), "Personal");
    EXPECT_EQ(vault["is_default"].to_int(), 1);
    EXPECT_FALSE(vault["created_at"].is_null());
    EXPECT_EQ(count("SELECT COUNT(*) FROM vaults"), 1);
}

TEST_F(DatabaseFixture, InitializeAgainChangesNothing) {
    // A host beside the default vault, so that a second run which rebuilt or emptied a table would
    // show in the dump.
    add_host();
    const QString before = dump();
    db.initialize();
    EXPECT_EQ(dump(), before);
    // A second Database on the same file goes through initialize as a later program start would.
    // The dump is still read through db, which sees whatever the other connection committed.
    Database reopened(path);
    reopened.initialize();
    EXPECT_EQ(dump(), before);
}

TEST_F(DatabaseFixture, ConnectionUsesWalForeignKeysAndAnOwnerOnlyFile) {
    // WAL mode is stored in the file, while foreign_keys belongs to a connection and has to be set
    // again each time one is opened. That is why both are asked again after the reopening below.
    EXPECT_EQ(db.fetchone("PRAGMA journal_mode").value()[0].to_text(), "wal");
    EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask takes off the file type bits and leaves the permissions: 0600 is read and write for
    // the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    db.close();
    EXPECT_FALSE(db.is_open());
    EXPECT_EQ(db.fetchall("SELECT id FROM vaults").size(), 1u);  // reopened on demand
    EXPECT_TRUE(db.is_open());
    EXPECT_EQ(db.fetchone("PRAGMA journal_mode").value()[0].to_text(), "wal");
    // The connection is a new one here, so a 1 shows that opening on demand applies the same
    // settings as the first opening did.
    EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
}

// New files get larger pages; a file written with the former size keeps it and its rows.
TEST(DatabasePages, ANewFileGetsLargerPagesAndAnOlderFileKeepsItsOwn) {
    QTemporaryDir dir;
    const QString fresh = dir.filePath("new.db");
    {
        // The inner scope ends the first database before the second file is prepared.
        Database database(fresh);
        database.initialize();
        EXPECT_EQ(database.fetchone("PRAGMA page_size").value()[0].to_int(), 8192);
    }
    const QString older = dir.filePath("older.db");
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(older).constData(), &handle), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle,
                           "PRAGMA page_size = 4096; PRAGMA journal_mode=WAL; "
                           "CREATE TABLE vaults (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'Personal', "
                           "description TEXT, is_default BOOLEAN DEFAULT 0, created_at TIMESTAMP); "
                           "INSERT INTO vaults (name, is_default) VALUES ('Work', 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closing the last connection moves the log into the main file, so Database finds the rows
    // there as a file left by an ended program.
    sqlite3_close(handle);
    Database database(older);
    database.initialize();
    EXPECT_EQ(database.fetchone("PRAGMA page_size").value()[0].to_int(), 4096);
    // The vault from the old file is still the default one; initialize has not put a "Personal"
    // vault in its place.
    EXPECT_EQ(database.fetchone("SELECT name FROM vaults WHERE is_default = 1").value()[0].to_text(), "Work");
    // The handmade file had no hosts table, so this insert works only because initialize added
    // what was absent. Vault 1 is the "Work" row, the first one inserted.
    database.execute("INSERT INTO hosts (vault_id, label) VALUES (1, 'web')");
    EXPECT_EQ(database.fetchone("SELECT COUNT(*) FROM hosts").value()[0].to_int(), 1);
}

TEST_F(DatabaseFixture, FetchWithoutRowsGivesNothing) {
    // No match is an ordinary result: fetchone gives an empty optional and fetchall an empty list,
    // and neither throws.
    EXPECT_FALSE(db.fetchone("SELECT id FROM hosts WHERE id = ?", {42}).has_value());
    EXPECT_TRUE(db.fetchall("SELECT id FROM hosts").empty());
}

TEST_F(DatabaseFixture, ValuesRoundTripByNameAndPosition) {
    // The length is given because the data holds zero bytes. Nine characters are written and the
    // tenth byte is the literal's terminator, so the value has a zero at both ends, and a
    // conversion that stopped at the first zero would lose all of it.
    const QByteArray bytes("\x00\x01\xff token", 10);
    const auto row =
        db.fetchone("SELECT ? AS n, ? AS i, ? AS r, ? AS t, ? AS b, ? AS e, ? AS f",
                    {nullptr, std::int64_t{1} << 40, 2.5, QString::fromUtf8("zażółć ✓"), bytes, QByteArray(), true})
            .value();
    EXPECT_TRUE(row["n"].is_null());
    // 2 to the power of 40 is 1099511627776, too large for 32 bits, so this fails if a value is
    // narrowed on the way in or out.
    EXPECT_EQ(row["i"].to_int(), std::int64_t{1} << 40);
    EXPECT_DOUBLE_EQ(row[2].to_double(), 2.5);
    EXPECT_EQ(row["t"].to_text(), QString::fromUtf8("zażółć ✓"));
    EXPECT_TRUE(row["b"].is_bytes());
    EXPECT_EQ(row["b"].to_bytes(), bytes);
    EXPECT_TRUE(row["e"].is_bytes());  // an empty byte string is not null
    // SQLite has no boolean type of its own; true is stored as the integer 1.
    EXPECT_EQ(row["f"].to_int(), 1);
    // An unknown column name throws instead of giving a null, so a misspelt name cannot pass for
    // an empty cell.
    EXPECT_THROW(row["missing"], InvalidArgumentError);
    // SQLite itself would read a placeholder without a value as NULL. Database refuses the call,
    // so the number of parameters has to fit the SQL.
    EXPECT_THROW(db.fetchone("SELECT ?", {}), InvalidArgumentError);
}

TEST_F(DatabaseFixture, ExecuteReportsRowIdAndChanges) {
    const auto first = db.execute("INSERT INTO tags (name) VALUES (?)", {"a"});
    const auto second = db.execute("INSERT INTO tags (name) VALUES (?)", {"b"});
    EXPECT_EQ(second.last_row_id, first.last_row_id + 1);
    // The UPDATE has no WHERE and so touches both tags inserted above, which gives 2.
    EXPECT_EQ(db.execute("UPDATE tags SET color = ?", {"#fff"}).rows_changed, 2);
    // SQLite compiles one statement at a time and hands back the rest of the text. Text after the
    // first statement is an error here, so the DELETE is not silently left out.
    EXPECT_THROW(db.execute("INSERT INTO tags (name) VALUES ('x'); DELETE FROM tags"), InvalidArgumentError);
}

TEST_F(DatabaseFixture, BlockThatThrowsLeavesNothingBehind) {
    // The exception has to reach the caller with its own type, after both inserts have been
    // undone.
    EXPECT_THROW(db.connection([](DatabaseConnection& connection) {
        connection.execute("INSERT INTO tags (name) VALUES (?)", {"one"});
        connection.execute("INSERT INTO tags (name) VALUES (?)", {"two"});
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    db.execute("INSERT INTO tags (name) VALUES (?)", {"three"});  // lock released, no transaction left open
    // Closing and opening again makes the check read what is in the file, apart from any state the
    // first connection held.
    db.close();
    db.fetchall("SELECT 1");
    const auto names = db.fetchall("SELECT name FROM tags ORDER BY name");
    // ASSERT ends the test on a wrong size, since names[0] below needs an element.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0][0].to_text(), "three");
}

TEST_F(DatabaseFixture, BlockCommitsAllItsWritesAndGivesItsResult) {
    // What the block returns comes out of connection, here the row id of the second insert.
    const auto id = db.connection([](DatabaseConnection& connection) {
        connection.execute("INSERT INTO tags (name) VALUES (?)", {"one"});
        // EXPECT and not ASSERT: ASSERT leaves with a plain return, which does not compile in a
        // lambda that returns a value.
        EXPECT_TRUE(connection.in_transaction());
        return connection.execute("INSERT INTO tags (name) VALUES (?)", {"two"}).last_row_id;
    });
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 2);
    Database other(path);  // a second connection sees the commit
    EXPECT_EQ(other.fetchone("SELECT name FROM tags WHERE id = ?", {id}).value()[0].to_text(), "two");
}

TEST_F(DatabaseFixture, FailingStatementInsideBlockRollsBackEarlierWrites) {
    // Tag names are unique, so the second "one" fails. The block does not catch the
    // IntegrityError; it passes out through connection, and the first insert is undone with it,
    // which leaves 0 tags.
    EXPECT_THROW(db.connection([](DatabaseConnection& connection) {
        connection.execute("INSERT INTO tags (name) VALUES (?)", {"one"});
        connection.execute("INSERT INTO tags (name) VALUES (?)", {"one"});
    }),
                 IntegrityError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 0);
}

// One statement and whether the schema takes it. The name is also the end of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct ConstraintCase {
    const char* name;
    const char* sql;
    bool accepted;
};

// Each case is a test of its own with its own new file, so a statement that is accepted or deletes
// something has no effect on the next case.
class DatabaseConstraints : public DatabaseFixture, public ::testing::WithParamInterface<ConstraintCase> {};

TEST_P(DatabaseConstraints, AreEnforced) {
    // The cases refer to these rows by fixed ids and names: host 1 is the jump host of host 2, key
    // 1 is used by identity 1, and the tag is "web". Foreign keys are checked as each insert ends,
    // so a row has to come before the one that refers to it.
    add_host("chain");  // id 1
    db.execute("INSERT INTO hosts (vault_id, label, ssh_host_chain_id) VALUES (1, 'jumped', 1)");
    db.execute("INSERT INTO tags (name) VALUES ('web')");
    db.execute("INSERT INTO ssh_keys (vault_id, label, key_type) VALUES (1, 'k', 'ed25519')");
    db.execute("INSERT INTO identities (vault_id, label, username, ssh_key_id) VALUES (1, 'i', 'root', 1)");
    const auto& param = GetParam();
    if (param.accepted) {
        EXPECT_NO_THROW(db.execute(param.sql)) << param.name;
    } else {
        // Only an IntegrityError counts. A misspelt column would raise another error type and fail
        // the case, so a refusal shown here comes from a constraint.
        EXPECT_THROW(db.execute(param.sql), IntegrityError) << param.name;
    }
}

// For checked columns the cases pair an allowed value with one outside the list, so a shortened or
// widened list shows. A NULL vnc_quality is accepted because a CHECK fails only when its result is
// false, and a comparison with NULL is neither true nor false. Case counts: "Web" may stand beside
// "web", and "SSH" is not "ssh". The two refused deletes concern rows still named by others, host
// 1 by host 2 and key 1 by identity 1, while the tag has no links and can go.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseConstraints,
    ::testing::Values(
        ConstraintCase{"host_in_missing_vault", "INSERT INTO hosts (vault_id, label) VALUES (2, 'x')", false},
        ConstraintCase{
            "rule_of_host_zero",
            "INSERT INTO port_forward_rules (vault_id, host_id, direction, local_port) VALUES (1, 0, 'local', 1)",
            false},
        ConstraintCase{"duplicate_tag_name", "INSERT INTO tags (name) VALUES ('web')", false},
        ConstraintCase{"tag_name_other_case", "INSERT INTO tags (name) VALUES ('Web')", true},
        ConstraintCase{"vnc_quality_null", "INSERT INTO hosts (vault_id, label, vnc_quality) VALUES (1, 'x', NULL)",
                       true},
        ConstraintCase{"vnc_quality_other", "INSERT INTO hosts (vault_id, label, vnc_quality) VALUES (1, 'x', 'best')",
                       false},
        ConstraintCase{"protocol_other", "INSERT INTO hosts (vault_id, label, protocol) VALUES (1, 'x', 'ftp')", false},
        ConstraintCase{"protocol_last_allowed",
                       "INSERT INTO hosts (vault_id, label, protocol) VALUES (1, 'x', 'serial')", true},
        ConstraintCase{"protocol_other_case", "INSERT INTO hosts (vault_id, label, protocol) VALUES (1, 'x', 'SSH')",
                       false},
        ConstraintCase{"vnc_quality_last_allowed",
                       "INSERT INTO hosts (vault_id, label, vnc_quality) VALUES (1, 'x', 'low')", true},
        ConstraintCase{"serial_settings_last_allowed",
                       "INSERT INTO hosts (vault_id, label, serial_parity, serial_flow_control) "
                       "VALUES (1, 'x', 'space', 'dsrdtr')",
                       true},
        ConstraintCase{"serial_parity_other",
                       "INSERT INTO hosts (vault_id, label, serial_parity) VALUES (1, 'x', 'parity')", false},
        ConstraintCase{"serial_flow_control_other",
                       "INSERT INTO hosts (vault_id, label, serial_flow_control) VALUES (1, 'x', 'xon')", false},
        ConstraintCase{"key_type_last_allowed",
                       "INSERT INTO ssh_keys (vault_id, label, key_type) VALUES (1, 'k', 'ed25519-cert')", true},
        ConstraintCase{"key_type_other", "INSERT INTO ssh_keys (vault_id, label, key_type) VALUES (1, 'k', 'dsa')",
                       false},
        ConstraintCase{"label_null", "INSERT INTO hosts (vault_id, label) VALUES (1, NULL)", false},
        ConstraintCase{"chain_to_missing_host",
                       "INSERT INTO hosts (vault_id, label, ssh_host_chain_id) VALUES (1, 'x', 99)", false},
        ConstraintCase{"delete_unlinked_tag", "DELETE FROM tags WHERE name = 'web'", true},
        ConstraintCase{"delete_host_named_as_chain_host", "DELETE FROM hosts WHERE id = 1", false},
        ConstraintCase{"delete_key_named_by_identity", "DELETE FROM ssh_keys WHERE id = 1", false},
        ConstraintCase{"auth_type_other",
                       "INSERT INTO identities (vault_id, label, username, auth_type) VALUES (1, 'i', 'u', 'otp')",
                       false},
        ConstraintCase{"auth_type_last_allowed",
                       "INSERT INTO identities (vault_id, label, username, auth_type) VALUES (1, 'i', 'u', 'agent')",
                       true},
        ConstraintCase{
            "rule_direction_last_allowed",
            "INSERT INTO port_forward_rules (vault_id, host_id, direction, local_port) VALUES (1, 1, 'dynamic', 1)",
            true},
        ConstraintCase{
            "rule_direction_other",
            "INSERT INTO port_forward_rules (vault_id, host_id, direction, local_port) VALUES (1, 1, 'up', 1)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseFixture, DeletingAHostCascadesAndEmptiesHistory) {
    const auto host = add_host();
    const auto tag = db.execute("INSERT INTO tags (name) VALUES ('web')").last_row_id;
    // The link and the rule carry a sync_uuid on purpose: they could have had tombstones of their
    // own, so the single tombstone counted below shows that cascaded rows get none.
    db.execute("INSERT INTO host_tags (host_id, tag_id, sync_uuid) VALUES (?, ?, 'link')", {host, tag});
    db.execute(
        "INSERT INTO port_forward_rules (vault_id, host_id, direction, local_port, sync_uuid) "
        "VALUES (1, ?, 'local', 8080, 'rule')",
        {host});
    db.execute("INSERT INTO host_user_passwords (host_id, label, username) VALUES (?, 'root', 'root')", {host});
    db.execute("INSERT INTO connection_history (host_id, host_label) VALUES (?, 'web')", {host});

    db.delete_synced("hosts", "hosts", "id = ?", {host});

    EXPECT_EQ(count("SELECT COUNT(*) FROM host_tags"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM port_forward_rules"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM host_user_passwords"), 0);
    // The history row outlives its host and only loses the reference. If the row had been deleted
    // too, there would be no value to take here.
    EXPECT_TRUE(db.fetchone("SELECT host_id FROM connection_history").value()[0].is_null());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 1);  // the host only, none for cascaded rows
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'hosts'"), 1);
}

TEST_F(DatabaseFixture, DeletingAGroupCascadesToSubGroupsAndFreesTheirHosts) {
    const auto top = db.execute("INSERT INTO groups_ (vault_id, name) VALUES (1, 'top')").last_row_id;
    const auto sub =
        db.execute("INSERT INTO groups_ (vault_id, parent_id, name) VALUES (1, ?, 'sub')", {top}).last_row_id;
    db.execute("INSERT INTO hosts (vault_id, label, group_id) VALUES (1, 'a', ?)", {top});
    // Host "b" is in the sub-group, which is not deleted directly. It loses its group only because
    // deleting "top" removes "sub" by cascade, and that in turn clears group_id.
    db.execute("INSERT INTO hosts (vault_id, label, group_id) VALUES (1, 'b', ?)", {sub});
    db.execute("DELETE FROM groups_ WHERE id = ?", {top});
    EXPECT_EQ(count("SELECT COUNT(*) FROM groups_"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM hosts WHERE group_id IS NULL"), 2);
}

TEST_F(DatabaseFixture, TombstoneIsWrittenOnlyWhenTheDeleteSucceeds) {
    db.execute("INSERT INTO ssh_keys (vault_id, label, key_type, sync_uuid) VALUES (1, 'k', 'rsa', 'key-uuid')");
    db.execute("INSERT INTO identities (vault_id, label, username, ssh_key_id) VALUES (1, 'i', 'root', 1)");

    // Identity 1 still uses key 1, so the foreign key stops the delete. The tombstone must not
    // stay behind either, or other copies would be told of a deletion that did not happen.
    EXPECT_THROW(db.delete_synced("ssh_keys", "ssh_keys", "id = ?", {1}), IntegrityError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ssh_keys"), 1);

    EXPECT_EQ(db.delete_synced("ssh_keys", "ssh_keys", "id = ?", {99}), 0);  // missing row: no error, no tombstone
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 0);

    db.execute("DELETE FROM identities");
    // With the identity gone the same call succeeds and returns the number of rows deleted.
    EXPECT_EQ(db.delete_synced("ssh_keys", "ssh_keys", "id = ?", {1}), 1);
    const auto tombstone = db.fetchone("SELECT entity_type, sync_uuid, deleted_at FROM sync_tombstones").value();
    EXPECT_EQ(tombstone[0].to_text(), "ssh_keys");
    EXPECT_EQ(tombstone[1].to_text(), "key-uuid");
    // The time is UTC text of fixed width, from year to second. Such texts sort in time order, and
    // the ">" on deleted_at further down depends on that.
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(tombstone[2].to_text()).hasMatch());

    // The row comes back through sync and is deleted again: one tombstone, newer time.
    db.execute("UPDATE sync_tombstones SET deleted_at = '2000-01-01T00:00:00Z'");
    // The same uuid as before, so the delete that follows meets a tombstone that already exists
    // and has to renew it, not add a second or fail.
    db.execute("INSERT INTO ssh_keys (vault_id, label, key_type, sync_uuid) VALUES (1, 'k', 'rsa', 'key-uuid')");
    db.delete_synced("ssh_keys", "ssh_keys", "sync_uuid = ?", {"key-uuid"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 1);
    // The old tombstone was set back to the year 2000 because two deletions within the same second
    // would carry equal times, and the renewal could not be seen.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE deleted_at > '2000-01-01T00:00:00Z'"), 1);
}

TEST_F(DatabaseFixture, RowsWithoutSyncUuidGetNoTombstone) {
    db.execute("INSERT INTO hosts (vault_id, label, sync_uuid) VALUES (1, 'a', '')");
    db.execute("INSERT INTO hosts (vault_id, label) VALUES (1, 'b')");
    // An empty uuid and a NULL one both count as no uuid. The result is the number of deleted
    // rows, 2, whether or not they left tombstones.
    EXPECT_EQ(db.delete_synced("hosts", "hosts", "1 = 1", {}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 0);
}

TEST(DatabaseErrors, AreTypedByTheirClass) {
    QTemporaryDir dir;
    Database db(dir.filePath("x.db"));
    db.initialize();
    // A try block and not EXPECT_THROW, because the code and the message of the error are looked
    // at as well.
    try {
        db.fetchall("SELECT * FROM no_such_table");
        FAIL();
    } catch (const OperationalError& error) {
        EXPECT_EQ(error.code(), SQLITE_ERROR);
        EXPECT_NE(std::string(error.what()).find("no such table"), std::string::npos);
    }

    // The constructor must not fail on a path whose directory does not exist; the error is
    // expected from initialize, which does not create the directory.
    Database missing_dir(dir.filePath("missing/dir/x.db"));
    EXPECT_THROW(missing_dir.initialize(), OperationalError);

    QFile garbage(dir.filePath("garbage.db"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // An SQLite file begins with a fixed header text. These bytes are all "x", so SQLite reports
    // SQLITE_NOTADB when it first reads the file.
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();
    Database not_a_database(garbage.fileName());
    try {
        not_a_database.initialize();
        FAIL();
    } catch (const OperationalError&) {
        // This handler stands before the one for DatabaseError, so that an OperationalError is not
        // accepted there by way of a base class.
        FAIL() << "a file that is not a database is not an operational error";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.code(), SQLITE_NOTADB);
    }
}

TEST_F(DatabaseFixture, ReadsFromAnotherThreadRunBesideBlocks) {
    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    std::atomic<bool> failed = false;
    // Nothing may escape the thread's function, since an uncaught exception there ends the whole
    // program. Failures are therefore noted in a flag and checked on the main thread.
    std::thread reader([&] {
        while (!stop) {
            try {
                db.fetchone("SELECT COUNT(*) FROM tags");
                ++reads;
            } catch (...) {
                failed = true;
            }
        }
    });
    for (int i = 0; i < 50; ++i) {
        // Each block makes two writes, so the reader has many chances to run between the first
        // write and the commit.
        db.connection([&](DatabaseConnection& connection) {
            connection.execute("INSERT INTO tags (name) VALUES (?)", {QString::number(i)});
            connection.execute("UPDATE tags SET color = ? WHERE name = ?", {"#000", QString::number(i)});
        });
    }
    while (reads < 10) std::this_thread::yield();
    // At least ten reads have succeeded by now, so the test cannot pass with a reader that never
    // got to run.
    stop = true;
    // The thread uses db and the local flags by reference, so it has to end before they are read
    // for the last time and destroyed.
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 50);
}
