/*
 * Forces a push from device A and checks how other devices meet the raised epoch on their next
 * run. A device that synced before the push is still at local epoch 0, so its run replaces its
 * rows with the cloud's, and only a completed pull moves it to 1. If a payload is missing or
 * unreadable, the run ends in an error with rows and epoch as they were. A device new to the
 * folder merges its own rows instead and also ends at epoch 1.
 */
#include "core/database/database_connection.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/payload_store.h"
#include "core/sync/payloads/records_payload.h"
#include "support/sync_two_devices_test.h"

#include <QFile>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

using Outcome = SyncEngine::ForcePushOutcome;

struct SyncFullPullTest : SyncTwoDevicesTest {
    void SetUp() override {
        a.credentials->set_master_password("correct horse");
        // B is never given a password directly: it unlocks when the key arrives during a run, so
        // this connection must exist before B's first sync.
        QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed,
                         [this] { b.credentials->unlock("correct horse"); });
        for (SyncDevice* device : {&a, &b}) prepare(*device);
    }

    // Must run before a device's first sync or add_host, since the hosts inserted here refer to
    // vault 1.
    static void prepare(SyncDevice& device) {
        device.engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
        device.database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
    }

    static void add_host(SyncDevice& device, const QString& uuid, const QString& label) {
        device.database->execute(
            "INSERT INTO hosts (sync_uuid, vault_id, label, address, updated_at) VALUES (?, 1, ?, 'x', "
            "'2025-01-01 10:00:00')",
            {uuid, label});
    }
    // The table name is joined into the SQL because a name cannot be bound as a parameter, so pass
    // only fixed names.
    static std::int64_t count(SyncDevice& device, const char* table) {
        return device.database->fetchone(std::string("SELECT COUNT(*) FROM ") + table).value()[0].to_int();
    }
    static bool has_host(SyncDevice& device, const QString& uuid) {
        return device.database->fetchone("SELECT 1 FROM hosts WHERE sync_uuid = ?", {uuid}).has_value();
    }

    static Outcome force_push(SyncDevice& device) {
        device.events.clear();
        Outcome outcome;
        // The coroutine reads its captures through this closure, so the closure is a named local
        // that outlives the finish() call below.
        auto push = [&device, &outcome]() -> QCoro::Task<> {
            SyncEngine& engine = *device.engine;
            outcome = co_await engine.force_push();
        };
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(finish(push()), QString());
        return outcome;
    }
};

TEST_F(SyncFullPullTest, AMissingOrUnreadablePayloadStopsTheFullPullBeforeAnythingIsCleared) {
    struct Case {
        const char* file;
        const char* damage;  // "missing", "cut", "html"
    };
    const Case cases[] = {
        {"sync_records_v2.json", "missing"},    {"sync_records_v2.json", "cut"},    {"sync_records_v2.json", "html"},
        {"sync_identities_v1.json", "missing"}, {"sync_identities_v1.json", "cut"}, {"sync_identities_v1.json", "html"},
        {"sync_auxiliary_v1.json", "missing"},  {"sync_auxiliary_v1.json", "cut"},  {"sync_auxiliary_v1.json", "html"},
    };
    // Five hosts and one identity give B something to lose: a pull that cleared tables too early
    // would change the counts 5 and 1 checked below.
    for (int i = 0; i < 5; ++i) add_host(a, QStringLiteral("h-%1").arg(i), QStringLiteral("host %1").arg(i));
    a.identities->create_identity("admin", "root", "password", "s3cret");
    a.sync();
    b.sync();
    ASSERT_EQ(count(b, "hosts"), 5);
    ASSERT_EQ(count(b, "identities"), 1);
    ASSERT_EQ(force_push(a).kind, Outcome::Kind::PUSHED);
    for (const Case& c : cases) {
        // Taken before the damage and written back at the end of the pass, so each case has
        // exactly one bad file.
        const QByteArray intact = harness.cloud_bytes(c.file);
        const QString damage = QString::fromLatin1(c.damage);
        if (damage == "missing") QFile::remove(harness.cloud_file(c.file));
        if (damage == "cut") write_cloud(c.file, intact.left(intact.size() / 2));
        if (damage == "html") write_cloud(c.file, "<html><body>Sign in to continue</body></html>");
        b.sync();
        // Fatal on mismatch, since the next lines index the second event.
        ASSERT_EQ(b.events.size(), 2) << c.file << " " << c.damage;
        EXPECT_TRUE(b.events[1].startsWith("error: ")) << b.events[1].toStdString();
        EXPECT_TRUE(b.events[1].contains(c.file)) << b.events[1].toStdString();
        EXPECT_EQ(count(b, "hosts"), 5) << c.file << " " << c.damage;
        EXPECT_EQ(count(b, "identities"), 1) << c.file << " " << c.damage;
        // Staying at 0 keeps B behind the cloud's epoch, so the next case attempts the full pull
        // again.
        EXPECT_EQ(b.state->local_epoch(), 0) << c.file << " " << c.damage;
        write_cloud(c.file, intact);
    }
    // With the payloads whole again the pull goes through.
    b.sync();
    EXPECT_EQ(b.events.last(), "completed");
    EXPECT_EQ(b.state->local_epoch(), 1);
}

TEST_F(SyncFullPullTest, ADeviceNewToTheFolderAfterAForcePushKeepsItsRowsAndTheyReachTheOthers) {
    add_host(a, "h-a", "from a");
    a.sync();
    b.sync();
    ASSERT_EQ(force_push(a).kind, Outcome::Kind::PUSHED);
    a.sync();  // regular runs keep the raised epoch in the cloud
    ASSERT_EQ(a.events.last(), "completed");

    // A third device joins later with hosts of its own.
    SyncDevice late(harness.cloud.path(), harness.workers);
    prepare(late);
    QObject::connect(late.engine.get(), &SyncEngine::vault_key_changed,
                     [&late] { late.credentials->unlock("correct horse"); });
    // Added before the first run, so the row is at stake when this device first meets a cloud
    // already at epoch 1.
    add_host(late, "h-late", "only on the late device");
    late.sync();
    ASSERT_EQ(late.events.last(), "completed") << late.events.join("; ").toStdString();
    EXPECT_TRUE(has_host(late, "h-late"));
    EXPECT_TRUE(has_host(late, "h-a"));
    EXPECT_EQ(late.state->local_epoch(), 1);
    // Its next run merges too: it has synced with this folder, at the cloud's epoch.
    add_host(late, "h-late-2", "added after joining");
    late.sync();
    EXPECT_TRUE(has_host(late, "h-late"));
    EXPECT_TRUE(has_host(late, "h-late-2"));

    // A receives both rows through the cloud, which shows the late device uploaded its rows as
    // well as keeping them.
    a.sync();
    EXPECT_TRUE(has_host(a, "h-late"));
    EXPECT_TRUE(has_host(a, "h-late-2"));

    // A device that synced before the push still takes the cloud's rows whole.
    add_host(b, "h-b-stale", "never uploaded");
    // B last synced before the push and is still at epoch 0, so its unsent h-b-stale is dropped
    // while h-late arrives.
    b.sync();
    EXPECT_EQ(b.events.last(), "completed");
    EXPECT_FALSE(has_host(b, "h-b-stale"));
    EXPECT_TRUE(has_host(b, "h-late"));
    EXPECT_EQ(b.state->local_epoch(), 1);
}

}  // namespace
}  // namespace marivelt::testing
