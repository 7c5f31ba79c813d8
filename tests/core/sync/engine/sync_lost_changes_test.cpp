#include "core/database/database_connection.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "support/sync_two_devices_test.h"

#include <gtest/gtest.h>

#include <chrono>

namespace marivelt::testing {
namespace {

using What = LostChange::What;

// Two devices on the real payloads; every record is written at a fixed time, so the
// merge's order of the two sides' copies is the test's own.
struct SyncLostChangesTest : SyncTwoDevicesTest {
    void SetUp() override {
        a.credentials->set_master_password("correct horse");
        QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed,
                         [this] { b.credentials->unlock("correct horse"); });
        for (SyncDevice* device : {&a, &b}) prepare(*device);
    }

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
    static void edit_host(SyncDevice& device, const QString& uuid, const QString& label, const QString& address,
                          const QString& at) {
        device.database->execute("UPDATE hosts SET label = ?, address = ?, updated_at = ? WHERE sync_uuid = ?",
                                 {label, address, at, uuid});
    }
    static void delete_host(SyncDevice& device, const QString& uuid) {
        device.database->connection([&uuid](DatabaseConnection& connection) {
            connection.delete_synced("hosts", QStringLiteral("hosts"), "sync_uuid = ?", {uuid});
        });
    }
    static QString label_of(SyncDevice& device, const QString& uuid) {
        const auto row = device.database->fetchone("SELECT label FROM hosts WHERE sync_uuid = ?", {uuid});
        return row ? (*row)[0].to_text() : QStringLiteral("(none)");
    }
    static const LostChanges& lost(SyncDevice& device) {
        static const LostChanges none;
        return device.stats ? device.stats->lost : none;
    }
    static const LostChanges& kept(SyncDevice& device) {
        static const LostChanges none;
        return device.stats ? device.stats->kept : none;
    }

    // Both devices hold web-1 and db-1 from A.
    void start_in_step() {
        add_host(a, "h-web", "web-1");
        add_host(a, "h-db", "db-1");
        a.sync();
        b.sync();
        ASSERT_EQ(b.events.last(), "completed");
        ASSERT_EQ(label_of(b, "h-web"), "web-1");
    }
};

TEST_F(SyncLostChangesTest, ARenameOverwrittenByALaterRenameElsewhereNamesTheHostAfterARestartToo) {
    start_in_step();
    edit_host(b, "h-web", "web-b", "x", "2025-01-02 09:00:00");
    edit_host(a, "h-web", "web-a", "x", "2025-01-02 10:00:00");
    a.sync();
    ASSERT_EQ(a.events.last(), "completed");
    EXPECT_TRUE(lost(a).empty());
    // What B last held in step with the cloud comes from its state file.
    b.restart();
    prepare(b);
    b.sync();
    ASSERT_EQ(b.events.last(), "completed");
    EXPECT_EQ(label_of(b, "h-web"), "web-a");
    ASSERT_EQ(lost(b).count(), 1);
    EXPECT_EQ(lost(b).listed().front(), (LostChange{"host", "web-b", What::RENAMED, "web-a"}));
    EXPECT_EQ(b.stats->updated, 1);
}

TEST_F(SyncLostChangesTest, AnEditOfAHostDeletedElsewhereNamesIt) {
    start_in_step();
    edit_host(b, "h-db", "db-b", "10.0.0.9", "2025-01-02 09:00:00");
    delete_host(a, "h-db");
    a.sync();
    b.sync();
    ASSERT_EQ(b.events.last(), "completed");
    EXPECT_EQ(label_of(b, "h-db"), "(none)");
    ASSERT_EQ(lost(b).count(), 1);
    EXPECT_EQ(lost(b).listed().front(), (LostChange{"host", "db-b", What::DELETED, {}}));
}

TEST_F(SyncLostChangesTest, ChangesTakenFromElsewhereOrWonHereNameNothing) {
    start_in_step();
    // A's edit of a host B did not touch, B's edit that is newer than A's, and the same
    // edit made on both sides: no change made here is lost.
    edit_host(a, "h-db", "db-a", "x", "2025-01-02 10:00:00");
    edit_host(a, "h-web", "web-a", "x", "2025-01-02 08:00:00");
    edit_host(b, "h-web", "web-b", "x", "2025-01-02 09:00:00");
    add_host(a, "h-mail", "mail");
    edit_host(a, "h-mail", "mail-2", "x", "2025-01-02 11:00:00");
    add_host(b, "h-mail", "mail");
    edit_host(b, "h-mail", "mail-2", "x", "2025-01-02 10:30:00");
    a.sync();
    b.sync();
    ASSERT_EQ(b.events.last(), "completed");
    EXPECT_EQ(label_of(b, "h-db"), "db-a");
    EXPECT_EQ(label_of(b, "h-web"), "web-b");
    EXPECT_TRUE(lost(b).empty());
    // The newer copy went up from B: A's own edit gave way there.
    a.sync();
    ASSERT_EQ(a.events.last(), "completed");
    EXPECT_EQ(label_of(a, "h-web"), "web-b");
    ASSERT_EQ(lost(a).count(), 1);
    EXPECT_EQ(lost(a).listed().front(), (LostChange{"host", "web-a", What::RENAMED, "web-b"}));
    // Once in step, the next runs name nothing.
    b.sync();
    a.sync();
    EXPECT_TRUE(lost(b).empty());
    EXPECT_TRUE(lost(a).empty());
}

TEST_F(SyncLostChangesTest, AnEditMadeElsewhereAfterOursReachedTheCloudNamesNothing) {
    // A's runs happen at noon on 2 January: its rename reaches the cloud then.
    a.engine->set_clock([] { return std::chrono::system_clock::from_time_t(1735819200); });
    start_in_step();
    edit_host(a, "h-web", "web-a", "x", "2025-01-02 10:00:00");
    a.sync();
    b.sync();
    ASSERT_EQ(label_of(b, "h-web"), "web-a");
    edit_host(b, "h-web", "web-c", "x", "2025-01-02 13:00:00");
    b.sync();
    EXPECT_TRUE(lost(b).empty());
    a.sync();
    ASSERT_EQ(a.events.last(), "completed");
    EXPECT_EQ(label_of(a, "h-web"), "web-c");
    EXPECT_EQ(a.stats->updated, 1);
    EXPECT_TRUE(lost(a).empty());
}

TEST_F(SyncLostChangesTest, AChangeOverwrittenByAnEditMadeWithoutItSeenIsNamedWhereTheEditWasKept) {
    struct Case {
        const char* what;
        const char* b_label;  // B's edit, made after A's push without A's rename pulled
        const char* b_address;
    };
    const Case cases[] = {
        {"another field edited", "web-1", "10.0.0.7"},
        {"renamed too", "web-b", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncHarness fresh;
        SyncDevice& a = *fresh.a;
        SyncDevice& b = *fresh.b;
        a.credentials->set_master_password("correct horse");
        QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed,
                         [&b] { b.credentials->unlock("correct horse"); });
        for (SyncDevice* device : {&a, &b}) prepare(*device);
        // A's runs happen at 10:30 on 2 January: its rename reaches the cloud then.
        a.engine->set_clock([] { return std::chrono::system_clock::from_time_t(1735813800); });
        add_host(a, "h-web", "web-1");
        a.sync();
        b.sync();
        ASSERT_EQ(label_of(b, "h-web"), "web-1");

        edit_host(a, "h-web", "web-a", "x", "2025-01-02 10:00:00");
        a.sync();
        edit_host(b, "h-web", c.b_label, c.b_address, "2025-01-02 11:00:00");
        b.sync();
        ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
        EXPECT_EQ(label_of(b, "h-web"), c.b_label);
        EXPECT_TRUE(lost(b).empty());
        ASSERT_EQ(kept(b).count(), 1);
        const LostChange& named = kept(b).listed().front();
        EXPECT_EQ(named, (LostChange{"host", c.b_label, What::KEPT, {}}));
        EXPECT_EQ(named.sentence(), QStringLiteral("host \"%1\" was also changed on another device; this device's "
                                                   "version was kept")
                                        .arg(c.b_label));
        // A takes the later edit, which came after its rename reached the cloud.
        a.sync();
        EXPECT_EQ(label_of(a, "h-web"), c.b_label);
        // In step, nothing more is named.
        b.sync();
        a.sync();
        EXPECT_TRUE(kept(a).empty());
        EXPECT_TRUE(kept(b).empty());
        EXPECT_TRUE(lost(b).empty());
    }
}

TEST_F(SyncLostChangesTest, AFirstRunWithTheFolderNamesNothing) {
    add_host(a, "h-web", "web-1");
    edit_host(a, "h-web", "web-a", "x", "2025-01-02 10:00:00");
    add_host(b, "h-web", "web-1");
    edit_host(b, "h-web", "web-b", "x", "2025-01-02 09:00:00");
    a.sync();
    b.sync();
    ASSERT_EQ(b.events.last(), "completed");
    EXPECT_EQ(label_of(b, "h-web"), "web-a");
    EXPECT_TRUE(lost(b).empty());
}

}  // namespace
}  // namespace marivelt::testing
