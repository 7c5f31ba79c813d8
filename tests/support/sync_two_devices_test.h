#pragma once

#include "core/sync/payloads/sync_entity.h"
#include "core/sync/state/sync_state.h"
#include "support/sync_harness.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace marivelt::testing {

// Two devices, `a` and `b`, on one fake cloud folder, and the cloud's files as a test
// reads and damages them. A test's own fixture derives from it and adds its SetUp.
struct SyncTwoDevicesTest : ::testing::Test {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;

    PayloadJson cloud_json(const QString& name) { return PayloadJson::parse(harness.cloud_bytes(name).toStdString()); }

    void write_cloud(const QString& name, const QByteArray& bytes) {
        QFile file(harness.cloud_file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size()) << name.toStdString();
    }

    // Puts a key file in the cloud as a device that pushed it would: with its hash in the metadata.
    void publish_cloud_key(const QByteArray& bytes) {
        write_cloud("vault.key", bytes);
        PayloadJson meta = cloud_json("sync_meta.json");
        meta["file_hashes"]["vault.key"] = SyncState::compute_file_hash(harness.cloud_file("vault.key")).toStdString();
        write_cloud("sync_meta.json", QByteArray::fromStdString(meta.dump(2)));
    }
};

}  // namespace marivelt::testing
