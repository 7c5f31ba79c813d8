/*
 * Checks that a local edit saved while a sync run is suspended is neither lost nor overwritten by
 * that run. The fixture starts device A's run, holds it at the download of a chosen payload,
 * performs the edit, and then lets the run finish. In each test the other device has changed rows
 * beforehand, so the held run has remote rows to apply around the edit. Afterwards A must show
 * both its own edit and B's unrelated changes. One more run of A and then of B must bring the edit
 * to B, in that order, since A has to upload first.
 */
#include "core/database/database_connection.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "support/sync_two_devices_test.h"
#include "utils/async_task.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace marivelt::testing {
namespace {

struct EditDuringRunTest : SyncTwoDevicesTest {
    // Runs A's sync held at the download of a payload (after its export, before its
    // apply), makes the edit while it waits, then lets it go on.
    void sync_a_with_edit_in_between(const std::function<void()>& edit,
                                     const QString& payload = QStringLiteral("/Marivelt/sync_tags_v1.json")) {
        a.events.clear();
        // The gate takes the number of the call to hold, counted over the provider's whole log.
        // With two downloads of this payload already logged, the third is held, which is the one
        // the run below makes.
        const int downloads = static_cast<int>(a.provider->calls_of("download").count(payload));
        const auto gate = a.provider->pause_at("download", payload, downloads + 1);
        bool done = false;
        // The coroutine reads done through the lambda object, so the lambda gets a name here and
        // is not a temporary that would die right after the call.
        auto run = [&]() -> QCoro::Task<> {
            co_await a.engine->sync();
            done = true;
        };
        start_task(run());
        // qWaitFor keeps the event loop turning, which is what lets the suspended run get as far
        // as the gate.
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 10000));
        edit();
        gate->release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        ASSERT_EQ(a.events.last(), "completed") << a.events.join("; ").toStdString();
    }
};

TEST_F(EditDuringRunTest, AnEditSavedWhileARunIsUnderWaySurvivesItAndReachesTheOtherDevice) {
    struct Case {
        const char* what;
        std::function<void(SyncDevice&)> edit;
        std::optional<QString> expected_color;  // none: the tag is gone
    };
    const Case cases[] = {
        {"renamed",
         [](SyncDevice& device) {
             device.database->execute(
                 "UPDATE tags SET color = '#edited', updated_at = '2026-01-01 10:00:00' WHERE sync_uuid = 'tag-1'");
         },
         QStringLiteral("#edited")},
        {"deleted",
         [](SyncDevice& device) {
             device.database->connection([](DatabaseConnection& connection) {
                 // The tombstone records the deletion under the tag's uuid, and the row goes in
                 // the same connection call, so the two belong together when the run resumes.
                 connection.add_tombstone(QStringLiteral("tags"), QStringLiteral("tag-1"));
                 connection.execute("DELETE FROM tags WHERE sync_uuid = 'tag-1'");
             });
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case starts from empty tables. The payload left by the renamed case holds tag-1
        // dated 2026, later than the 2025 row added below, so the cloud file and the tombstones
        // are cleared too.
        harness.a->database->execute("DELETE FROM tags");
        harness.b->database->execute("DELETE FROM tags");
        harness.a->database->execute("DELETE FROM sync_tombstones");
        harness.b->database->execute("DELETE FROM sync_tombstones");
        QFile::remove(harness.cloud_file("sync_tags_v1.json"));
        a.add_tag("tag-1", "one", "#111111", "2025-01-01 10:00:00");
        a.add_tag("tag-2", "two", "#222222", "2025-01-01 10:00:00");
        a.sync();
        b.sync();
        ASSERT_EQ(b.tag_color("tag-1"), "#111111") << c.what;
        // The other device changes another tag, so this run has something to apply.
        b.database->execute(
            "UPDATE tags SET color = '#b', updated_at = '2025-06-01 10:00:00' WHERE sync_uuid = 'tag-2'");
        b.sync();

        sync_a_with_edit_in_between([&] { c.edit(a); });
        EXPECT_EQ(a.tag_color("tag-2"), "#b") << c.what;  // the rest of the payload was applied
        // For the deleted case the expected value is an empty optional, so a tag brought back by
        // the held run fails here whatever its colour.
        EXPECT_EQ(a.tag_color("tag-1"), c.expected_color) << c.what;

        a.sync();
        b.sync();
        EXPECT_EQ(a.tag_color("tag-1"), c.expected_color) << c.what;
        EXPECT_EQ(b.tag_color("tag-1"), c.expected_color) << c.what;
    }
}

TEST_F(EditDuringRunTest, HostsRenamedAndDeletedWhileARunIsUnderWayKeepTheirChangeAndItReachesTheOtherDevice) {
    for (SyncDevice* device : {&a, &b}) {
        // Hosts are inserted with vault_id 1 below, so both devices get that vault before any run;
        // OR IGNORE keeps a row that is already there.
        device->engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
        device->database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
    }
    // An empty optional means the host is gone, which keeps a deleted host apart from one whose
    // label is empty.
    const auto label = [](SyncDevice& device, const char* uuid) -> std::optional<QString> {
        const auto row = device.database->fetchone("SELECT label FROM hosts WHERE sync_uuid = ?", {uuid});
        if (!row) return std::nullopt;
        return (*row)[0].to_text();
    };
    for (int i = 1; i <= 6; ++i) {
        a.database->execute(
            "INSERT INTO hosts (sync_uuid, vault_id, label, address, updated_at) VALUES (?, 1, ?, 'x', "
            "'2025-01-01 10:00:00')",
            {QStringLiteral("h-%1").arg(i), QStringLiteral("host %1").arg(i)});
    }
    a.sync();
    b.sync();
    ASSERT_EQ(label(b, "h-1"), "host 1");
    // The other device edits every host, so this run has something to apply to each.
    b.database->execute("UPDATE hosts SET label = label || ' (b)', updated_at = '2025-06-01 10:00:00'");
    b.sync();

    // Saved the way the host manager saves: the time of the edit, to the second.
    sync_a_with_edit_in_between(
        [&] {
            // Edited and untouched hosts alternate, so a run that skipped or overwrote too many
            // rows would show up in the neighbours.
            for (const char* uuid : {"h-1", "h-3", "h-5"}) {
                a.database->execute(
                    "UPDATE hosts SET label = 'renamed here', updated_at = CURRENT_TIMESTAMP WHERE sync_uuid = ?",
                    {uuid});
            }
            a.database->connection([](DatabaseConnection& connection) {
                connection.delete_synced("hosts", QStringLiteral("hosts"), "sync_uuid = ?", {"h-6"});
            });
        },
        QStringLiteral("/Marivelt/sync_records_v2.json"));
    for (const char* uuid : {"h-1", "h-3", "h-5"}) EXPECT_EQ(label(a, uuid), "renamed here") << uuid;
    // The expected label is built from the uuid: "h-2" becomes "host 2" and then "host 2 (b)",
    // which is B's edit applied by the held run.
    for (const char* uuid : {"h-2", "h-4"}) EXPECT_EQ(label(a, uuid), QString(uuid).replace("h-", "host ") + " (b)");
    EXPECT_EQ(label(a, "h-6"), std::nullopt);

    a.sync();
    b.sync();
    for (SyncDevice* device : {&a, &b}) {
        for (const char* uuid : {"h-1", "h-3", "h-5"}) EXPECT_EQ(label(*device, uuid), "renamed here") << uuid;
        EXPECT_EQ(label(*device, "h-6"), std::nullopt);
    }
}

}  // namespace
}  // namespace marivelt::testing
