/*
 * Checks how a saved cloud sign-in comes back at the start of the program, and what becomes of it
 * at close and at sign-out. Each test prepares settings and tokens through the fixture, calls
 * restore_cloud_sync() and then builds the window, so the engine's provider is settled before the
 * top bar exists. Runs go to a fake service, and the checks read its files and requests, the
 * engine's signals, the cloud button and the log.
 */
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "base/config.h"
#include "core/database/database.h"
#include "core/models/host.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/signin/provider_settings.h"
#include "core/sync/signin/sync_token_store.h"
#include "support/fake_cloud_service.h"
#include "support/sync_harness.h"
#include "support/tcp_peers.h"
#include "ui/main_window.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/sync_settings.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"
#include "utils/logger.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace marivelt;
using namespace marivelt::test;

namespace {

// A OneDrive sign-in the fake still honours, as the token store keeps it.
QString signed_in_cache(FakeCloudService& fake) {
    // The token is registered with the fake so that it matches the one in the cache below. That
    // cache has an empty access token and an expiry of 0, which leaves a run the refresh token to
    // go by.
    fake.valid_refresh_tokens.insert("refresh-saved");
    return R"({"access_token": "", "refresh_token": "refresh-saved", "expires_at": 0, "scope": ""})";
}

// The member order matters: the fake service and the log folder are built before the controller
// and destroyed after it, so both are there for as long as it can use them.
struct RestoreFixture {
    FakeCloudService fake;
    QTemporaryDir logs;
    StartedController started;
    ApplicationController& controller = started.controller;

    RestoreFixture() {
        setup_logging(logs.path());
        // The store has to be unlocked for the saved sign-in to be restored; the "locked vault"
        // case locks it again to show the difference.
        controller.credential_store().set_master_password("correct horse");
        ProviderSettings providers;
        providers.onedrive_client_id = "fake-client";
        // Both addresses point at the fake, so its request list shows whether a step went to the
        // network.
        providers.onedrive = {fake.graph_base(), fake.authority()};
        controller.set_provider_settings(providers);
    }
    // Signed in to OneDrive at the last run, with these settings besides.
    void signed_in_before(std::initializer_list<std::pair<const char*, Json>> settings = {}) {
        started.config.set("sync.provider", "OneDrive");
        // Applied after the default provider, so a setting with the same key wins:
        // {"sync.provider", "None"} replaces "OneDrive", while the tokens below are still saved
        // under OneDrive.
        for (const auto& [key, value] : settings) started.config.set(key, value);
        controller.sync_tokens().save_tokens("OneDrive", signed_in_cache(fake), "");
    }
    // Gives a run something to push, so that its summary has a count to show.
    void add_host() {
        Host host;
        host.label = "web-1";
        host.address = QString("10.0.0.1");
        controller.vault().hosts().create_host(host);
    }
    // Flushes first, so that lines still held by the logger are in the file. A file that cannot be
    // opened reads as empty, and a check that a text is absent then passes too.
    QByteArray log() {
        flush_logging();
        QFile file(logs.filePath("marivelt.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST(SyncRestore, EveryWayOfNotBeingSignedInLeavesTheCloudButtonHidden) {
    struct Case {
        const char* name;
        std::function<void(RestoreFixture&)> prepare;
        // Whether the log must hold the restore warning. The first three cases expect silence; the
        // last two have an unlocked vault, a provider and saved tokens, yet cannot be restored.
        bool warned;
    };
    const Case cases[] = {
        {"provider None",
         [](RestoreFixture& f) {
             f.signed_in_before({{"sync.provider", "None"}});
         },
         false},
        {"locked vault",
         [](RestoreFixture& f) {
             f.signed_in_before();
             f.controller.credential_store().lock();
         },
         false},
        {"no tokens", [](RestoreFixture& f) { f.started.config.set("sync.provider", "OneDrive"); }, false},
        {"factory error",
         [](RestoreFixture& f) {
             f.signed_in_before();
             ProviderSettings none = f.controller.provider_settings();
             // Cleared after the tokens were saved, so a sign-in exists but the provider lacks the
             // client id it needs.
             none.onedrive_client_id.clear();
             f.controller.set_provider_settings(none);
         },
         true},
        {"not signed in",
         [](RestoreFixture& f) {
             f.signed_in_before();
             // Overwrites the good tokens of signed_in_before(). An access token without a refresh
             // token does not count as signed in.
             f.controller.sync_tokens().save_tokens(
                 "OneDrive", R"({"access_token": "a", "refresh_token": "", "expires_at": 0, "scope": ""})", "");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps settings, tokens and log lines of one case out of the
        // next.
        RestoreFixture fixture;
        c.prepare(fixture);
        fixture.controller.restore_cloud_sync();
        MainWindow& window = fixture.controller.build_main_window();
        EXPECT_FALSE(fixture.controller.sync_engine().provider());
        EXPECT_TRUE(window.top_bar()->cloud_button()->isHidden());
        EXPECT_EQ(fixture.log().contains("Could not restore cloud sync provider"), c.warned);
    }
}

TEST(SyncRestore, ASavedSignInComesBackWithItsTimer) {
    RestoreFixture fixture;
    fixture.signed_in_before({{"sync.auto_sync", true}, {"sync.interval_minutes", 7}});
    fixture.controller.restore_cloud_sync();
    MainWindow& window = fixture.controller.build_main_window();
    ASSERT_TRUE(fixture.controller.sync_engine().provider());
    // The setting is in minutes and the engine's timer in milliseconds: 7 becomes 420000.
    EXPECT_EQ(fixture.controller.sync_engine().auto_sync_interval_ms(), 7 * 60 * 1000);
    EXPECT_FALSE(window.top_bar()->cloud_button()->isHidden());
    EXPECT_TRUE(fixture.log().contains("Cloud sync restored for OneDrive"));
    EXPECT_EQ(fixture.fake.server().requests().size(), 0) << "the restore went to the network";
}

TEST(SyncRestore, SyncOnStartRunsOnceAfterTheWindowShowsAndTheButtonPulsesMeanwhile) {
    RestoreFixture fixture;
    fixture.signed_in_before({{"sync.sync_on_start", true}});
    fixture.add_host();
    fixture.controller.restore_cloud_sync();
    SyncEngine& engine = fixture.controller.sync_engine();
    QSignalSpy started(&engine, &SyncEngine::sync_started);
    QSignalSpy completed(&engine, &SyncEngine::sync_completed);
    MainWindow& window = fixture.controller.build_main_window();
    TopBar& top_bar = *window.top_bar();
    bool pulsing_while_running = false;
    // Connected after the window was built. Qt calls slots in the order they were connected, so a
    // handler the window connected while it was built has already run when the pulse is read.
    QObject::connect(&engine, &SyncEngine::sync_started, [&] { pulsing_while_running = top_bar.is_cloud_pulsing(); });
    // The summary toast comes after the indicator was reset.
    std::optional<bool> pulsing_at_toast;
    // As a filter on the application it sees the show event of a toast the test has no pointer to.
    // Returning false lets each event go on to its receiver.
    struct ToastWatch : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && qobject_cast<ToastNotification*>(watched)) seen();
            return false;
        }
    } watch;
    watch.seen = [&] { pulsing_at_toast = top_bar.is_cloud_pulsing(); };
    qApp->installEventFilter(&watch);

    // Turns the event loop for a moment, so that a run scheduled too early would start and be
    // counted.
    QTest::qWait(20);
    EXPECT_EQ(started.count(), 0) << "the sync ran before the window showed";
    fixture.controller.show_main_window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed.count() == 1; }, 20000));
    // A wait of its own, because the toast may show later than the completion signal was counted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pulsing_at_toast.has_value(); }, 10000)) << "the summary toast showed";
    // Removed before the checks, so that the toast of a later run cannot change the recorded
    // value.
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(pulsing_while_running);
    ASSERT_TRUE(pulsing_at_toast) << "no summary toast";
    EXPECT_FALSE(*pulsing_at_toast);
    EXPECT_TRUE(fixture.fake.files.contains("/Marivelt/sync_meta.json"));

    // The cloud button schedules one more.
    window.top_bar()->cloud_button()->click();
    // The spy still holds the first run, so the one started by the click brings the count to 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed.count() == 2; }, 20000));
}

TEST(SyncRestore, SyncOnCloseRunsBeforeTheDatabaseClosesAndAFailureStillQuits) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "working");
        RestoreFixture fixture;
        fixture.signed_in_before({{"sync.sync_on_close", true}});
        fixture.controller.restore_cloud_sync();
        fixture.controller.build_main_window();
        SyncEngine& engine = fixture.controller.sync_engine();
        // Stays empty when no run ended, which tells "no sync ran" apart from "the database was
        // already closed".
        std::optional<bool> database_open_at_end;
        QObject::connect(&engine, &SyncEngine::sync_completed,
                         [&] { database_open_at_end = fixture.controller.database().is_open(); });
        QObject::connect(&engine, &SyncEngine::sync_error,
                         [&] { database_open_at_end = fixture.controller.database().is_open(); });
        // Revoked after the restore, so the provider is in place and the failure comes in the run
        // at close.
        if (failing) fixture.fake.revoke_grant();
        // The same result is expected in both rounds: a failed sync must not turn into a failed
        // clean-up.
        EXPECT_EQ(marivelt::testing::finish(fixture.controller.cleanup()), QString());
        ASSERT_TRUE(database_open_at_end) << "no sync ran";
        EXPECT_TRUE(*database_open_at_end);
        EXPECT_FALSE(fixture.controller.database().is_open());
        EXPECT_EQ(fixture.fake.files.contains("/Marivelt/sync_meta.json"), !failing);
        EXPECT_EQ(fixture.log().contains("Sync on close failed"), failing);
    }
}

TEST(SyncRestore, ClosingTheSettingsAfterSigningOutHidesTheCloudButton) {
    RestoreFixture fixture;
    fixture.signed_in_before();
    fixture.controller.restore_cloud_sync();
    MainWindow& window = fixture.controller.build_main_window();
    fixture.controller.show_main_window();
    window.activateWindow();
    // The shortcut below needs the window to be active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_FALSE(window.top_bar()->cloud_button()->isHidden());
    bool signed_out = false;
    // The key press below does not return while the dialog's modal loop runs, so a timer started
    // beforehand has to work the dialog from inside that loop.
    auto* poll = new QTimer(&window);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before the clicks, since an event loop run by one of them could fire the timer
        // again.
        poll->stop();
        auto* page = qobject_cast<SyncSettings*>(dialog->page(SettingsDialog::SYNC));
        if (page && page->disconnect_button()->isEnabled()) {
            page->disconnect_button()->click();
            signed_out = true;
        }
        // Reached even when the button could not be clicked. Otherwise the dialog would stay open
        // and the test would hang instead of failing at signed_out.
        dialog->reject();
    });
    poll->start();
    // Ctrl+, opens the dialog over the window.
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(signed_out);
    EXPECT_FALSE(fixture.controller.sync_engine().provider());
    EXPECT_TRUE(window.top_bar()->cloud_button()->isHidden());
}

}  // namespace
