#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "support/sync_two_devices_test.h"

#include <QFile>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

// Which payload files a device's last runs downloaded, by name.
int downloads(SyncDevice& device, const char* file) {
    return device.provider->calls_of("download").count(QStringLiteral("/Marivelt/%1").arg(QLatin1String(file)));
}

constexpr const char* RECORDS = "sync_records_v2.json";
constexpr const char* IDENTITIES = "sync_identities_v1.json";
constexpr const char* AUXILIARY = "sync_auxiliary_v1.json";

struct PayloadSkipTest : SyncTwoDevicesTest {
    void SetUp() override {
        for (SyncDevice* device : {&a, &b}) {
            device->engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
            device->database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        }
        a.credentials->set_master_password("correct horse");
        QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed,
                         [this] { b.credentials->unlock("correct horse"); });
        a.database->execute(
            "INSERT INTO identities (id, sync_uuid, vault_id, label, username, auth_type) VALUES "
            "(1, 'i-1', 1, 'admin', 'root', 'password')");
        a.database->execute(
            "INSERT INTO hosts (id, sync_uuid, vault_id, label, address, ssh_identity_id, updated_at) VALUES "
            "(1, 'h-1', 1, 'web', '10.0.0.1', 1, '2024-05-01 10:00:00'), "
            "(2, 'h-2', 1, 'db', '10.0.0.2', 1, '2024-05-01 10:00:00')");
        a.database->execute(
            "INSERT INTO connection_history (sync_uuid, host_id, host_label, protocol, connected_at) VALUES "
            "('c-1', 2, 'db', 'ssh', datetime('now', '-1 day'))");
    }

    // Both devices through their first runs and the ones that find them in step.
    void settle() {
        for (SyncDevice* device : {&a, &b, &a, &b}) {
            device->sync();
            ASSERT_TRUE(device->events.contains("completed")) << device->events.join("; ").toStdString();
        }
    }
    void clear_calls() {
        a.provider->clear_calls();
        b.provider->clear_calls();
    }
};

TEST_F(PayloadSkipTest, AnEditCyclesThePayloadsWhoseExportItChangesAndNoOther) {
    settle();
    clear_calls();
    a.sync();
    b.sync();
    for (const char* file : {RECORDS, IDENTITIES, AUXILIARY}) {
        EXPECT_EQ(downloads(a, file), 0) << file;
        EXPECT_EQ(downloads(b, file), 0) << file;
    }

    // A host's label: the other payloads only name hosts by their sync_uuid.
    a.database->execute("UPDATE hosts SET label = 'web 2', updated_at = '2024-06-01 10:00:00' WHERE sync_uuid = 'h-1'");
    clear_calls();
    a.sync();
    b.sync();
    EXPECT_EQ(downloads(a, RECORDS), 1);
    EXPECT_EQ(downloads(b, RECORDS), 1);
    EXPECT_EQ(b.database->fetchone("SELECT label FROM hosts WHERE sync_uuid = 'h-1'").value()[0].to_text(), "web 2");
    for (const char* file : {IDENTITIES, AUXILIARY}) {
        EXPECT_EQ(downloads(a, file), 0) << file;
        EXPECT_EQ(downloads(b, file), 0) << file;
    }

    // A host that goes takes its name out of the history rows that named it.
    a.database->delete_synced("hosts", QStringLiteral("hosts"), "sync_uuid = ?", {QStringLiteral("h-2")});
    clear_calls();
    a.sync();
    EXPECT_EQ(downloads(a, AUXILIARY), 1);
    b.sync();
    EXPECT_TRUE(b.events.contains("completed")) << b.events.join("; ").toStdString();
    EXPECT_FALSE(b.database->fetchone("SELECT 1 FROM hosts WHERE sync_uuid = 'h-2'"));
    EXPECT_TRUE(b.database->fetchone("SELECT host_id IS NULL FROM connection_history WHERE sync_uuid = 'c-1'")
                    .value()[0]
                    .to_bool());
}

TEST_F(PayloadSkipTest, AfterAnApplyTheNextRunDownloadsOnlyWhereTheRowsDoNotGiveTheCloudsCopy) {
    a.sync();
    b.sync();
    ASSERT_TRUE(b.events.contains("completed")) << b.events.join("; ").toStdString();
    b.provider->clear_calls();
    b.sync();
    for (const char* file : {RECORDS, IDENTITIES, AUXILIARY}) EXPECT_EQ(downloads(b, file), 0) << file;
    EXPECT_FALSE(b.stats->any());

    // A record the apply had to leave out (its host is unknown there) keeps its file
    // merged at every run.
    PayloadJson auxiliary = PayloadJson::parse(harness.cloud_bytes(AUXILIARY).toStdString());
    auxiliary["port_forward_rules"].push_back({{"sync_uuid", "r-1"},
                                               {"updated_at", "2024-05-01T10:00:00Z"},
                                               {"host_sync_uuid", "h-unknown"},
                                               {"direction", "local"},
                                               {"local_port", 8080}});
    QFile file(harness.cloud_file(AUXILIARY));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(payload_rules::file_text(auxiliary));
    file.close();
    for (int run = 0; run < 2; ++run) {
        b.provider->clear_calls();
        b.sync();
        EXPECT_TRUE(b.events.contains("completed")) << b.events.join("; ").toStdString();
        EXPECT_EQ(downloads(b, AUXILIARY), 1) << run;
    }
}

TEST_F(PayloadSkipTest, AfterItsUploadADeviceDownloadsOnlyTheFilesWhoseServiceHashNamesOtherBytes) {
    a.provider->set_content_hash_known(true);
    a.sync();
    ASSERT_TRUE(a.events.contains("completed")) << a.events.join("; ").toStdString();
    a.provider->clear_calls();
    a.sync();
    for (const char* file : {RECORDS, IDENTITIES, AUXILIARY}) EXPECT_EQ(downloads(a, file), 0) << file;
    EXPECT_FALSE(a.stats->any());

    // Another writer's copy of the records file: its hash names other bytes.
    PayloadJson records = PayloadJson::parse(harness.cloud_bytes(RECORDS).toStdString());
    for (PayloadJson& host : records["hosts"]) {
        if (host["sync_uuid"] == "h-1") {
            host["label"] = "web elsewhere";
            host["updated_at"] = "2025-01-01T10:00:00Z";
        }
    }
    QFile file(harness.cloud_file(RECORDS));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(payload_rules::file_text(records));
    file.close();
    a.provider->clear_calls();
    a.sync();
    EXPECT_TRUE(a.events.contains("completed")) << a.events.join("; ").toStdString();
    EXPECT_EQ(downloads(a, RECORDS), 1);
    for (const char* file : {IDENTITIES, AUXILIARY}) EXPECT_EQ(downloads(a, file), 0) << file;
    EXPECT_EQ(a.database->fetchone("SELECT label FROM hosts WHERE sync_uuid = 'h-1'").value()[0].to_text(),
              "web elsewhere");
}

}  // namespace
}  // namespace marivelt::testing
