/*
 * Checks how EngineRestoreLink pushes a restored vault to the cloud and switches the engine's auto
 * sync off and on. The fixture sets up one device of the sync harness with a master password, its
 * payloads and a vault row, and push() runs force_push() to its end. The tests then read the
 * outcome, the bytes in the harness's cloud and the engine's auto sync state. The link is built on
 * the same config the tests change.
 */
#include "app/engine_restore_link.h"
#include "base/config.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "support/sync_harness.h"

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

using Kind = RestoreSyncLink::PushOutcome::Kind;

struct EngineRestoreLinkTest : ::testing::Test {
    SyncHarness harness;
    // The order of these members matters: each is initialised from one declared above it.
    SyncDevice& a = *harness.a;
    ConfigManager config{a.data_dir};
    EngineRestoreLink link{*a.engine, config};

    void SetUp() override {
        a.credentials->set_master_password("correct horse");
        a.engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
        // The host row inserted later names vault 1; OR IGNORE lets this pass if that vault
        // already exists.
        a.database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
    }

    RestoreSyncLink::PushOutcome push() {
        RestoreSyncLink::PushOutcome outcome;
        auto run = [this, &outcome]() -> QCoro::Task<> {
            RestoreSyncLink& restore = link;
            outcome = co_await restore.force_push();
        };
        // finish() gives a text that is empty when the task succeeded, so a failure shows up here
        // and not in the outcome.
        EXPECT_TRUE(finish(run()).isEmpty());
        return outcome;
    }
};

TEST_F(EngineRestoreLinkTest, ARestoredVaultReplacesTheCloudCopyAndRaisesTheEpoch) {
    ASSERT_TRUE(link.is_signed_in());
    a.database->execute("INSERT INTO hosts (sync_uuid, vault_id, label) VALUES ('h-1', 1, 'web')");
    const RestoreSyncLink::PushOutcome outcome = push();
    EXPECT_EQ(outcome.kind, Kind::PUSHED) << outcome.reason.toStdString();
    EXPECT_TRUE(harness.cloud_bytes("sync_records_v2.json").contains("\"h-1\""));
    EXPECT_TRUE(harness.cloud_bytes("sync_meta.json").contains("\"epoch\": 1"));
}

TEST_F(EngineRestoreLinkTest, WithoutASignedInProviderThePushIsSkippedAndAutoSyncStaysOff) {
    // Auto sync is turned on in the settings, so only the missing provider can be what keeps it
    // off below.
    config.set("sync.auto_sync", true);
    a.engine->set_provider(nullptr);
    EXPECT_FALSE(link.is_signed_in());
    EXPECT_EQ(push().kind, Kind::SKIPPED);
    link.resume_auto_sync();
    EXPECT_FALSE(a.engine->auto_sync_active());
}

TEST_F(EngineRestoreLinkTest, AutoSyncStopsAndResumesAsConfigured) {
    config.set("sync.auto_sync", true);
    config.set("sync.interval_minutes", 7);
    link.resume_auto_sync();
    // The setting is in minutes and the engine's interval in milliseconds: 7 gives 420000.
    EXPECT_EQ(a.engine->auto_sync_interval_ms(), 7 * 60 * 1000);
    link.stop_auto_sync();
    EXPECT_FALSE(a.engine->auto_sync_active());
    // Idle already: the wait ends at once.
    EXPECT_TRUE(finish(link.wait_for_idle(), 10000).isEmpty());
}

}  // namespace
}  // namespace marivelt::testing
