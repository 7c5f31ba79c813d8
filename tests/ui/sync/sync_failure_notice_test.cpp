/*
 * Drives real sync runs through a test harness and checks what the user sees of a failure: the
 * cloud button's state and tooltip, and toasts. A run's outcome goes from the engine to the
 * notice, which marks the bar and raises a toast only when a series of failures begins. Success
 * ends the series, so the next failure is announced again. The clock is replaced by a fixed one,
 * so that expected times can be written out.
 */
#include "ui/sync/sync_failure_notice.h"

#include "core/sync/engine/sync_failure_series.h"
#include "support/sync_harness.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"

#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

const QDateTime AT_10_42(QDate(2026, 3, 2), QTime(10, 42, 5));

TEST(SyncFailureSeries, StartsAtTheFirstFailureKeepsTheLatestReasonAndEndsAtASuccess) {
    SyncFailureSeries series;
    EXPECT_EQ(series.description(AT_10_42), "");
    EXPECT_TRUE(series.fail("the cloud is down", AT_10_42));
    EXPECT_FALSE(series.fail("still down", AT_10_42.addSecs(300)));
    // The second failure came at 10:47, yet the start stays 10:42: only the reason is replaced.
    EXPECT_EQ(series.description(AT_10_42.addSecs(600)), "Sync failing since 10:42: still down");
    // A day later the time alone would be ambiguous, so the date joins it.
    EXPECT_EQ(series.description(AT_10_42.addDays(1)), "Sync failing since 2 Mar 10:42: still down");
    series.succeed();
    EXPECT_FALSE(series.failing());
    EXPECT_TRUE(series.fail("down again", AT_10_42.addDays(2)));
}

// Member order matters: the notice takes references to the engine and the bar, so it is declared
// last and destroyed first.
struct SyncFailureNoticeTest : ::testing::Test {
    SyncHarness harness;
    QWidget window;
    TopBar bar;
    SyncFailureNotice notice{*harness.a->engine, bar};

    SyncFailureNoticeTest() {
        ToastManager::instance().set_parent(&window);
        notice.set_clock([] { return AT_10_42; });
        harness.a->credentials->set_master_password("correct horse");
        harness.a->add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    }
    ~SyncFailureNoticeTest() override {
        // The toast manager is shared by the whole process and outlives this window, so leftover
        // toasts go first and its parent is then cleared.
        qDeleteAll(window.findChildren<ToastNotification*>());
        ToastManager::instance().set_parent(nullptr);
    }
    QStringList toasts() const {
        QStringList messages;
        for (ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
        return messages;
    }
};

TEST_F(SyncFailureNoticeTest, FailingRunsKeepTheStateOnTheCloudButtonWithOneToastAndASuccessClearsIt) {
    SyncDevice& device = *harness.a;
    device.provider->add_fault("upload", "", FolderCloudProvider::Fault::ERROR_STATUS, 1);
    device.provider->add_fault("upload", "", FolderCloudProvider::Fault::ERROR_STATUS, 2);
    device.sync();
    // Index 1 follows "started"; value() gives an empty string when the event is absent, so the
    // check fails without reading out of range.
    ASSERT_EQ(device.events.value(1), "error: Upload failed (503): Service Unavailable");
    EXPECT_TRUE(bar.is_cloud_failing());
    EXPECT_TRUE(bar.cloud_button()->toolTip().startsWith("Sync failing since 10:42: Upload failed (503)"))
        << bar.cloud_button()->toolTip().toStdString();
    EXPECT_EQ(toasts(), QStringList({"Sync failed: Upload failed (503): Service Unavailable"}));

    // The second failure of the series is shown on the button only.
    device.sync();
    EXPECT_TRUE(device.events.value(1).startsWith("error: ")) << device.events.join(" | ").toStdString();
    EXPECT_EQ(toasts().size(), 1);
    EXPECT_TRUE(bar.is_cloud_failing());

    device.sync();
    // Both faults are used up by now, and the list holds this run's events alone.
    EXPECT_EQ(device.events, QStringList({"started", "completed"}));
    EXPECT_FALSE(bar.is_cloud_failing());
    EXPECT_EQ(bar.cloud_button()->toolTip(), "Synchronizuj teraz");
}

TEST_F(SyncFailureNoticeTest, AServiceThatCannotBeReachedIsShownOncePerSeriesUntilARunReachesIt) {
    SyncDevice& device = *harness.a;
    bool online = false;
    // Captured by reference, so changing the flag below alters what later runs find.
    device.engine->set_connectivity_probe([&online](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return online; });
    device.sync();
    ASSERT_EQ(device.events, QStringList{"skipped offline"});
    EXPECT_TRUE(bar.is_cloud_failing());
    EXPECT_TRUE(bar.cloud_button()->toolTip().startsWith("Can't reach Folder since 10:42"))
        << bar.cloud_button()->toolTip().toStdString();
    EXPECT_EQ(toasts(), QStringList{"Can't reach Folder since 10:42"});

    // Each later click of the series is shown on the button only.
    notice.set_clock([] { return AT_10_42.addSecs(600); });
    device.sync();
    EXPECT_EQ(toasts().size(), 1);
    // The clock now reads 10:52, but the tooltip keeps the time the series began.
    EXPECT_TRUE(bar.cloud_button()->toolTip().startsWith("Can't reach Folder since 10:42"));

    online = true;
    device.sync();
    EXPECT_EQ(device.events, QStringList({"started", "completed"}));
    EXPECT_FALSE(bar.is_cloud_failing());
    // Were this series still open, the next offline run would raise no toast.
    EXPECT_FALSE(notice.unreachable().failing());

    online = false;
    device.sync();
    // The first toast is still a child of the window, hence two.
    EXPECT_EQ(toasts().size(), 2) << "a new series is news again";
}

TEST_F(SyncFailureNoticeTest, ARunEndedByTheProgramClosingIsNoFailure) {
    // Emitted directly, without a run: the message is all that tells this ending from a real
    // failure.
    emit harness.a->engine->sync_error("Sync stopped: the program is closing");
    EXPECT_FALSE(bar.is_cloud_failing());
    EXPECT_TRUE(toasts().isEmpty());
}

}  // namespace
}  // namespace marivelt::testing
