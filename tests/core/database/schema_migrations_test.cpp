/*
 * Runs Database::initialize on files in an old layout, on current ones and on new ones, and checks
 * what it leaves. The old file is written first by run_script with plain SQLite; only then is a
 * Database made for it and initialized, and the order matters because a table created earlier by
 * Database would be in the script's way. The helpers names and dump read schema and rows back as
 * text. Covered are converted tag links, added columns and back-filled values, ids that are not
 * given again, a second run that changes nothing, and a failed conversion that keeps the old
 * tables.
 */
#include "core/database/database.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>

using namespace marivelt;

namespace {

// A file as an earlier version wrote it: no sync columns, tags linked to snippets by id,
// hosts without the newer flags, snippets without a colour.
const char* const OLD_LAYOUT = R"SQL(
CREATE TABLE vaults (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'Personal', description TEXT,
    is_default BOOLEAN DEFAULT 0, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
INSERT INTO vaults (id, name, is_default) VALUES (1, 'Personal', 1);
CREATE TABLE groups_ (id INTEGER PRIMARY KEY, vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
    parent_id INTEGER REFERENCES groups_(id) ON DELETE CASCADE, name TEXT NOT NULL, icon TEXT DEFAULT 'folder',
    color TEXT, default_identity_id INTEGER, default_jump_host_id INTEGER, sort_order INTEGER DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
INSERT INTO groups_ (id, vault_id, name, created_at) VALUES (1, 1, 'prod', '2023-01-02 03:04:05');
CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT NULL DEFAULT '#6c757d');
INSERT INTO tags (id, name) VALUES (2, 'web'), (3, 'db'), (4, 'dup'), (5, 'dup'), (6, 'spare');
CREATE TABLE hosts (id INTEGER PRIMARY KEY, vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
    group_id INTEGER REFERENCES groups_(id) ON DELETE SET NULL, label TEXT NOT NULL, address TEXT,
    protocol TEXT NOT NULL DEFAULT 'ssh', ssh_port INTEGER DEFAULT 22, ssh_identity_id INTEGER,
    ssh_host_chain_id INTEGER REFERENCES hosts(id), ssh_startup_snippet_id INTEGER, ssh_keep_alive INTEGER DEFAULT 60,
    ssh_agent_forwarding BOOLEAN DEFAULT 0, ssh_x11_forwarding BOOLEAN DEFAULT 0, ssh_compression BOOLEAN DEFAULT 0,
    rdp_port INTEGER DEFAULT 3389, rdp_username TEXT, rdp_domain TEXT, rdp_resolution TEXT DEFAULT '1920x1080',
    rdp_color_depth INTEGER DEFAULT 32, rdp_audio BOOLEAN DEFAULT 0, rdp_clipboard BOOLEAN DEFAULT 1,
    rdp_drive_mapping TEXT, vnc_port INTEGER DEFAULT 5900, vnc_quality TEXT DEFAULT 'auto',
    vnc_view_only BOOLEAN DEFAULT 0, telnet_port INTEGER DEFAULT 23, telnet_raw_mode BOOLEAN DEFAULT 0,
    serial_port_path TEXT, serial_baud_rate INTEGER DEFAULT 115200, serial_data_bits INTEGER DEFAULT 8,
    serial_stop_bits TEXT DEFAULT '1', serial_parity TEXT DEFAULT 'none', serial_flow_control TEXT DEFAULT 'none',
    terminal_theme TEXT, terminal_font TEXT, terminal_font_size INTEGER, notes TEXT, color_label TEXT,
    last_connected TIMESTAMP, connect_count INTEGER DEFAULT 0, sort_order INTEGER DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
INSERT INTO hosts (id, vault_id, label, address) VALUES (1, 1, 'web', '10.0.0.1'), (2, 1, 'db', '10.0.0.2');
CREATE TABLE host_tags (host_id INTEGER REFERENCES hosts(id) ON DELETE CASCADE,
    tag_id INTEGER REFERENCES tags(id) ON DELETE CASCADE, PRIMARY KEY (host_id, tag_id));
INSERT INTO host_tags VALUES (1, 2), (1, 4), (2, 5);
CREATE TABLE ssh_keys (id INTEGER PRIMARY KEY, vault_id INTEGER NOT NULL, label TEXT NOT NULL, key_type TEXT NOT NULL,
    encrypted_private_key BLOB, public_key TEXT, encrypted_passphrase BLOB, fingerprint TEXT, bits INTEGER,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE identities (id INTEGER PRIMARY KEY, vault_id INTEGER NOT NULL, label TEXT NOT NULL,
    username TEXT NOT NULL, auth_type TEXT NOT NULL DEFAULT 'password', encrypted_password BLOB,
    ssh_key_id INTEGER REFERENCES ssh_keys(id), created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
INSERT INTO identities (id, vault_id, label, username, created_at) VALUES (1, 1, 'me', 'root', '2022-05-05 05:05:05');
CREATE TABLE snippet_packages (id INTEGER PRIMARY KEY, vault_id INTEGER NOT NULL, name TEXT NOT NULL, icon TEXT,
    sort_order INTEGER DEFAULT 0);
CREATE TABLE snippets (id INTEGER PRIMARY KEY, vault_id INTEGER NOT NULL, package_id INTEGER, name TEXT NOT NULL,
    script TEXT NOT NULL, description TEXT, run_as_sudo BOOLEAN DEFAULT 0, sort_order INTEGER DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
INSERT INTO snippets (id, vault_id, name, script) VALUES (5, 1, 'deploy', 'make deploy');
CREATE TABLE snippet_tags (snippet_id INTEGER REFERENCES snippets(id) ON DELETE CASCADE,
    tag_id INTEGER REFERENCES tags(id) ON DELETE CASCADE, PRIMARY KEY (snippet_id, tag_id));
INSERT INTO snippet_tags VALUES (5, 2), (5, 3), (5, 4), (5, 5), (5, 99);
CREATE TABLE port_forward_rules (id INTEGER PRIMARY KEY, vault_id INTEGER NOT NULL, host_id INTEGER NOT NULL
    REFERENCES hosts(id) ON DELETE CASCADE, label TEXT, direction TEXT NOT NULL, bind_address TEXT DEFAULT '127.0.0.1',
    local_port INTEGER NOT NULL, remote_host TEXT, remote_port INTEGER, auto_start BOOLEAN DEFAULT 1,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE known_hosts (id INTEGER PRIMARY KEY, hostname TEXT NOT NULL, port INTEGER DEFAULT 22,
    key_type TEXT NOT NULL, host_key TEXT NOT NULL, fingerprint TEXT, first_seen TIMESTAMP, last_seen TIMESTAMP);
INSERT INTO known_hosts VALUES (1, 'web', 22, 'ssh-ed25519', '', 'SHA256:x', '2021-01-01 00:00:00', '2021-06-01 00:00:00');
CREATE TABLE connection_history (id INTEGER PRIMARY KEY, host_id INTEGER REFERENCES hosts(id) ON DELETE SET NULL,
    host_label TEXT, address TEXT, protocol TEXT, connected_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    disconnected_at TIMESTAMP, duration_seconds INTEGER, sync_uuid TEXT);
INSERT INTO connection_history (id, host_label, sync_uuid) VALUES (1, 'a', ''), (2, 'b', ''), (3, 'c', NULL);
)SQL";

// Uses SQLite directly, so nothing in Database touches the file before the test wants it to.
// SQLite does not enforce foreign keys by default, which is how OLD_LAYOUT can store the link (5,
// 99) to a tag that does not exist. The ASSERT ends only this function; the calling test goes on.
void run_script(const QString& path, const char* script) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &handle), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(handle, script, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    // sqlite3_exec allocates the message and leaves it to the caller to free. It has to stay until
    // the check above has printed it, and freeing a null pointer does nothing.
    sqlite3_free(error);
    sqlite3_close(handle);
}

// Holds only the path and no open Database, because the tests first write the file in the layout
// they need.
struct MigrationFixture : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("marivelt.db");

    // The tables are read in a fixed order and sorted by their first two columns, so equal
    // contents give equal text. Each table therefore needs at least two columns.
    QString dump(Database& db) {
        QString text;
        for (const auto& row : db.fetchall("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
            text += row[0].to_text() + "|" + row[1].to_text() + "|" + row[2].to_text() + "\n";
            if (row[0].to_text() != "table") continue;
            for (const auto& data :
                 db.fetchall("SELECT * FROM \"" + row[1].to_text().toStdString() + "\" ORDER BY 1, 2")) {
                for (const auto& value : data.values()) text += (value.is_null() ? "<null>" : value.to_text()) + ",";
                text += "\n";
            }
        }
        return text;
    }

    // Gives the first column of each row as text, in the order of the query. Ids are compared as
    // strings, and a query checked against a list of several entries needs its own ORDER BY.
    QStringList names(Database& db, const char* sql) {
        QStringList list;
        for (const auto& row : db.fetchall(sql)) list << row[0].to_text();
        return list;
    }
};

}  // namespace

TEST_F(MigrationFixture, OldLayoutIsUpgradedAndASecondRunChangesNothing) {
    run_script(path, OLD_LAYOUT);
    Database db(path);
    db.initialize();

    // Snippet tags by name: orphan tag 3 is gone, links to a missing tag dropped, equal names merged.
    EXPECT_EQ(names(db, "SELECT name FROM snippet_tags WHERE snippet_id = 5 ORDER BY name"),
              QStringList({"db", "dup", "web"}));
    // Tag 3 was used only by the snippet, whose link now holds the name "db" itself, so nothing
    // needs the tag. Tags 2, 4 and 5 are still linked to hosts, and both "dup" tags stay, since
    // names are merged only among the snippet's links. Tag 6 was never linked to anything and is
    // kept.
    EXPECT_EQ(names(db, "SELECT id FROM tags ORDER BY id"), QStringList({"2", "4", "5", "6"}));
    EXPECT_FALSE(names(db, "SELECT name FROM pragma_table_info('snippet_tags')").contains("tag_id"));
    // The setting belongs to the connection, so had the upgrade left it off, later deletes through
    // db would neither cascade nor be refused.
    EXPECT_EQ(db.fetchone("PRAGMA foreign_keys").value()[0].to_int(), 1);

    // New columns, their defaults on old rows, and the back-filled times.
    EXPECT_TRUE(names(db, "SELECT name FROM pragma_table_info('snippets')").contains("color_label"));
    // Host 1 was stored before these columns existed, so the values come from the upgrade:
    // multimon off, clipboard on.
    const auto host = db.fetchone("SELECT rdp_multimon, vnc_clipboard, sync_uuid FROM hosts WHERE id = 1").value();
    EXPECT_EQ(host[0].to_int(), 0);
    EXPECT_EQ(host[1].to_int(), 1);
    // A uuid as text has 32 hex digits and four hyphens, 36 characters in all.
    EXPECT_EQ(host[2].to_text().size(), 36);
    const auto tag = db.fetchone("SELECT created_at, updated_at FROM tags WHERE id = 2").value();
    EXPECT_FALSE(tag[0].is_null());
    // Old tags had neither time column, so both are filled in, and with the same value.
    EXPECT_EQ(tag[0], tag[1]);
    // Where the old row has a created_at, updated_at is taken from it and not from the time of the
    // upgrade, which would make every old row look newly changed.
    EXPECT_EQ(db.fetchone("SELECT updated_at FROM groups_").value()[0].to_text(), "2023-01-02 03:04:05");
    EXPECT_EQ(db.fetchone("SELECT updated_at FROM identities").value()[0].to_text(), "2022-05-05 05:05:05");
    // A known host has no created_at. Its updated_at comes from last_seen, in June, and not from
    // first_seen, in January.
    EXPECT_EQ(db.fetchone("SELECT updated_at FROM known_hosts").value()[0].to_text(), "2021-06-01 00:00:00");

    // Every synchronised row has a distinct sync_uuid, also those stored as empty text.
    std::set<QString> uuids;
    for (const char* table :
         {"groups_", "tags", "hosts", "host_tags", "identities", "snippets", "known_hosts", "connection_history"}) {
        for (const auto& row : db.fetchall(std::string("SELECT sync_uuid FROM ") + table)) {
            EXPECT_EQ(row[0].to_text().size(), 36) << table;
            uuids.insert(row[0].to_text());
        }
    }
    // Rows per table in the order of the list above, 16 together; tags count 4 because tag 3 is
    // gone. The set keeps equal values once, so a uuid used twice, in one table or across two,
    // would make it smaller. The three history rows started with two empty texts and a NULL.
    EXPECT_EQ(uuids.size(), 1u + 4 + 2 + 3 + 1 + 1 + 1 + 3);
    // The same 20 indexes that a new file gets, so an upgraded file lacks none.
    EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'")
                  .value()[0]
                  .to_int(),
              20);

    // The dump holds the generated uuids and times, so a second run that made any of them anew
    // would be noticed.
    const QString once = dump(db);
    db.initialize();
    EXPECT_EQ(dump(db), once);
}

// A deleted host's id is never given to a later host: tabs, splits and history still hold it. An
// older file keeps its hosts, their ids, columns and references through the rebuild.
TEST_F(MigrationFixture, ADeletedHostsIdIsNeverTakenByALaterHostAlsoInAnOlderFile) {
    struct Case {
        const char* name;
        bool older_file;
    };
    // Both kinds of file go through the same checks, each in its own folder, because a new table
    // and a rebuilt one get their layout by different ways.
    for (const Case& c : {Case{"a new file", false}, Case{"an older file", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString file = folder.filePath("marivelt.db");
        if (c.older_file) run_script(file, OLD_LAYOUT);
        Database db(file);
        db.initialize();
        // A new file is given the two hosts that OLD_LAYOUT already holds, with the same ids, so
        // the checks below fit both.
        if (!c.older_file) {
            db.execute("INSERT INTO hosts (id, vault_id, label, address) VALUES (1, 1, 'web', '10.0.0.1')");
            db.execute("INSERT INTO hosts (id, vault_id, label, address) VALUES (2, 1, 'db', '10.0.0.2')");
        }
        EXPECT_EQ(names(db, "SELECT id || ':' || label || ':' || address FROM hosts ORDER BY id"),
                  QStringList({"1:web:10.0.0.1", "2:db:10.0.0.2"}));
        if (c.older_file) {
            // The links (1, 2), (1, 4) and (2, 5) give hosts 1, 1 and 2. Dropping the old hosts
            // table with foreign keys enforced would have cascaded and emptied this table.
            EXPECT_EQ(names(db, "SELECT host_id FROM host_tags ORDER BY host_id"), QStringList({"1", "1", "2"}));
            EXPECT_TRUE(names(db, "SELECT name FROM pragma_table_info('hosts')").contains("vnc_clipboard"));
            EXPECT_EQ(db.fetchone("PRAGMA foreign_keys").value()[0].to_int(), 1);
            EXPECT_TRUE(db.fetchall("PRAGMA foreign_key_check").empty());
        }
        // Host 2 has the highest id, and that is the case that matters: a plain INTEGER PRIMARY
        // KEY takes the largest id present plus one, which would be 2 again.
        db.execute("DELETE FROM hosts WHERE id = 2");
        const std::int64_t later = db.execute("INSERT INTO hosts (vault_id, label) VALUES (1, 'later')").last_row_id;
        // The table remembers the highest id it ever gave, as AUTOINCREMENT does, so the next one
        // is 3 although only host 1 is left.
        EXPECT_EQ(later, 3);
        // The host table's indexes are there again after the rebuild.
        EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_hosts_%'")
                      .value()[0]
                      .to_int(),
                  5);
    }
}

// A running tunnel holds its rule's id: a rule made after the newest one was deleted must not take it.
// An older file keeps its rules, their ids and columns through the rebuild, and its trusted keys
// with it, now one of each kind per address.
TEST_F(MigrationFixture, RuleIdsAreNeverGivenAgainAndTrustKindsStandApartAlsoInAnOlderFile) {
    // Run after OLD_LAYOUT, whose hosts 1 and 2 the rules refer to. The unique index on hostname
    // and port allows one key per address; unless the upgrade removes it, the certificate inserted
    // further down would be refused.
    const char* const older_rows = R"SQL(
INSERT INTO port_forward_rules (id, vault_id, host_id, label, direction, local_port, remote_host, remote_port)
    VALUES (1, 1, 1, 'pg', 'local', 15432, 'db', 5432), (2, 1, 2, 'web', 'local', 18080, 'web', 80);
CREATE UNIQUE INDEX idx_known_hosts_host_port ON known_hosts(hostname, port);
)SQL";
    for (const bool older_file : {false, true}) {
        SCOPED_TRACE(older_file ? "an older file" : "a new file");
        QTemporaryDir folder;
        const QString file = folder.filePath("marivelt.db");
        if (older_file) {
            // The second script needs the tables of the first, so the order is fixed.
            run_script(file, OLD_LAYOUT);
            run_script(file, older_rows);
        }
        Database db(file);
        db.initialize();
        // The same hosts, rules and known key that the two scripts put into the older file, so one
        // set of checks serves both.
        if (!older_file) {
            db.execute("INSERT INTO hosts (id, vault_id, label) VALUES (1, 1, 'web'), (2, 1, 'db')");
            db.execute(
                "INSERT INTO port_forward_rules (id, vault_id, host_id, label, direction, local_port, remote_host, "
                "remote_port) VALUES (1, 1, 1, 'pg', 'local', 15432, 'db', 5432), "
                "(2, 1, 2, 'web', 'local', 18080, 'web', 80)");
            db.execute(
                "INSERT INTO known_hosts (hostname, port, key_type, host_key, fingerprint) "
                "VALUES ('web', 22, 'ssh-ed25519', '', 'SHA256:x')");
        }
        EXPECT_EQ(names(db,
                        "SELECT id || ':' || host_id || ':' || label || ':' || local_port FROM port_forward_rules "
                        "ORDER BY id"),
                  QStringList({"1:1:pg:15432", "2:2:web:18080"}));
        if (older_file) {
            // The old rules had no sync_uuid column, so each of the two must have been given a
            // uuid during the upgrade.
            EXPECT_EQ(names(db, "SELECT sync_uuid FROM port_forward_rules WHERE length(sync_uuid) = 36").size(), 2);
            const QString once = dump(db);
            db.initialize();
            EXPECT_EQ(dump(db), once) << "a second start changes nothing";
        }
        // The old layout has no such column, so for the older file this shows that the rebuilt
        // table has the current columns and not only the copied ones.
        EXPECT_TRUE(
            names(db, "SELECT name FROM pragma_table_info('port_forward_rules')").contains("exposure_confirmed"));
        EXPECT_TRUE(db.fetchall("PRAGMA foreign_key_check").empty());
        // Rule 2 is the newest, so without a memory of used ids the next rule would get 2 again.
        // The expected 3 shows that it does not.
        db.execute("DELETE FROM port_forward_rules WHERE id = 2");
        const std::int64_t later =
            db.execute(
                  "INSERT INTO port_forward_rules (vault_id, host_id, direction, local_port) VALUES (1, 1, "
                  "'local', 18081)")
                .last_row_id;
        EXPECT_EQ(later, 3);
        // A rebuilt table loses its indexes with the old one, so this checks that the index was
        // made again, and under the same name.
        EXPECT_EQ(names(db,
                        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'port_forward_rules' "
                        "AND name LIKE 'idx_%'"),
                  QStringList({"idx_port_forward_rules_sync_uuid"}));

        // The stored key is kept; a certificate at its address joins it, a second SSH key does not.
        EXPECT_EQ(names(db,
                        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'known_hosts' AND "
                        "name LIKE 'idx_%' ORDER BY name"),
                  QStringList({"idx_known_hosts_host_port_kind", "idx_known_hosts_sync_uuid"}));
        // The key stored in the older file is still there after its unique index was exchanged.
        EXPECT_EQ(names(db, "SELECT hostname || ':' || port || ':' || fingerprint FROM known_hosts"),
                  QStringList({"web:22:SHA256:x"}));
        // Address web:22 already holds an SSH key. The certificate is of another kind, so it may
        // stand beside it.
        db.execute(
            "INSERT INTO known_hosts (hostname, port, key_type, host_key, fingerprint) "
            "VALUES ('web', 22, 'rdp-certificate', '', 'AA:BB')");
        // ssh-rsa differs from the stored ssh-ed25519 as key_type, yet both are SSH keys and so of
        // one kind. The index goes by kind, and a second one at the same address is refused.
        EXPECT_THROW(db.execute("INSERT INTO known_hosts (hostname, port, key_type, host_key, fingerprint) "
                                "VALUES ('web', 22, 'ssh-rsa', '', 'SHA256:y')"),
                     DatabaseError);
    }
}

TEST_F(MigrationFixture, CurrentLayoutIsLeftAsItIs) {
    {
        // The inner scope ends this Database before the next one opens the file, as between two
        // runs of the program.
        Database db(path);
        db.initialize();
        // "u1" is not a full uuid, but it is not empty either, so initialize has to leave it as it
        // is.
        db.execute("INSERT INTO tags (name, sync_uuid) VALUES ('web', 'u1')");
    }
    Database db(path);
    // Taken before initialize runs on this instance; the query opens the file on demand and shows
    // it as the first run left it.
    const QString before = dump(db);
    db.initialize();
    EXPECT_EQ(dump(db), before);
}

TEST_F(MigrationFixture, FailedTagConversionKeepsTheOldLayout) {
    run_script(path, OLD_LAYOUT);
    // The conversion builds its new table under this name, so creating it fails partway through
    // the upgrade.
    run_script(path, "CREATE TABLE snippet_tags_new (x INTEGER)");  // in the way of the conversion
    Database db(path);
    EXPECT_THROW(db.initialize(), DatabaseError);
    // The link table still has its old column, so it was not left half converted.
    EXPECT_TRUE(names(db, "SELECT name FROM pragma_table_info('snippet_tags')").contains("tag_id"));
    // All five links are there, also the one to the missing tag 99, and below all five tags, also
    // tag 3, which a finished conversion would have removed.
    EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM snippet_tags").value()[0].to_int(), 5);
    EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM tags").value()[0].to_int(), 5);
    // Enforcement has to be on again after a failure too, since the same Database can still be
    // used, as the queries above show.
    EXPECT_EQ(db.fetchone("PRAGMA foreign_keys").value()[0].to_int(), 1);
}
