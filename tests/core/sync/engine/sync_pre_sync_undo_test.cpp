#include "support/sync_harness.h"
#include "support/task_runner.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

SyncEngine::ForcePushOutcome force_push(SyncDevice& device) {
    SyncEngine::ForcePushOutcome outcome;
    auto push = [&]() -> QCoro::Task<> { outcome = co_await device.engine->force_push(); };
    EXPECT_EQ(finish(push()), "");
    return outcome;
}

TEST(SyncPreSyncUndo, AFullPullThatReplacedNewerWorkSaysSoAndTheCopyBringsItBackToBeMergedAgain) {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;
    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    a.sync();
    b.sync();
    ASSERT_EQ(b.tag_color("tag-1"), "#ff0000");
    QStringList replaced;
    QObject::connect(b.engine.get(), &SyncEngine::records_replaced, [&](const QString& copy) { replaced << copy; });

    // B's newer edit has not reached the cloud when A forces its copy.
    b.database->execute("UPDATE tags SET color = ?, updated_at = ? WHERE sync_uuid = ?",
                        {QString("#00ff00"), QString("2024-06-01 10:00:00"), QString("tag-1")});
    b.add_tag("tag-2", "only on b", "#0000ff", "2024-06-01 10:00:00");
    ASSERT_EQ(force_push(a).kind, SyncEngine::ForcePushOutcome::Kind::PUSHED);
    b.sync();
    ASSERT_EQ(b.events.last(), "completed");
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_TRUE(QFileInfo(replaced[0]).isFile()) << replaced[0].toStdString();
    EXPECT_EQ(b.tag_color("tag-1"), "#ff0000");
    EXPECT_FALSE(b.tag_color("tag-2"));

    const auto restored = run_task(b.engine->restore_pre_sync_copy(replaced[0]));
    ASSERT_EQ(restored.value, std::optional<bool>(true)) << restored.error.toStdString();
    EXPECT_EQ(b.tag_color("tag-1"), "#00ff00");
    EXPECT_EQ(b.tag_color("tag-2"), "#0000ff");

    // Merged as any other edit: the newer record wins on both devices.
    b.sync();
    EXPECT_EQ(b.events.last(), "completed");
    a.sync();
    EXPECT_EQ(a.tag_color("tag-1"), "#00ff00");
    EXPECT_EQ(a.tag_color("tag-2"), "#0000ff");
    EXPECT_EQ(replaced.size(), 1);
}

TEST(SyncPreSyncUndo, ARegularRunReplacesNothingAndARestoreWaitsForNoRun) {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    QStringList replaced;
    QObject::connect(a.engine.get(), &SyncEngine::records_replaced, [&](const QString& copy) { replaced << copy; });
    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    a.sync();
    a.sync();
    EXPECT_TRUE(replaced.isEmpty());
    const auto missing = run_task(a.engine->restore_pre_sync_copy(a.path("backups/none.db")));
    EXPECT_FALSE(missing.value);
    EXPECT_EQ(a.tag_color("tag-1"), "#ff0000");
}

}  // namespace
}  // namespace marivelt::testing
