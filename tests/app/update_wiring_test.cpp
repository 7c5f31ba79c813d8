/*
 * Points a controller at a fixture's update manifest, builds and shows its window, then waits for
 * the top bar's button to offer the version served.
 */
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "core/updates/update_manager.h"
#include "support/update_fixture.h"
#include "ui/main_window.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace marivelt;

// The update checker the window starts reaches the host the controller was pointed at
// and marks the top bar with the version it offers.
TEST(UpdateWiring, TheCheckerStartedWithTheWindowUsesTheGivenOptions) {
    test::UpdateFixture fixture;
    fixture.serve_manifest(fixture.manifest_for("/marivelt/marivelt.deb", "package", "99.1"));
    ApplicationController controller(*fixture.config, fixture.workers, [](CredentialStore&) { return false; });
    test::start_core_services(controller);
    const UpdateManagerOptions options = fixture.options();
    // Set before build_main_window(), because the update manager is expected to exist, with this
    // manifest URL, as soon as the window is built.
    controller.set_update_options(options);
    MainWindow& window = controller.build_main_window();
    ASSERT_NE(controller.update_manager(), nullptr);
    EXPECT_EQ(controller.update_manager()->options().manifest_url, options.manifest_url);
    controller.show_main_window();
    // The check finishes some time after the window shows, so the button is polled while events
    // are pumped.
    EXPECT_TRUE(test::pump_until([&] { return !window.top_bar()->update_button()->isHidden(); }));
    EXPECT_TRUE(window.top_bar()->update_button()->toolTip().contains("v99.1"))
        << window.top_bar()->update_button()->toolTip().toStdString();
    // The toast manager is a singleton that outlives this controller and its window.
    ToastManager::instance().set_parent(nullptr);
}
