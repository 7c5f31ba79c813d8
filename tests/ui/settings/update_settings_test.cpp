/*
 * Tests the update settings page with a real update manager and a local HTTP server that plays the
 * manifest. The page saves what the user edits to the config file, asks the manager for checks and
 * shows their results. Several tests add a main window and a notice, to tell manual checks, which
 * open a dialog, from automatic ones, which mark the top bar. Checks run asynchronously, so the
 * tests pump the event loop, and slow manifests hold a check open while something else happens.
 */
#include "ui/settings/update_settings.h"

#include "app/update_notice.h"
#include "core/updates/update_manager.h"
#include "support/recording_main_window.h"
#include "support/timer_mark.h"
#include "support/update_fixture.h"
#include "ui/dialogs/update_dialog.h"
#include "ui/settings/settings_test_support.h"
#include "ui/top_bar.h"
#include "ui/widgets/toggle_switch.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace marivelt;
using namespace marivelt::test;

namespace {

class UpdateSettingsTest : public ::testing::Test, public UpdateFixture {
protected:
    // Reads the file on disk rather than the config object, so a test sees what was really saved.
    // A file that cannot be opened gives a null value.
    Json stored_file() const {
        QFile file(config->config_path());
        if (!file.open(QIODevice::ReadOnly)) return Json();
        return Json::parse(file.readAll().toStdString());
    }

    // The delay keeps a check in flight long enough for a test to click or delete something before
    // the answer arrives.
    void serve_slow_manifest(const QByteArray& body, int delay_ms) {
        HttpTestResponse response = HttpTestResponse::json(200, body);
        response.delay_ms = delay_ms;
        server.route("GET", MANIFEST_PATH, response);
    }

    // Closes the next update dialog that opens; gives whether one did. Polled from a
    // timer, since the dialog runs its own event loop.
    bool close_next_update_dialog() {
        bool closed = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                // Hidden dialogs are passed over, so one that is already closed does not count as
                // the next to open.
                if (auto* dialog = qobject_cast<UpdateDialog*>(widget); dialog && dialog->isVisible()) {
                    dialog->reject();
                    closed = true;
                }
            }
        });
        poll.start();
        // After the dialog is rejected, 20 ms more let the code that opened it finish. If no
        // dialog came, the && skips that and the result is false.
        return pump_until([&] { return closed; }) && (pump_events_for(20), true);
    }
};

}  // namespace

TEST_F(UpdateSettingsTest, BuildingShowsStoredValuesAndWritesNothing) {
    // Only the older key in hours is set, and the page has to show it in minutes: 2 hours become
    // 120.
    config->set("updates.check_interval_hours", 2);
    const Json before = stored_file();
    UpdateSettings page(*config);
    EXPECT_EQ(page.interval_box()->value(), 120);
    EXPECT_TRUE(page.auto_check_switch()->is_checked());
    EXPECT_EQ(stored_file(), before);

    // 50000 minutes is above the box's limit, so it shows 10080, which is seven days. The stored
    // value must stay as it was, since merely opening the page is not an edit.
    config->set("updates.check_interval_minutes", 50000);
    UpdateSettings held(*config);
    EXPECT_EQ(held.interval_box()->value(), 10080);
    EXPECT_EQ(config->get("updates.check_interval_minutes"), 50000);
}

TEST_F(UpdateSettingsTest, TypingAnIntervalSavesEachStepAndChecksOnceAfterTheLast) {
    serve_manifest({{"schema_version", 1}, {"version", "0.1"}});
    auto manager = make_manager();
    UpdateSettings page(*config, manager.get());
    page.show();
    // Keys go to the spin box's inner line edit. With its text selected, the first key replaces
    // the old value instead of adding to it.
    QLineEdit* edit = page.interval_box()->findChild<QLineEdit*>();
    edit->selectAll();
    QList<Json> saved;
    for (const char* key : {"1", "2", "0"}) {
        QTest::keyClicks(edit, QString::fromLatin1(key));
        // Read straight after each key: the intermediate values 1 and 12 are saved too, although
        // only the last step may lead to a check.
        saved << stored_file()["updates"]["check_interval_minutes"];
    }
    EXPECT_EQ(saved, (QList<Json>{1, 12, 120}));
    // The check after the last step, then a while for another that must not come.
    ASSERT_TRUE(pump_until([&] { return server.request_count(MANIFEST_PATH) >= 1 && !manager->is_checking(); }));
    // A check started by one of the earlier steps would show up as a second request within this
    // time.
    ASSERT_TRUE(wait_past(std::chrono::milliseconds(300)));
    EXPECT_EQ(server.request_count(MANIFEST_PATH), 1);

    // Off: saved, and no more checks.
    page.auto_check_switch()->set_checked(false);
    // Emitted by hand, so that the step does not depend on set_checked sending the signal itself.
    Q_EMIT page.auto_check_switch()->toggled(false);
    EXPECT_EQ(stored_file()["updates"]["auto_check"], false);
    // The interval can still be edited and saved while automatic checks are off, but it must not
    // start them again.
    page.interval_box()->setValue(30);
    EXPECT_EQ(stored_file()["updates"]["check_interval_minutes"], 30);
    pump_events_for(300);
    EXPECT_EQ(server.request_count(MANIFEST_PATH), 1);
    EXPECT_FALSE(manager->is_running());
}

TEST_F(UpdateSettingsTest, CheckNowReportsTheLatestVersionAndFailures) {
    auto manager = make_manager();
    UpdateSettings page(*config, manager.get());
    // Version 999.0 counts as an update in the tests that use schema 1; under schema 2 the page
    // must not offer it and reports the latest version.
    serve_manifest({{"schema_version", 2}, {"version", "999.0"}});
    page.check_button()->click();
    EXPECT_EQ(page.check_button()->text(), "Checking…");
    ASSERT_TRUE(pump_until([&] { return page.check_button()->isEnabled(); }));
    EXPECT_EQ(page.status_label()->text(), "You are running the latest version.");
    // The manual mark has to be cleared when the check ends, or later automatic results would be
    // taken for manual ones.
    EXPECT_FALSE(manager->manual_check());

    // Replaces the earlier answer for the same path, so the second click meets a failing server.
    server.route("GET", MANIFEST_PATH, HttpTestResponse::text(503, "down"));
    page.check_button()->click();
    ASSERT_TRUE(pump_until([&] { return !page.is_busy(); }));
    EXPECT_EQ(page.status_label()->text(), "Error: Update check failed: HTTP 503");
    EXPECT_EQ(page.check_button()->text(), "Check now");
}

TEST_F(UpdateSettingsTest, AFailureStaysInTheDangerColourOfAThemeSwitchedAfterIt) {
    LiveTheme theme;
    theme.switch_to("dark");
    auto manager = make_manager();
    UpdateSettings page(*config, manager.get());
    server.route("GET", MANIFEST_PATH, HttpTestResponse::text(503, "down"));
    page.check_button()->click();
    ASSERT_TRUE(pump_until([&] { return !page.is_busy(); }));
    ASSERT_EQ(page.status_label()->text(), "Error: Update check failed: HTTP 503");

    theme.switch_to("light");
    // The colour is compared after the switch, so a style sheet left over from the dark theme does
    // not pass unless both themes share the colour.
    EXPECT_TRUE(page.status_label()->styleSheet().contains(Colors::DANGER))
        << page.status_label()->styleSheet().toStdString();
}

TEST_F(UpdateSettingsTest, CheckNowDuringAnAutomaticCheckLeavesTheStatus) {
    RecordingMainWindow window;
    auto manager = make_manager();
    UpdateNotice notice(*manager, window);
    UpdateSettings page(*config, manager.get());
    serve_slow_manifest(R"({"schema_version": 1, "version": "999.0"})", 300);
    // Started before the click and held open for 300 ms, so the click lands in the middle of an
    // automatic check.
    auto automatic = manager->check_for_update();

    page.check_button()->click();
    EXPECT_EQ(page.check_button()->text(), "Check now");
    EXPECT_TRUE(page.check_button()->isEnabled());
    EXPECT_EQ(page.status_label()->text(), "");
    // The click must not turn the running check into a manual one; if it did, the result would go
    // to a dialog and not to the top bar.
    EXPECT_FALSE(manager->manual_check());

    EXPECT_TRUE(wait_for(std::move(automatic)).has_value());
    // The page also shows what an automatic check found, although its own click had no effect.
    EXPECT_EQ(page.status_label()->text(), "Update available: v999.0");
    EXPECT_TRUE(notice.pending().has_value());
    // isVisibleTo asks whether the button would show if the window did, so the answer does not
    // depend on the window being on screen.
    EXPECT_TRUE(window.top_bar()->update_button()->isVisibleTo(&window));
}

TEST_F(UpdateSettingsTest, AManualFindMarksNoTopBarButTheNextAutomaticOneDoes) {
    RecordingMainWindow window;
    auto manager = std::make_unique<UpdateManager>(*config, workers, options(), &window);
    UpdateNotice notice(*manager, window);
    UpdateSettings page(*config, manager.get());
    serve_manifest({{"schema_version", 1}, {"version", "999.0"}});

    page.check_button()->click();
    // The find is reported in a modal dialog, which has to be closed before the test can go on to
    // the checks below.
    EXPECT_TRUE(close_next_update_dialog());
    EXPECT_FALSE(notice.pending().has_value());
    EXPECT_FALSE(window.top_bar()->update_button()->isVisibleTo(&window));
    EXPECT_FALSE(manager->manual_check());

    // The same manifest is served again; the one difference is that the manager is asked directly
    // and not through the page's button.
    EXPECT_TRUE(wait_for(manager->check_for_update()).has_value());
    EXPECT_TRUE(notice.pending().has_value());
    EXPECT_TRUE(window.top_bar()->update_button()->isVisibleTo(&window));
    manager.release();  // the window owns it
}

TEST_F(UpdateSettingsTest, AResultOutlivesTheClosedSettingsDialog) {
    RecordingMainWindow window;
    // The window is the manager's parent and deletes it, so the manager outlives the settings
    // dialog created below.
    auto* manager = new UpdateManager(*config, workers, options(), &window);
    serve_slow_manifest(R"({"schema_version": 1, "version": "999.0"})", 200);
    auto* host = new QWidget(&window, Qt::Dialog);
    auto* page = new UpdateSettings(*config, manager, host);
    page->check_button()->click();
    EXPECT_TRUE(manager->manual_check());
    // Deletes the page along with its host while the 200 ms answer is still on its way. The result
    // must then reach the user without touching the page.
    delete host;

    EXPECT_TRUE(close_next_update_dialog());
    // Clearing the manual mark must not be left to the page, which no longer exists.
    EXPECT_FALSE(manager->manual_check());
}
