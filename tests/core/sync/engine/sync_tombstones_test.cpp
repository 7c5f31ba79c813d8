/*
 * Checks that tombstones older than the cut-off disappear from the cloud payload and from both
 * devices' databases, while a recent one survives. The test plants the same three deletions in all
 * three places, then syncs A, then B, then both once more. The cloud file is read back after each
 * stage, so a device that put an expired tombstone back from its own table would be caught.
 */
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/sync_time.h"
#include "support/sync_harness.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace marivelt::testing {
namespace {

PayloadJson cloud_payload(SyncHarness& harness) {
    return PayloadJson::parse(harness.cloud_bytes("sync_tags_v1.json").toStdString());
}

std::set<std::string> tombstoned(const PayloadJson& payload) {
    std::set<std::string> uuids;
    for (const PayloadJson& tombstone : payload["tombstones"]) uuids.insert(tombstone["sync_uuid"].get<std::string>());
    return uuids;
}

TEST(SyncTombstones, TombstonesPastTheCutOffLeaveTheCloudAfterOneRunOnEachDeviceAndStayGone) {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;
    const auto now = std::chrono::system_clock::now();
    const auto days_ago = [now](int days) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        // A day is 86400 seconds, so days_ago(40) lies 3456000 seconds before `now`. Because `now`
        // is captured once, a given age yields the same text in the cloud and in both databases.
        return sync_time::format_ts(seconds - days * 86400).toStdString();
    };
    a.add_tag("tag-1", "kept", "#111111", "2025-01-01 10:00:00");
    a.sync();
    b.sync();
    // Two old deletions and a recent one, on both devices and in the cloud.
    PayloadJson payload = cloud_payload(harness);
    for (const auto& [uuid, age] :
         {std::pair{"gone-old", 40}, std::pair{"gone-older", 400}, std::pair{"gone-new", 2}}) {
        payload["tombstones"].push_back({{"entity_type", "tags"}, {"sync_uuid", uuid}, {"deleted_at", days_ago(age)}});
        for (SyncDevice* device : {&a, &b}) {
            device->database->execute(
                "INSERT INTO sync_tombstones (entity_type, sync_uuid, deleted_at) VALUES (?, ?, ?)",
                {QStringLiteral("tags"), QString::fromLatin1(uuid), QString::fromStdString(days_ago(age))});
        }
    }
    QFile file(harness.cloud_file("sync_tags_v1.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(payload_rules::file_text(payload));
    file.close();

    a.sync();
    EXPECT_EQ(a.events.last(), "completed");
    EXPECT_EQ(tombstoned(cloud_payload(harness)), std::set<std::string>({"gone-new"}));
    b.sync();
    EXPECT_EQ(b.events.last(), "completed");
    EXPECT_EQ(tombstoned(cloud_payload(harness)), std::set<std::string>({"gone-new"}));
    // Another run on each device, now against the pruned cloud. group_concat joins the rows with
    // commas, so a leftover old row would make the text differ from the single uuid.
    for (SyncDevice* device : {&a, &b}) {
        device->sync();
        EXPECT_EQ(
            device->database->fetchone("SELECT group_concat(sync_uuid) FROM sync_tombstones").value()[0].to_text(),
            "gone-new");
    }
    EXPECT_EQ(tombstoned(cloud_payload(harness)), std::set<std::string>({"gone-new"}));
}

}  // namespace
}  // namespace marivelt::testing
