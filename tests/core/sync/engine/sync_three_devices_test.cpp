#include "core/database/database_connection.h"
#include "support/sync_harness.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace marivelt::testing {
namespace {

// Every tag a device holds, by sync_uuid, with its colour.
std::map<QString, QString> tags_of(SyncDevice& device) {
    std::map<QString, QString> tags;
    for (const DatabaseRow& row : device.database->fetchall("SELECT sync_uuid, color FROM tags"))
        tags[row[0].to_text()] = row[1].to_text();
    return tags;
}

TEST(SyncThreeDevices, RandomEditsBetweenRunsConvergeOnEveryDevice) {
    SyncHarness harness;
    SyncDevice c(harness.cloud.path(), harness.workers);
    SyncDevice* devices[] = {harness.a.get(), harness.b.get(), &c};
    std::mt19937 random(20251216);
    int clock = 0;
    const auto next_time = [&clock] {
        ++clock;
        return QStringLiteral("2025-01-01 %1:%2:00")
            .arg(10 + clock / 60, 2, 10, QLatin1Char('0'))
            .arg(clock % 60, 2, 10, QLatin1Char('0'));
    };
    int created = 0;
    for (int round = 0; round < 6; ++round) {
        for (SyncDevice* device : devices) {
            for (int edit = 0; edit < 4; ++edit) {
                const std::map<QString, QString> held = tags_of(*device);
                const int action = held.empty() ? 0 : int(random() % 3);
                if (action == 0) {
                    const QString uuid = QStringLiteral("tag-%1").arg(++created);
                    device->add_tag(uuid, uuid, QStringLiteral("#%1").arg(random() % 1000), next_time());
                    continue;
                }
                auto pick = held.begin();
                std::advance(pick, random() % held.size());
                if (action == 1) {
                    device->database->execute("UPDATE tags SET color = ?, updated_at = ? WHERE sync_uuid = ?",
                                              {QStringLiteral("#%1").arg(random() % 1000), next_time(), pick->first});
                } else {
                    const QString uuid = pick->first;
                    device->database->connection([&uuid](DatabaseConnection& connection) {
                        connection.add_tombstone(QStringLiteral("tags"), uuid);
                        connection.execute("DELETE FROM tags WHERE sync_uuid = ?", {uuid});
                    });
                }
            }
            device->sync();
            ASSERT_EQ(device->events.last(), "completed") << round << ": " << device->events.join("; ").toStdString();
        }
    }
    for (SyncDevice* device : {devices[0], devices[1], devices[2], devices[0], devices[1]}) {
        device->sync();
        ASSERT_EQ(device->events.last(), "completed");
    }
    EXPECT_EQ(tags_of(*devices[0]), tags_of(*devices[1]));
    EXPECT_EQ(tags_of(*devices[1]), tags_of(*devices[2]));
    EXPECT_FALSE(tags_of(*devices[0]).empty());
}

}  // namespace
}  // namespace marivelt::testing
