#include "ui/sync/pre_sync_undo_notice.h"

#include "support/sync_harness.h"
#include "ui/widgets/toast.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

QStringList toasts(const QWidget& window) {
    QStringList messages;
    for (ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
    return messages;
}

TEST(PreSyncUndoNotice, AReplacingPullIsToldAndTheUndoBringsTheEarlierRecordsBack) {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;
    QWidget window;
    ToastManager::instance().set_parent(&window);
    int refreshed = 0;
    int asked = 0;
    PreSyncUndoNotice notice(
        *b.engine, [&] { ++refreshed; }, &window);
    notice.set_confirm([&](QWidget*) {
        ++asked;
        return true;
    });

    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    a.sync();
    b.sync();
    b.database->execute("UPDATE tags SET color = ?, updated_at = ? WHERE sync_uuid = ?",
                        {QString("#00ff00"), QString("2024-06-01 10:00:00"), QString("tag-1")});
    SyncEngine::ForcePushOutcome pushed;
    auto push = [&]() -> QCoro::Task<> { pushed = co_await a.engine->force_push(); };
    ASSERT_EQ(finish(push()), "");
    ASSERT_EQ(pushed.kind, SyncEngine::ForcePushOutcome::Kind::PUSHED);
    b.sync();
    ASSERT_EQ(b.tag_color("tag-1"), "#ff0000");
    ASSERT_FALSE(notice.offered_copy().isEmpty());
    EXPECT_TRUE(toasts(window).contains(
        QStringLiteral("Sync: this device's records were replaced by the cloud copy another device forced. The earlier "
                       "copy is kept at %1: click here to bring back what was here before.")
            .arg(notice.offered_copy())))
        << toasts(window).join(" | ").toStdString();

    notice.offer_undo();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed > 0; }, 20000));
    EXPECT_EQ(b.tag_color("tag-1"), "#00ff00");
    EXPECT_TRUE(toasts(window).contains("Earlier records brought back; the next sync merges them with the cloud's."));
    EXPECT_TRUE(notice.offered_copy().isEmpty());

    qDeleteAll(window.findChildren<ToastNotification*>());
    ToastManager::instance().set_parent(nullptr);
}

TEST(PreSyncUndoNotice, AnUndoTheUserDeclinesChangesNothing) {
    SyncHarness harness;
    SyncDevice& b = *harness.b;
    QWidget window;
    int refreshed = 0;
    PreSyncUndoNotice notice(
        *b.engine, [&] { ++refreshed; }, &window);
    notice.set_confirm([](QWidget*) { return false; });
    b.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    emit b.engine->records_replaced(b.path("backups/marivelt_20240101_000000.db"));
    // Declined, nothing is started.
    notice.offer_undo();
    EXPECT_EQ(refreshed, 0);
    EXPECT_EQ(b.tag_color("tag-1"), "#ff0000");
}

}  // namespace
}  // namespace marivelt::testing
