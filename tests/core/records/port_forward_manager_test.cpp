/*
 * Checks how port forwarding rules are stored, read, updated and deleted in a database that holds
 * one host for them to belong to. Rules mostly go in through the manager; SQL inserts supply rows
 * with NULL or empty texts that the rule helper does not produce. The tests also pin which
 * deletions leave a sync tombstone and which do not.
 */
#include "core/records/port_forward_manager.h"

#include "core/database_fixture.h"

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

struct PortForwardTest : marivelt::testing::DatabaseFixture {
    PortForwardManager rules{db};
    std::int64_t host = 0;

    // The base set-up runs first because the insert needs the database it prepares. The new host's
    // id is kept, since a rule without an existing host is refused.
    void SetUp() override {
        DatabaseFixture::SetUp();
        host = db.execute("INSERT INTO hosts (vault_id, label) VALUES (1, 'web')").last_row_id;
    }

    // Builds an unsaved rule that is valid unless the direction passed in is not, so a refusal can
    // be put down to that one field.
    PortForwardRule rule(const QString& label, const QString& direction = "local") {
        PortForwardRule record;
        record.host_id = host;
        record.label = label;
        record.direction = direction;
        record.local_port = 8080;
        record.remote_host = "db";
        record.remote_port = 5432;
        return record;
    }
};

}  // namespace

TEST_F(PortForwardTest, CreateReadAndConstraints) {
    EXPECT_THROW(rules.create_rule(PortForwardRule{}), IntegrityError);  // host id 0
    EXPECT_THROW(rules.create_rule(rule("x", "sideways")), IntegrityError);
    // Neither refused create may leave a row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM port_forward_rules"), 0);

    const auto id = rules.create_rule(rule("pg", "dynamic"));
    const PortForwardRule stored = rules.get_rule(id).value();
    EXPECT_EQ(stored.direction, "dynamic");
    // The helper sets neither the bind address nor auto_start, so these two are defaults.
    EXPECT_EQ(stored.bind_address, "127.0.0.1");
    EXPECT_EQ(stored.remote_port, 5432);
    EXPECT_TRUE(stored.auto_start);
    // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(stored.sync_uuid.value_or("").size(), 36);
    EXPECT_TRUE(stored.created_at && stored.updated_at);
    EXPECT_FALSE(rules.get_rule(id + 1));

    // An identity given by the caller is kept on create, so reusing the stored one collides
    // instead of being swapped for a new one.
    auto same_identity = rule("again");
    same_identity.sync_uuid = stored.sync_uuid;
    EXPECT_THROW(rules.create_rule(same_identity), IntegrityError);
}

TEST_F(PortForwardTest, NullTextsReadAsDefaultsAndSortFirst) {
    rules.create_rule(rule("b"));
    db.execute(
        "INSERT INTO port_forward_rules (vault_id, host_id, label, direction, bind_address, local_port, "
        "remote_host) VALUES (1, ?, NULL, 'remote', NULL, 22, NULL)",
        {host});
    db.execute(
        "INSERT INTO port_forward_rules (vault_id, host_id, label, direction, bind_address, local_port) "
        "VALUES (1, ?, 'a', 'local', '', 23)",
        {host});
    // Labels are NULL, "a" and "b", listed in that order although "b" went in first. The NULL
    // label reads as empty text, and a bind address that is NULL or empty reads as 127.0.0.1.
    const auto list = rules.list_rules();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].label, "");
    EXPECT_EQ(list[0].remote_host, "");
    EXPECT_EQ(list[0].bind_address, "127.0.0.1");
    EXPECT_EQ(list[1].label, "a");
    EXPECT_EQ(list[1].bind_address, "127.0.0.1");
    EXPECT_EQ(list[2].label, "b");
    EXPECT_EQ(rules.list_rules(host).size(), 3u);
    EXPECT_TRUE(rules.list_rules(host + 1).empty());
}

TEST_F(PortForwardTest, UpdateKeepsVaultAndIdentity) {
    const auto id = rules.create_rule(rule("pg"));
    age("port_forward_rules");
    PortForwardRule changed = rules.get_rule(id).value();
    // Kept aside because the record's own copy is overwritten two lines down.
    const auto sync_uuid = changed.sync_uuid;
    changed.vault_id = 7;
    changed.sync_uuid = "other";
    changed.local_port = 15432;
    changed.auto_start = false;
    changed.remote_port.reset();
    rules.update_rule(changed);
    const PortForwardRule stored = rules.get_rule(id).value();
    EXPECT_EQ(stored.vault_id, 1);
    EXPECT_EQ(stored.sync_uuid, sync_uuid);
    EXPECT_EQ(stored.local_port, 15432);
    EXPECT_FALSE(stored.auto_start);
    EXPECT_FALSE(stored.remote_port);
    EXPECT_NE(stored.updated_at, "2000-01-01 00:00:00");
    // Updating an id that has no row is a silent no-op, not an error.
    changed.id = id + 10;
    EXPECT_NO_THROW(rules.update_rule(changed));
}

TEST_F(PortForwardTest, DeleteTombstonesButHostCascadeDoesNot) {
    const auto first = rules.create_rule(rule("a"));
    rules.create_rule(rule("b"));
    rules.delete_rule(first);
    // The second delete finds no row and must not add a second tombstone.
    rules.delete_rule(first);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'port_forward_rules'"), 1);
    // Rule "b" disappears with its host through the database's cascade, not through delete_rule,
    // so the total stays at the one tombstone written for "a".
    db.execute("DELETE FROM hosts");
    EXPECT_TRUE(rules.list_rules().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 1);
}
