#include "support/sync_harness.h"

#include <QFile>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

void write_cloud(SyncHarness& harness, const QString& name, const QByteArray& bytes) {
    QFile file(harness.cloud_file(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(SyncDamagedCloudFile, TheRefusalNamesTheFileAndHowToReplaceItOnEveryRunUntilAForcePush) {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;
    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    a.sync();
    b.sync();
    ASSERT_EQ(b.events.last(), "completed");
    for (const char* file : {"sync_tags_v1.json", "sync_meta.json"}) {
        const QByteArray intact = harness.cloud_bytes(file);
        write_cloud(harness, file, intact.left(intact.size() / 2) + "\x01 garbage");
        for (SyncDevice* device : {&a, &b}) {
            for (int run = 0; run < 2; ++run) {
                device->sync();
                ASSERT_EQ(device->events.size(), 2) << file;
                const QString error = device->events[1];
                EXPECT_TRUE(error.startsWith(QStringLiteral("error: The cloud copy of %1 is damaged").arg(file)))
                    << error.toStdString();
                EXPECT_TRUE(error.contains("Force Push from a device with good data replaces the cloud copy"))
                    << error.toStdString();
                // The parser's own words stay in the log.
                EXPECT_FALSE(error.contains("parse")) << error.toStdString();
                EXPECT_FALSE(error.contains("syntax")) << error.toStdString();
            }
        }
        EXPECT_TRUE(harness.cloud_bytes(file).endsWith("\x01 garbage")) << file;
        write_cloud(harness, file, intact);
    }
    // A force push from a device with good data writes over the damaged copy.
    write_cloud(harness, "sync_tags_v1.json", "\x01 garbage");
    const SyncEngine::ForcePushOutcome pushed = [&] {
        SyncEngine::ForcePushOutcome outcome;
        auto push = [&]() -> QCoro::Task<> { outcome = co_await a.engine->force_push(); };
        EXPECT_EQ(finish(push()), "");
        return outcome;
    }();
    EXPECT_EQ(pushed.kind, SyncEngine::ForcePushOutcome::Kind::PUSHED);
    b.sync();
    EXPECT_EQ(b.events.last(), "completed");
    EXPECT_EQ(b.tag_color("tag-1"), "#ff0000");
}

}  // namespace
}  // namespace marivelt::testing
