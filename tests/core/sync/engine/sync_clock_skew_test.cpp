#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "core/sync/payloads/sync_time.h"
#include "support/sync_harness.h"

#include <gtest/gtest.h>

#include <chrono>

namespace marivelt::testing {
namespace {

using What = LostChange::What;

// Real time for the test, in seconds; each device's clock is it plus its own offset,
// and a device stamps its edits with its own clock, as the record managers do.
struct SkewedClocks {
    std::int64_t real = 1735812000;  // 2025-01-02 10:00:00 UTC

    static void prepare(SyncDevice& device) {
        device.engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
        device.database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
    }
    void run_at(SyncDevice& device, std::int64_t offset) {
        device.engine->set_clock([this, offset] { return std::chrono::system_clock::from_time_t(real + offset); });
    }
    static void add_host(SyncDevice& device, const QString& uuid, const QString& label) {
        device.database->execute(
            "INSERT INTO hosts (sync_uuid, vault_id, label, address, updated_at) VALUES (?, 1, ?, 'x', "
            "'2025-01-01 10:00:00')",
            {uuid, label});
    }
    void rename(SyncDevice& device, std::int64_t offset, const QString& uuid, const QString& label) {
        device.database->execute("UPDATE hosts SET label = ?, updated_at = ? WHERE sync_uuid = ?",
                                 {label, sync_time::format_ts(real + offset), uuid});
    }
    static QString label_of(SyncDevice& device, const QString& uuid) {
        const auto row = device.database->fetchone("SELECT label FROM hosts WHERE sync_uuid = ?", {uuid});
        return row ? (*row)[0].to_text() : QStringLiteral("(none)");
    }
    static LostChanges lost(SyncDevice& device) { return device.stats ? device.stats->lost : LostChanges(); }
};

constexpr std::int64_t SKEW_HOUR = 3600;

// D runs an hour ahead, C on time. Both start in step with three hosts, and D's rename
// of one of them has already reached C: the newest record time either holds is then an
// hour past C's clock.
TEST(SyncClockSkew, AnEditGivesWayOnlyToAnotherEditOfTheRecordAndTheSlowDeviceIsToldWhenItDoes) {
    struct Case {
        const char* what;
        bool fast_first;    // D's edit is synced to C before C edits, else D syncs it after C's edit
        bool same_record;   // C edits the host D edits, else another
        const char* shown;  // the label of C's host on both devices at the end
        bool c_told;        // C is told its rename gave way
    };
    const Case cases[] = {
        {"D first, the same host: C's later edit of what it was shown", true, true, "web-c", false},
        {"D first, another host", true, false, "db-c", false},
        {"D last, the same host: both edited it, D's stamp wins", false, true, "web-d", true},
        {"D last, another host", false, false, "db-c", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncHarness harness;
        SkewedClocks clocks;
        SyncDevice& d = *harness.a;
        SyncDevice& slow = *harness.b;
        d.credentials->set_master_password("correct horse");
        QObject::connect(slow.engine.get(), &SyncEngine::vault_key_changed,
                         [&slow] { slow.credentials->unlock("correct horse"); });
        QStringList warnings;
        QObject::connect(slow.engine.get(), &SyncEngine::clock_ahead, [&warnings](const QString& device, int minutes) {
            warnings << QStringLiteral("%1 %2").arg(device).arg(minutes);
        });
        int fast_warnings = 0;
        QObject::connect(d.engine.get(), &SyncEngine::clock_ahead, [&fast_warnings] { ++fast_warnings; });
        for (SyncDevice* device : {&d, &slow}) SkewedClocks::prepare(*device);
        clocks.run_at(d, SKEW_HOUR);
        clocks.run_at(slow, 0);
        SkewedClocks::add_host(d, "h-app", "app-1");
        SkewedClocks::add_host(d, "h-web", "web-1");
        SkewedClocks::add_host(d, "h-db", "db-1");
        d.sync();
        slow.sync();
        clocks.rename(d, SKEW_HOUR, "h-app", "app-d");
        clocks.real += 60;
        d.sync();
        clocks.real += 60;
        slow.sync();
        ASSERT_EQ(slow.events.last(), "completed") << slow.events.join("; ").toStdString();
        ASSERT_EQ(SkewedClocks::label_of(slow, "h-app"), "app-d");

        clocks.real += 60;
        clocks.rename(d, SKEW_HOUR, "h-web", "web-d");
        if (c.fast_first) {
            d.sync();
            clocks.real += 60;
            slow.sync();
            ASSERT_EQ(SkewedClocks::label_of(slow, "h-web"), "web-d");
        }
        clocks.real += 6;
        const QString slow_host = c.same_record ? "h-web" : "h-db";
        const QString slow_label = c.same_record ? "web-c" : "db-c";
        clocks.rename(slow, 0, slow_host, slow_label);
        if (!c.fast_first) d.sync();
        clocks.real += 6;
        slow.sync();
        ASSERT_EQ(slow.events.last(), "completed") << slow.events.join("; ").toStdString();
        const LostChanges told = SkewedClocks::lost(slow);
        if (c.c_told) {
            ASSERT_EQ(told.count(), 1);
            EXPECT_EQ(told.listed().front(), (LostChange{"host", slow_label, What::RENAMED, c.shown}));
        } else {
            EXPECT_TRUE(told.empty()) << told.log_lines().join("; ").toStdString();
        }
        clocks.real += 60;
        d.sync();
        ASSERT_EQ(d.events.last(), "completed") << d.events.join("; ").toStdString();
        clocks.real += 60;
        slow.sync();
        for (SyncDevice* device : {&d, &slow}) {
            EXPECT_EQ(SkewedClocks::label_of(*device, slow_host), c.shown);
            EXPECT_EQ(SkewedClocks::label_of(*device, "h-web"), c.same_record ? c.shown : "web-d");
            EXPECT_EQ(SkewedClocks::label_of(*device, "h-app"), "app-d");
        }
        // The slow device says once whose clock is off; the fast one finds nothing ahead.
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings[0].contains(d.state->device_id()))
            << warnings[0].toStdString() << " / " << d.state->device_id().toStdString();
        EXPECT_EQ(fast_warnings, 0);
    }
}

}  // namespace
}  // namespace marivelt::testing
