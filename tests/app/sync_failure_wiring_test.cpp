/*
 * Sends the sync engine's error and completion signals by hand, with no run behind them, and
 * checks what the window makes of them. An error marks the cloud button and shows one toast; a
 * completion clears the mark.
 */
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "core/sync/engine/sync_engine.h"
#include "ui/main_window.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

TEST(SyncFailureWiring, AFailedRunMarksTheCloudButtonUntilARunSucceeds) {
    test::StartedController started;
    MainWindow& window = started.controller.build_main_window();
    SyncEngine& engine = started.controller.sync_engine();
    TopBar& bar = *window.top_bar();
    emit engine.sync_error("Upload failed (503): the service is unavailable");
    EXPECT_TRUE(bar.is_cloud_failing());
    EXPECT_TRUE(bar.cloud_button()->toolTip().contains("Upload failed (503): the service is unavailable"))
        << bar.cloud_button()->toolTip().toStdString();
    QStringList messages;
    for (ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
    EXPECT_EQ(messages, QStringList({"Sync failed: Upload failed (503): the service is unavailable"}));
    emit engine.sync_completed(SyncStats{});
    EXPECT_FALSE(bar.is_cloud_failing());
    // The toast manager is shared by the process, so the toasts go and it lets go of its parent
    // before the window is destroyed.
    qDeleteAll(window.findChildren<ToastNotification*>());
    ToastManager::instance().set_parent(nullptr);
}

}  // namespace
}  // namespace marivelt
