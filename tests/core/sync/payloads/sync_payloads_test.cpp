/*
 * Runs the three real payloads between two devices that share one cloud folder, and checks what
 * the databases and files hold afterwards. Most tests fill device A, sync the devices in a chosen
 * order, and compare rows by sync_uuid, since row ids differ between devices. Some damage a cloud
 * file between two runs, and some skip the cloud and apply a hand-made payload to B. The order of
 * the sync calls matters: a device sees what the other uploaded before its own run, and some
 * references need a second run.
 */
#include "core/database/database_connection.h"
#include "core/records/host_manager.h"
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/payload_store.h"
#include "core/sync/payloads/records_payload.h"
#include "core/sync/payloads/sync_time.h"
#include "core/sync/state/sync_state.h"
#include "support/sync_harness.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

using Outcome = SyncEngine::ForcePushOutcome;

// Three times a day apart, T0 < T1 < T2. Rows start at T0, and a later time marks the edit that
// should win.
const QString T0 = QStringLiteral("2025-01-01 10:00:00");
const QString T1 = QStringLiteral("2025-01-02 10:00:00");
const QString T2 = QStringLiteral("2025-01-03 10:00:00");

// The two devices and the helpers the tests share. The harness has to stay the first member:
// members are initialised in the order of declaration, and a and b are references to what it
// holds.
struct SyncPayloadsTest : ::testing::Test {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;

    void SetUp() override {
        a.credentials->set_master_password("correct horse");
        // B sets no password of its own. It unlocks when its engine reports that the vault key
        // changed, so it can read A's secrets from then on.
        QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed,
                         [this] { b.credentials->unlock("correct horse"); });
        for (SyncDevice* device : {&a, &b}) {
            device->engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
            // The inserts of the tests name vault 1 literally, so it has to exist on both devices;
            // IGNORE leaves one that is already there.
            device->database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        }
    }

    static void run(SyncDevice& device, const std::string& sql, const DatabaseParams& params = {}) {
        device.database->execute(sql, params);
    }
    // Gives the first column of the first row. Without a row it gives DatabaseValue(), which also
    // stands for NULL, so tests that must tell a missing row from an empty column count rows
    // instead.
    static DatabaseValue one(SyncDevice& device, const std::string& sql, const DatabaseParams& params = {}) {
        const auto row = device.database->fetchone(sql, params);
        return row ? (*row)[0] : DatabaseValue();
    }
    // The table name is joined into the SQL because a name cannot be bound as a parameter; callers
    // pass literals.
    static std::int64_t id_of(SyncDevice& device, const char* table, const QString& uuid) {
        return one(device, std::string("SELECT id FROM ") + table + " WHERE sync_uuid = ?", {uuid}).to_int();
    }

    // What a device synchronises, without the fields that only name its own row ids.
    static PayloadJson synced_rows(SyncDevice& device) {
        PayloadJson all = PayloadJson::object();
        for (const SyncPayloadSpec& spec : device.engine->payloads()) {
            PayloadJson payload =
                payload_rules::sanitize(spec, device.database->connection([&](DatabaseConnection& connection) {
                    return payload_store::export_payload(connection, spec);
                }));
            for (const SyncEntity& entity : spec.entities) {
                for (PayloadJson& record : payload[entity.entity_type.toStdString()]) {
                    // These fields hold a device's own row ids; left in, they would make two
                    // devices with the same data look different.
                    for (const QString& field : entity.comparison_ignored) record.erase(field.toStdString());
                }
            }
            // Records of deletions are left out, so two devices compare equal when their living
            // rows do.
            payload.erase("tombstones");
            all[spec.name.toStdString()] = std::move(payload);
        }
        return all;
    }

    // The name and bytes of each file in the cloud folder. Equal snapshots mean no content
    // changed; a file written again with the same bytes does not show.
    std::map<QString, QByteArray> cloud_snapshot() {
        std::map<QString, QByteArray> files;
        for (const QString& name : QDir(harness.cloud.filePath("Marivelt")).entryList(QDir::Files))
            files[name] = harness.cloud_bytes(name);
        return files;
    }

    static void expect_completed(SyncDevice& device, const char* which) {
        EXPECT_TRUE(device.events.contains("completed")) << which << ": " << device.events.join("; ").toStdString();
    }

    // Clears the events first, so a test sees just those of the forced push, then runs the
    // coroutine to its end.
    static Outcome force_push(SyncDevice& device) {
        device.events.clear();
        Outcome outcome;
        // The closure is kept in a local variable because a coroutine lambda reads its captures
        // from the closure object, also after a suspension. Called on a temporary that is gone by
        // then, it would read freed memory.
        auto push = [&device, &outcome]() -> QCoro::Task<> {
            SyncEngine& engine = *device.engine;
            outcome = co_await engine.force_push();
        };
        // finish gives the failure as text, and an empty text means that the push ended without
        // one.
        const QString failure = finish(push());
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        return outcome;
    }
};

// A's vault: identities, snippets, groups, hosts with every kind of reference, rules,
// passwords, trusted keys and history. B holds rows first, so their ids differ.
void fill_a(SyncPayloadsTest& t, SyncDevice& a) {
    // Encrypted with A's vault key. The same bytes serve as the private key and as the user
    // password, so B has to take over A's key to read them.
    const QByteArray secret = a.credentials->encrypt_password("s3cret");
    // The passphrase is an empty blob and the identity's password below is a single zero byte.
    // Both must arrive as they are, neither turned into NULL.
    t.run(a,
          "INSERT INTO ssh_keys (sync_uuid, vault_id, label, key_type, encrypted_private_key, encrypted_passphrase, "
          "bits, updated_at) VALUES ('k-1', 1, 'laptop', 'ed25519', ?, ?, 256, ?)",
          {secret, QByteArray(), T0});
    t.run(
        a,
        "INSERT INTO identities (sync_uuid, vault_id, label, username, auth_type, encrypted_password, ssh_key_id, "
        "updated_at) VALUES ('i-1', 1, 'admin', 'root', 'key', ?, (SELECT id FROM ssh_keys WHERE sync_uuid='k-1'), ?)",
        {QByteArray(1, '\0'), T0});
    t.run(a, "INSERT INTO snippet_packages (sync_uuid, vault_id, name, updated_at) VALUES ('p-1', 1, 'ops', ?)", {T0});
    t.run(a,
          "INSERT INTO snippets (sync_uuid, vault_id, name, script, run_as_sudo, package_id, updated_at) VALUES "
          "('s-1', 1, 'uptime', 'uptime', 1, (SELECT id FROM snippet_packages WHERE sync_uuid='p-1'), ?)",
          {T0});
    // The inner SELECT has no condition: it works because this vault holds a single snippet.
    for (const char* tag : {"x", "y"})
        t.run(a, "INSERT INTO snippet_tags (snippet_id, name) VALUES ((SELECT id FROM snippets), ?)", {tag});
    // The parent comes later in the sorted list than its child.
    t.run(a,
          "INSERT INTO groups_ (sync_uuid, vault_id, name, color, default_identity_id, updated_at) VALUES "
          "('g-9', 1, 'parent', '#fff', (SELECT id FROM identities), ?)",
          {T0});
    t.run(a,
          "INSERT INTO groups_ (sync_uuid, vault_id, parent_id, name, updated_at) VALUES "
          "('g-1', 1, (SELECT id FROM groups_ WHERE sync_uuid='g-9'), 'child', ?)",
          {T0});
    t.run(a, "INSERT INTO hosts (sync_uuid, vault_id, label, address, updated_at) VALUES ('h-9', 1, 'bastion', 'b', ?)",
          {T0});
    // h-1 sorts before h-9, the host it goes through, so the reference points at a record further
    // down the list. Both flags are set to 1, but just ssh_compression travels.
    t.run(a,
          "INSERT INTO hosts (sync_uuid, vault_id, group_id, label, address, ssh_identity_id, ssh_host_chain_id, "
          "ssh_startup_snippet_id, rdp_fullscreen, ssh_compression, updated_at) VALUES ('h-1', 1, "
          "(SELECT id FROM groups_ WHERE sync_uuid='g-1'), 'web', 'w', (SELECT id FROM identities), "
          "(SELECT id FROM hosts WHERE sync_uuid='h-9'), (SELECT id FROM snippets), 1, 1, ?)",
          {T0});
    // Leaves bind_address and auto_start out, so that the defaults can be checked on the other
    // device.
    t.run(a,
          "INSERT INTO port_forward_rules (sync_uuid, vault_id, host_id, direction, local_port, remote_port, "
          "updated_at) VALUES ('r-1', 1, (SELECT id FROM hosts WHERE sync_uuid='h-1'), 'local', 8080, 80, ?)",
          {T0});
    t.run(a,
          "INSERT INTO host_user_passwords (sync_uuid, host_id, label, username, encrypted_password, updated_at) "
          "VALUES ('u-1', (SELECT id FROM hosts WHERE sync_uuid='h-1'), 'db', 'pg', ?, ?)",
          {secret, T0});
    t.run(a,
          "INSERT INTO known_hosts (sync_uuid, hostname, port, key_type, host_key, updated_at) VALUES "
          "('kh-1', 'w', 22, 'ssh-ed25519', 'AAAA', ?)",
          {T0});
    // Connection times are counted back from now, so the rows keep their age however late the test
    // runs: one day for c-1, 366 days for c-old, which is too old to travel.
    t.run(a,
          "INSERT INTO connection_history (sync_uuid, host_id, host_label, address, protocol, connected_at, "
          "updated_at) VALUES ('c-1', (SELECT id FROM hosts WHERE sync_uuid='h-1'), 'web', 'w', 'ssh', "
          "datetime('now', '-1 day'), ?)",
          {T0});
    t.run(a,
          "INSERT INTO connection_history (sync_uuid, host_label, connected_at, updated_at) VALUES "
          "('c-old', 'gone', datetime('now', '-366 days'), ?)",
          {T0});
}

// Follows one full vault from A to B. B's own rows take the low ids first, so a reference copied
// as a plain number would point at the wrong row.
TEST_F(SyncPayloadsTest, ReferencesFindTheirRowsUnderOtherIdsAndSecretsStillDecrypt) {
    run(b, "INSERT INTO identities (sync_uuid, vault_id, label, username) VALUES ('i-0', 1, 'first', 'me')");
    run(b, "INSERT INTO snippets (sync_uuid, vault_id, name, script) VALUES ('s-0', 1, 'first', 'true')");
    run(b, "INSERT INTO hosts (sync_uuid, vault_id, label) VALUES ('h-0', 1, 'first')");
    run(b, "INSERT INTO groups_ (sync_uuid, vault_id, name) VALUES ('g-0', 1, 'first')");
    fill_a(*this, a);
    a.sync();
    expect_completed(a, "a");
    b.sync();
    expect_completed(b, "b");

    const std::int64_t host = id_of(b, "hosts", "h-1");
    EXPECT_EQ(one(b, "SELECT ssh_identity_id FROM hosts WHERE id = ?", {host}).to_int(), id_of(b, "identities", "i-1"));
    // Guards the test itself: with equal ids on both devices the checks around it would pass even
    // if references were not translated.
    EXPECT_NE(id_of(b, "identities", "i-1"), id_of(a, "identities", "i-1"));
    // The chain host stands after h-1 in the list, so this also shows that a reference to a later
    // record is filled in within the same run.
    EXPECT_EQ(one(b, "SELECT ssh_host_chain_id FROM hosts WHERE id = ?", {host}).to_int(), id_of(b, "hosts", "h-9"));
    EXPECT_EQ(one(b, "SELECT ssh_startup_snippet_id FROM hosts WHERE id = ?", {host}).to_int(),
              id_of(b, "snippets", "s-1"));
    EXPECT_EQ(one(b, "SELECT group_id FROM hosts WHERE id = ?", {host}).to_int(), id_of(b, "groups_", "g-1"));
    EXPECT_EQ(one(b, "SELECT parent_id FROM groups_ WHERE sync_uuid = 'g-1'").to_int(), id_of(b, "groups_", "g-9"));
    EXPECT_EQ(one(b, "SELECT default_identity_id FROM groups_ WHERE sync_uuid = 'g-9'").to_int(),
              id_of(b, "identities", "i-1"));
    EXPECT_EQ(one(b, "SELECT ssh_key_id FROM identities WHERE sync_uuid = 'i-1'").to_int(),
              id_of(b, "ssh_keys", "k-1"));
    EXPECT_EQ(one(b, "SELECT package_id FROM snippets WHERE sync_uuid = 's-1'").to_int(),
              id_of(b, "snippet_packages", "p-1"));
    EXPECT_EQ(one(b, "SELECT host_id FROM port_forward_rules WHERE sync_uuid = 'r-1'").to_int(), host);
    EXPECT_EQ(one(b, "SELECT host_id FROM connection_history WHERE sync_uuid = 'c-1'").to_int(), host);
    // The user password's host arrives in the same run, after it: it follows next run.
    EXPECT_TRUE(one(b, "SELECT COUNT(*) FROM host_user_passwords").to_int() == 0);
    // By now the host exists on B, so the password left out of the first run finds it.
    b.sync();
    EXPECT_EQ(one(b, "SELECT host_id FROM host_user_passwords WHERE sync_uuid = 'u-1'").to_int(), host);

    // Flags travel, untravelled columns take their defaults; blobs keep null, empty and 0x00.
    EXPECT_EQ(one(b, "SELECT ssh_compression FROM hosts WHERE id = ?", {host}).to_int(), 1);
    EXPECT_EQ(one(b, "SELECT rdp_fullscreen FROM hosts WHERE id = ?", {host}).to_int(), 0);
    // The type is checked as well as the length, so that an empty blob is told apart from NULL.
    EXPECT_TRUE(one(b, "SELECT encrypted_passphrase FROM ssh_keys").is_bytes());
    EXPECT_EQ(one(b, "SELECT length(encrypted_passphrase) FROM ssh_keys").to_int(), 0);
    EXPECT_EQ(one(b, "SELECT encrypted_password FROM identities WHERE sync_uuid = 'i-1'").to_bytes(),
              QByteArray(1, '\0'));
    EXPECT_TRUE(one(b, "SELECT encrypted_password FROM identities WHERE sync_uuid = 'i-0'").is_null());
    // Succeeds only if B took over A's key file and unlocked it through the handler in SetUp.
    EXPECT_EQ(b.credentials->decrypt_password(one(b, "SELECT encrypted_private_key FROM ssh_keys").to_bytes()),
              "s3cret");
    EXPECT_EQ(one(b, "SELECT group_concat(name) FROM snippet_tags").to_text(), "x,y");
    // A rule without bind_address and auto_start takes the defaults.
    EXPECT_EQ(one(b, "SELECT bind_address FROM port_forward_rules").to_text(), "127.0.0.1");
    EXPECT_EQ(one(b, "SELECT auto_start FROM port_forward_rules").to_int(), 1);
    // A year-old history row stays home.
    EXPECT_EQ(one(b, "SELECT COUNT(*) FROM connection_history WHERE sync_uuid = 'c-old'").to_int(), 0);

    // Copies that differ only in the devices' row ids stop moving.
    a.sync();
    b.sync();
    const auto settled = cloud_snapshot();
    a.sync();
    EXPECT_EQ(cloud_snapshot(), settled);
    b.sync();
    EXPECT_EQ(cloud_snapshot(), settled);
    EXPECT_FALSE(a.stats->any());
    EXPECT_FALSE(b.stats->any());

    // A rewrite keeps what does not travel.
    run(b, "UPDATE hosts SET rdp_fullscreen = 1 WHERE id = ?", {host});
    run(a, "UPDATE hosts SET label = 'web2', updated_at = ? WHERE sync_uuid = 'h-1'", {T1});
    a.sync();
    b.sync();
    // One text proves both halves: "web2" is the label from A, and the trailing 1 is B's own flag,
    // which the rewrite left alone.
    EXPECT_EQ(one(b, "SELECT label || rdp_fullscreen FROM hosts WHERE id = ?", {host}).to_text(), "web21");
}

// Puts many conflicts into one exchange: edits of the same and of different records, a tag made
// twice, groups moved into a circle, and deletions that hit rows the other device still uses. What
// counts is that both end with the same rows and then fall silent.
TEST_F(SyncPayloadsTest, EditsDeletionsAndClashesOnBothDevicesConvergeAndThenStopMoving) {
    fill_a(*this, a);
    a.sync();
    // B runs twice because the user password needs its host to be there first. The ASSERT makes
    // sure that both start from the same rows.
    b.sync();
    b.sync();
    ASSERT_EQ(synced_rows(a), synced_rows(b));

    HostManager a_hosts(*a.database);
    HostManager b_hosts(*b.database);
    // Both edit one host in the same second; each edits something of its own.
    run(a, "UPDATE hosts SET notes = 'from a', updated_at = ? WHERE sync_uuid = 'h-1'", {T1});
    run(b, "UPDATE hosts SET notes = 'from b', updated_at = ? WHERE sync_uuid = 'h-1'", {T1});
    run(a, "UPDATE snippets SET script = 'uptime -p', updated_at = ? WHERE sync_uuid = 's-1'", {T1});
    run(b, "UPDATE ssh_keys SET label = 'desktop', updated_at = ? WHERE sync_uuid = 'k-1'", {T1});
    // Both made "prod" and tagged the same host with it.
    run(a, "INSERT INTO tags (sync_uuid, name, color, updated_at) VALUES ('t-2', 'prod', '#f00', ?)", {T1});
    run(b, "INSERT INTO tags (sync_uuid, name, color, updated_at) VALUES ('t-1', 'prod', '#0f0', ?)", {T1});
    for (auto [device, link, tag] : {std::tuple{&a, "l-a", "t-2"}, std::tuple{&b, "l-b", "t-1"}}) {
        run(*device,
            "INSERT INTO host_tags (sync_uuid, host_id, tag_id, updated_at) VALUES (?, "
            "(SELECT id FROM hosts WHERE sync_uuid='h-9'), (SELECT id FROM tags WHERE sync_uuid=?), ?)",
            {link, tag, T1});
    }
    // Groups moved under each other on the two devices.
    run(a, "INSERT INTO groups_ (sync_uuid, vault_id, name, updated_at) VALUES ('g-5', 1, 'five', ?)", {T1});
    // Carries g-5 to B, which needs the row before it can move g-9 under it.
    a.sync();
    b.sync();
    // A puts g-5 under g-9 and B puts g-9 under g-5. Neither device holds a circle by itself; it
    // would arise when the two moves meet.
    run(a,
        "UPDATE groups_ SET parent_id = (SELECT id FROM groups_ WHERE sync_uuid='g-9'), updated_at = ? "
        "WHERE sync_uuid = 'g-5'",
        {T2});
    run(b,
        "UPDATE groups_ SET parent_id = (SELECT id FROM groups_ WHERE sync_uuid='g-5'), updated_at = ? "
        "WHERE sync_uuid = 'g-9'",
        {T2});
    // A deletes the host with rules, links and passwords, then its chain host, which a
    // new host of B goes through; B deletes a group with its subgroup.
    run(b,
        "INSERT INTO hosts (sync_uuid, vault_id, label, ssh_host_chain_id, updated_at) VALUES "
        "('h-b', 1, 'via bastion', (SELECT id FROM hosts WHERE sync_uuid='h-9'), ?)",
        {T2});
    // Ids are looked up on the device that deletes, since the same record can have another id on
    // the other one.
    a_hosts.delete_host(id_of(a, "hosts", "h-1"));
    a_hosts.delete_host(id_of(a, "hosts", "h-9"));
    b_hosts.delete_group(id_of(b, "groups_", "g-9"));

    // Two rounds, so that each device sees what the other made of its changes.
    for (SyncDevice* device : {&a, &b, &a, &b}) {
        device->sync();
        expect_completed(*device, device == &a ? "a" : "b");
    }
    EXPECT_EQ(synced_rows(a), synced_rows(b));
    // h-b survives the loss of the host it went through: its reference is emptied, as the next
    // line checks on B, and the row stays.
    EXPECT_EQ(one(a, "SELECT group_concat(sync_uuid) FROM hosts").to_text(), "h-b");
    EXPECT_TRUE(one(b, "SELECT ssh_host_chain_id FROM hosts").is_null());
    EXPECT_EQ(one(b, "SELECT COUNT(*) FROM host_user_passwords").to_int(), 0);
    EXPECT_EQ(one(b, "SELECT COUNT(*) FROM port_forward_rules").to_int(), 0);
    // g-9 went with its subgroup g-1. g-5 was under g-9 on A alone, so it stays.
    EXPECT_EQ(one(b, "SELECT group_concat(sync_uuid) FROM groups_").to_text(), "g-5");
    EXPECT_EQ(one(b, "SELECT group_concat(sync_uuid) FROM tags").to_text(), "t-1");
    EXPECT_EQ(one(a, "SELECT group_concat(sync_uuid) FROM tags").to_text(), "t-1");
    // B's new key label reached A and A's new script reached B: edits of different records do not
    // displace each other.
    EXPECT_EQ(one(a, "SELECT label FROM ssh_keys").to_text(), "desktop");
    EXPECT_EQ(one(b, "SELECT script FROM snippets").to_text(), "uptime -p");

    const auto before = cloud_snapshot();
    a.sync();
    // Needs ASSERT, because the next line reads through the optional.
    ASSERT_TRUE(a.stats.has_value());
    EXPECT_FALSE(a.stats->any());
    EXPECT_EQ(cloud_snapshot(), before);
}

// With equal times neither edit is newer. The test leaves open which note wins and asks that both
// devices keep the same one and then stop exchanging it.
TEST_F(SyncPayloadsTest, TheSameHostEditedInOneSecondSettlesOnOneCopyEverywhere) {
    fill_a(*this, a);
    a.sync();
    b.sync();
    run(a, "UPDATE hosts SET notes = 'from a', updated_at = ? WHERE sync_uuid = 'h-1'", {T1});
    run(b, "UPDATE hosts SET notes = 'from b', updated_at = ? WHERE sync_uuid = 'h-1'", {T1});
    for (SyncDevice* device : {&a, &b, &a, &b}) device->sync();
    EXPECT_EQ(synced_rows(a), synced_rows(b));
    a.sync();
    EXPECT_FALSE(a.stats->any());
}

// A puts g-1 under g-2 while B puts g-2 under g-1, both at T1. The circle has to be cut at the
// same place on both devices, or they would go on correcting each other.
TEST_F(SyncPayloadsTest, GroupsUnderEachOtherBreakAtTheSmallestSyncUuid) {
    run(a,
        "INSERT INTO groups_ (sync_uuid, vault_id, name, updated_at) VALUES ('g-1', 1, 'one', ?), "
        "('g-2', 1, 'two', ?)",
        {T0, T0});
    a.sync();
    b.sync();
    run(a,
        "UPDATE groups_ SET parent_id = (SELECT id FROM groups_ WHERE sync_uuid='g-2'), updated_at = ? "
        "WHERE sync_uuid='g-1'",
        {T1});
    run(b,
        "UPDATE groups_ SET parent_id = (SELECT id FROM groups_ WHERE sync_uuid='g-1'), updated_at = ? "
        "WHERE sync_uuid='g-2'",
        {T1});
    // A uploads its move, B meets it with its own and cuts the circle, and A's second run picks up
    // the result.
    for (SyncDevice* device : {&a, &b, &a}) device->sync();
    for (SyncDevice* device : {&a, &b}) {
        // g-1, the smallest sync_uuid of the circle, loses its parent, and g-2 keeps g-1 as its
        // own.
        EXPECT_TRUE(one(*device, "SELECT parent_id FROM groups_ WHERE sync_uuid='g-1'").is_null());
        EXPECT_EQ(one(*device, "SELECT parent_id FROM groups_ WHERE sync_uuid='g-2'").to_int(),
                  id_of(*device, "groups_", "g-1"));
    }
}

TEST_F(SyncPayloadsTest, InvalidBase64LeavesThatRecordOutAndTheRestArrives) {
    fill_a(*this, a);
    a.sync();
    PayloadJson cloud = PayloadJson::parse(harness.cloud_bytes("sync_identities_v1.json").toStdString());
    // The star is not in the Base64 alphabet, so the value cannot be decoded. The file is still
    // valid JSON and the fault stays within one record.
    cloud["identities"][0]["encrypted_password"] = "not*base64";
    QFile file(harness.cloud_file("sync_identities_v1.json"));
    // Truncate matters because the new text can be shorter than the old one, whose tail would
    // otherwise remain.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(payload_rules::file_text(cloud));
    file.close();
    b.sync();
    expect_completed(b, "b");
    // The bad identity is counted and left out, while the SSH key from the same file arrives and
    // the run still completes.
    EXPECT_EQ(b.stats->not_applied, 1);
    EXPECT_EQ(one(b, "SELECT COUNT(*) FROM ssh_keys").to_int(), 1);
    EXPECT_EQ(one(b, "SELECT COUNT(*) FROM identities").to_int(), 0);
}

// Two rows for one server and port under different sync_uuids cannot both stay. The later time
// wins: a remote key a day newer replaces the local one, an older one does not, and at equal times
// the local key stays.
TEST_F(SyncPayloadsTest, ATrustedKeyOfTheSameHostAndPortIsSettledByTime) {
    struct Case {
        const char* remote_time;
        const char* kept;
    };
    for (const Case& c : {Case{"2025-01-02 10:00:00", "remote"}, Case{"2024-12-31 10:00:00", "local"},
                          Case{"2025-01-01 10:00:00", "local"}}) {
        Database& database = *b.database;
        // Clears the row left by the previous case, since all three use the same database.
        database.execute("DELETE FROM known_hosts");
        database.execute(
            "INSERT INTO known_hosts (sync_uuid, hostname, port, key_type, host_key, updated_at) VALUES "
            "('kh-local', 'srv', 22, 'ssh-ed25519', 'local', ?)",
            {T0});
        PayloadJson merged = payload_rules::empty_payload(auxiliary_payload());
        // Built by hand and applied directly, without a cloud or a merge, so the outcome depends
        // on the apply step alone.
        merged["known_hosts"].push_back(
            {{"sync_uuid", "kh-remote"},
             {"hostname", "srv"},
             {"port", 22},
             {"key_type", "ssh-ed25519"},
             {"host_key", "remote"},
             {"updated_at", sync_time::normalize_ts(QString(c.remote_time)).toStdString()}});
        const SyncPayloadSpec spec = auxiliary_payload();
        database.connection(
            [&](DatabaseConnection& connection) { payload_store::apply_payload(connection, spec, merged); });
        // group_concat joins the keys of all rows, so the check also proves that one row is left:
        // two would give a text with a comma.
        EXPECT_EQ(one(b, "SELECT group_concat(host_key) FROM known_hosts").to_text(), c.kept) << c.remote_time;
        // A row that gives way must not be noted as a deletion, or it would be passed on to other
        // devices as one.
        EXPECT_EQ(one(b, "SELECT COUNT(*) FROM sync_tombstones").to_int(), 0);
    }
}

// A field that is present with null must be stored as NULL, unlike an absent field, which takes
// the default of the column.
TEST_F(SyncPayloadsTest, RulesWithExplicitNullsKeepThem) {
    run(b, "INSERT INTO hosts (sync_uuid, vault_id, label) VALUES ('h-1', 1, 'web')");
    PayloadJson merged = payload_rules::empty_payload(auxiliary_payload());
    merged["port_forward_rules"].push_back({{"sync_uuid", "r-1"},
                                            {"host_sync_uuid", "h-1"},
                                            {"direction", "dynamic"},
                                            {"local_port", 1080},
                                            {"bind_address", nullptr},
                                            {"auto_start", nullptr},
                                            {"updated_at", "2025-01-01T10:00:00Z"}});
    // Its host does not exist on B, so this rule must be passed over without stopping the other
    // one; the count of one added row below shows it.
    merged["port_forward_rules"].push_back({{"sync_uuid", "r-2"},
                                            {"host_sync_uuid", "h-missing"},
                                            {"direction", "local"},
                                            {"local_port", 1},
                                            {"updated_at", "2025-01-01T10:00:00Z"}});
    const SyncPayloadSpec spec = auxiliary_payload();
    const SyncStats stats = b.database->connection(
        [&](DatabaseConnection& connection) { return payload_store::apply_payload(connection, spec, merged); });
    EXPECT_EQ(stats.added, 1);
    EXPECT_TRUE(one(b, "SELECT bind_address FROM port_forward_rules").is_null());
    EXPECT_TRUE(one(b, "SELECT auto_start FROM port_forward_rules").is_null());
}

// After a forced push A's state replaces B's rows without a merge, even where B's are newer. The
// epoch tells B to do so: A raises it to 1 with the push, and B holds the same number after its
// run.
TEST_F(SyncPayloadsTest, AForcePushReplacesTheOtherDevicesRowsAtItsNextRun) {
    fill_a(*this, a);
    a.sync();
    b.sync();
    b.sync();
    // B holds a row never uploaded and a key file of its own; A restored an older state.
    run(b, "INSERT INTO hosts (sync_uuid, vault_id, label, updated_at) VALUES ('h-b', 1, 'only b', ?)", {T2});
    // Deletes straight in the table, and the host below keeps its old time T0, so neither change
    // could win by being newer.
    run(a, "DELETE FROM snippets");
    run(a, "UPDATE hosts SET label = 'restored', updated_at = ? WHERE sync_uuid = 'h-1'", {T0});
    // One more newline is enough to make B's key file differ from A's, so the pull has to replace
    // it and report the change.
    b.write("vault.key", b.read("vault.key") + "\n");

    harness.workers.wait_for_done();
    const Outcome pushed = force_push(a);
    EXPECT_EQ(pushed.kind, Outcome::Kind::PUSHED) << pushed.reason.toStdString();
    EXPECT_EQ(a.events, QStringList({"started", "completed"}));
    EXPECT_EQ(a.stats->pushed, 1);
    EXPECT_EQ(a.state->local_epoch(), 1);
    const PayloadJson meta = PayloadJson::parse(harness.cloud_bytes("sync_meta.json").toStdString());
    EXPECT_EQ(meta["epoch"], 1);

    b.sync();
    ASSERT_TRUE(b.events.contains("completed")) << b.events.join("; ").toStdString();
    // The key has to be announced before the run is reported complete, so that whoever reacts to
    // the end finds the vault unlocked.
    EXPECT_LT(b.events.indexOf("vault_key_changed"), b.events.indexOf("completed"));
    EXPECT_EQ(b.read("vault.key"), a.read("vault.key"));
    EXPECT_EQ(one(b, "SELECT COUNT(*) FROM hosts WHERE sync_uuid = 'h-b'").to_int(), 0);
    EXPECT_EQ(one(b, "SELECT COUNT(*) FROM snippets").to_int(), 0);
    EXPECT_EQ(one(b, "SELECT label FROM hosts WHERE sync_uuid = 'h-1'").to_text(), "restored");
    EXPECT_EQ(b.state->local_epoch(), 1);
    // Rows that vanish because the whole state is replaced are not counted as deletions.
    EXPECT_EQ(b.stats->deleted, 0);

    // A regular run of A afterwards still lets a late device pull, then all merge again.
    a.sync();
    expect_completed(a, "a");
    b.sync();
    expect_completed(b, "b");
    EXPECT_EQ(synced_rows(a), synced_rows(b));
}

// The pull after a forced push must be as forgiving as a normal run: one record that cannot be
// applied must not keep B from taking the new state.
TEST_F(SyncPayloadsTest, AFullPullLeavesOutARecordItCannotApplyAndTakesTheRest) {
    fill_a(*this, a);
    a.sync();
    b.sync();
    ASSERT_EQ(force_push(a).kind, Outcome::Kind::PUSHED);
    PayloadJson cloud = PayloadJson::parse(harness.cloud_bytes("sync_auxiliary_v1.json").toStdString());
    // Takes a field out of the one trusted key in the file, so that record alone cannot be
    // applied.
    cloud["known_hosts"][0].erase("key_type");
    QFile file(harness.cloud_file("sync_auxiliary_v1.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(payload_rules::file_text(cloud));
    file.close();

    b.sync();
    expect_completed(b, "b");
    EXPECT_EQ(b.stats->not_applied, 1);
    // B already had this key from its earlier run. It is gone now, because a full pull puts the
    // cloud's rows in place of B's instead of adding to them.
    EXPECT_EQ(one(b, "SELECT COUNT(*) FROM known_hosts").to_int(), 0);
    EXPECT_EQ(one(b, "SELECT COUNT(*) FROM hosts WHERE sync_uuid = 'h-1'").to_int(), 1);
    // The epoch is taken over although one record was left out.
    EXPECT_EQ(b.state->local_epoch(), 1);
}

// Two reasons to refuse a forced push: the cloud cannot be reached, or there is no provider. In
// both cases the outcome says so, and no event is sent, not even "started".
TEST_F(SyncPayloadsTest, ForcePushGuardsReportSkipped) {
    a.engine->set_connectivity_probe([](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return false; });
    Outcome outcome = force_push(a);
    EXPECT_EQ(outcome.kind, Outcome::Kind::SKIPPED);
    EXPECT_TRUE(a.events.isEmpty());

    a.engine->set_provider(nullptr);
    outcome = force_push(a);
    EXPECT_EQ(outcome.kind, Outcome::Kind::SKIPPED);
    EXPECT_TRUE(a.events.isEmpty());
    // Neither attempt may leave a trace in the cloud, so no meta file exists.
    EXPECT_TRUE(harness.cloud_bytes("sync_meta.json").isEmpty());
}

}  // namespace
}  // namespace marivelt::testing
