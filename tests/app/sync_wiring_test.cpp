/*
 * Checks what the application controller adds around the sync engine: the settings it hands over,
 * the texts it makes of a run's counts, the re-unlock question and the order of a quit. The first
 * tests call the controller or emit engine signals directly, with no run. The later ones use
 * QuitFixture, where real runs work on a folder standing for the cloud and can be held at a chosen
 * call. The run, the clean-up and the dialogs share one event loop, so the tests wait by turning
 * it and act from timers while something else is waiting.
 */
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "base/config.h"
#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "core/sync/engine/sync_engine.h"
#include "support/folder_cloud_provider.h"
#include "support/sync_harness.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/main_window.h"
#include "ui/sync/finishing_sync_notice.h"
#include "ui/vault/hosts/host_list_widget.h"
#include "ui/vault/vault_page.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/crypto.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <QDateTime>
#include <QTimer>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

TEST(SyncWiring, TheEngineTakesTheConfiguredStrategyAndFolder) {
    struct Case {
        const char* setting;
        ConflictStrategy strategy;
    };
    const Case cases[] = {{"keep_remote", ConflictStrategy::KEEP_REMOTE},
                          {"keep_local", ConflictStrategy::KEEP_LOCAL},
                          {"newest please", ConflictStrategy::LAST_WRITE_WINS}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ConfigManager config(dir.path());
        config.set("sync.conflict_strategy", c.setting);
        config.set("sync.cloud_folder", "/Elsewhere");
        WorkerPool workers;
        ApplicationController controller(config, workers, [](CredentialStore&) { return false; });
        // Called after the settings are in place, since the engine is checked for the values it
        // took at its start.
        test::start_core_services(controller);
        EXPECT_EQ(controller.sync_engine().conflict_resolver().strategy(), c.strategy) << c.setting;
        EXPECT_EQ(controller.sync_engine().cloud_folder(), "/Elsewhere");
        EXPECT_FALSE(controller.sync_engine().provider());
        EXPECT_FALSE(controller.sync_engine().auto_sync_active());
    }
}

TEST(SyncWiring, TheSummaryNamesOnlyTheCountsThatMoved) {
    EXPECT_EQ(ApplicationController::sync_summary({}), "");
    // The braces fill the counts in the order added, updated, deleted, pushed. {1, 0, 0, 2}
    // therefore names the first and the last, and a run that moved nothing gives an empty text.
    EXPECT_EQ(ApplicationController::sync_summary({1, 0, 0, 2}), "Sync: +1 added, ↑2 pushed");
    EXPECT_EQ(ApplicationController::sync_summary({3, 4, 5, 6}), "Sync: +3 added, ~4 updated, -5 deleted, ↑6 pushed");
}

TEST(SyncWiring, AFullPullSaysWhatItReplacedAndDroppedNotWhatItInsertedAgain) {
    SyncStats pulled;
    // This count must not turn up in the texts below: after a full pull the six are records put in
    // again, not new ones.
    pulled.added = 6;
    pulled.full_pull = true;
    EXPECT_EQ(ApplicationController::sync_summary(pulled, true), "Sync: replaced by the cloud copy");
    pulled.dropped = 2;
    EXPECT_EQ(ApplicationController::sync_summary(pulled, true),
              "Sync: replaced by the cloud copy; 2 of this device's records were dropped, bring them back from the "
              "Sync page");
    // The second argument decides whether the text points to the Sync page for getting the dropped
    // records back. It makes a difference once something was dropped.
    EXPECT_EQ(ApplicationController::sync_summary(pulled, false),
              "Sync: replaced by the cloud copy; 2 of this device's records were dropped");
}

TEST(SyncWiring, ARunThatLeftRecordsOutSaysHowManyBesideItsSummary) {
    test::StartedController started;
    MainWindow& window = started.controller.build_main_window();
    SyncStats stats;
    stats.added = 1;
    stats.not_applied = 2;
    emit started.controller.sync_engine().sync_completed(stats);
    QStringList messages;
    for (ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
    // Sorted because the order of the window's children is not what is tested; the text starting
    // with a digit comes first.
    messages.sort();
    EXPECT_EQ(messages, QStringList({"2 records could not be applied", "Sync: +1 added"}));
    // The toasts and the shared manager's parent are cleared while the window still exists, so
    // nothing of it is carried into the next test.
    qDeleteAll(window.findChildren<ToastNotification*>());
    ToastManager::instance().set_parent(nullptr);
}

TEST(SyncWiring, APulledSettingsFileReachesTheRunningConfiguration) {
    test::StartedController started;
    started.controller.build_main_window();
    QFile file(started.config.config_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"sync": {"cloud_folder": "/FromTheCloud"}})");
    // Closed before the signal, because the new content may still be in the file's buffer and the
    // configuration would read an incomplete file.
    file.close();
    // The file was written without going through the configuration object, so this signal is what
    // makes it read the file again.
    emit started.controller.sync_engine().config_pulled();
    EXPECT_EQ(started.config.get_string("sync.cloud_folder"), "/FromTheCloud");
}

// A started controller with its window, a sync engine on a folder cloud that is always
// online, and the log in a folder of its own.
struct QuitFixture {
    // Both folders are declared before the controller and so are removed after it is gone.
    QTemporaryDir logs;
    QTemporaryDir cloud;
    test::StartedController started;
    ApplicationController& controller = started.controller;
    SyncEngine& engine = controller.sync_engine();
    // Shared with the engine, so a test can hold or release a call of the very provider a run is
    // using.
    std::shared_ptr<testing::FolderCloudProvider> provider =
        std::make_shared<testing::FolderCloudProvider>(cloud.path());
    // Whether the database was open when each run ended.
    QList<bool> open_at_run_end;
    // One entry for each run that ended, in step with open_at_run_end: "completed", or "error: "
    // and the message.
    QStringList outcomes;

    QuitFixture() {
        setup_logging(logs.path());
        controller.credential_store().set_master_password("correct horse");
        controller.build_main_window();
        // Answers at once that the cloud is reachable, so a run does not depend on the network of
        // the machine.
        engine.set_connectivity_probe([](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return true; });
        engine.set_provider(provider);
        QObject::connect(&engine, &SyncEngine::sync_completed, [this] {
            outcomes << "completed";
            open_at_run_end << controller.database().is_open();
        });
        QObject::connect(&engine, &SyncEngine::sync_error, [this](const QString& message) {
            outcomes << "error: " + message;
            open_at_run_end << controller.database().is_open();
        });
    }
    QByteArray log() {
        flush_logging();
        QFile file(logs.filePath("marivelt.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Meant for after the clean-up. It asks for exactly one run that completed while the database
    // was open, and then for a closed database, an idle engine and no busy worker thread. A second
    // run or a failed one breaks the first check.
    void expect_clean_end() {
        EXPECT_EQ(outcomes, QStringList{"completed"});
        EXPECT_EQ(open_at_run_end, QList<bool>{true});
        EXPECT_FALSE(controller.database().is_open());
        EXPECT_FALSE(engine.is_running());
        EXPECT_EQ(started.workers.thread_pool().activeThreadCount(), 0);
        const QByteArray text = log();
        EXPECT_FALSE(text.contains("[ERROR")) << text.toStdString();
        EXPECT_FALSE(text.contains("did not end")) << text.toStdString();
    }
};

TEST(SyncWiring, AQuitDuringARunLetsItFinishBeforeTheDatabaseCloses) {
    QuitFixture fixture;
    // The run stops at this call and sets `reached`, then stays there until release(). This puts
    // the quit in the middle of a run without relying on timing.
    const auto gate = fixture.provider->pause_at("create_folder", "/Marivelt");
    fixture.controller.on_quick_sync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 10000));
    // The run is let go while the clean-up already waits for it.
    QTimer::singleShot(200, [gate] { gate->release(); });
    EXPECT_EQ(testing::finish(fixture.controller.cleanup()), QString());
    fixture.expect_clean_end();
    EXPECT_TRUE(QFile::exists(fixture.cloud.filePath("Marivelt/sync_meta.json")));
}

// Takes the task by value, so the coroutine owns it for as long as it runs. The flag must outlive
// the coroutine. It is set after the task has ended normally; a task that throws leaves it false,
// and the waiting test times out.
QCoro::Task<> run_then_mark(QCoro::Task<> task, bool* done) {
    co_await std::move(task);
    *done = true;
}

// The network stalls under a run when the user quits: the window is gone, so a small one
// says what the program still waits for, and its Quit Now ends the wait at once.
TEST(SyncWiring, AQuitWaitingForAStalledRunSaysSoStopsTheTimerAndQuitNowEndsTheWait) {
    QuitFixture fixture;
    // Gives the quit a running timer to stop, which is checked below.
    fixture.engine.start_auto_sync(5);
    const auto gate = fixture.provider->pause_at("create_folder", "/Marivelt");
    fixture.controller.on_quick_sync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 10000));
    bool cleaned = false;
    // Started without waiting for its end, unlike finish() in the test above, because the test has
    // to look at the notice while the clean-up is still waiting.
    start_task(run_then_mark(fixture.controller.cleanup(), &cleaned));
    FinishingSyncNotice* notice = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (notice = fixture.controller.finishing_sync_notice()) && notice->isVisible(); }, 10000))
        << "the quit waits without a word";
    EXPECT_EQ(notice->findChild<QLabel*>("finishingSyncTitle")->text(), "Finishing sync…");
    EXPECT_FALSE(fixture.engine.auto_sync_active()) << "the timer still runs during the quit";
    EXPECT_FALSE(fixture.controller.main_window()->isVisible());

    // A second start meanwhile is told what is going on.
    notice->hide();
    fixture.controller.raise_main_window();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(fixture.controller.main_window()->isVisible());

    notice->quit_now_button()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cleaned; }, 10000)) << "Quit Now did not end the wait";
    EXPECT_FALSE(fixture.controller.database().is_open());
    EXPECT_FALSE(notice->isVisible());
    // Quit Now ended the wait, not the held call. The run is let go and waited for here, so that
    // it does not outlast the fixture.
    gate->release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fixture.engine.is_running(); }, 10000));
}

// The last sync at close over a network that stalls holds the quit for seconds only:
// what it did not send, the next run does.
TEST(SyncWiring, ASyncOnCloseOverAStalledNetworkHoldsTheQuitWithinItsBound) {
    QuitFixture fixture;
    // No run is started by hand in this test: the one that reaches the gate comes from the
    // clean-up.
    fixture.started.config.set("sync.sync_on_close", true);
    const auto gate = fixture.provider->pause_at("create_folder", "/Marivelt");
    bool cleaned = false;
    start_task(run_then_mark(fixture.controller.cleanup(), &cleaned));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 10000)) << "no sync on close";
    ASSERT_TRUE(fixture.controller.finishing_sync_notice());
    EXPECT_TRUE(fixture.controller.finishing_sync_notice()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return cleaned; }, 30000)) << "the quit waited past its bound";
    EXPECT_FALSE(fixture.controller.database().is_open());
    // Shows that the quit went on because its own limit ran out, as the gate is still closed at
    // this point.
    EXPECT_TRUE(fixture.log().contains("Sync on close did not finish in time"));
    gate->release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fixture.engine.is_running(); }, 10000));
}

TEST(SyncWiring, AQuitWhileTheReUnlockQuestionIsOpenRejectsItAndTheRunEnds) {
    // Makes deriving keys from passwords quick. The value holds for the whole process, so the real
    // count is put back once the derivations are done.
    set_kdf_iterations_for_testing(1000);
    QuitFixture fixture;
    // The other device set up the vault and synced first; this one has no key file of its
    // own and is locked, so it takes the cloud's key and has to ask for its password.
    testing::SyncDevice other(fixture.cloud.path(), fixture.started.workers);
    other.credentials->set_master_password("another password");
    other.sync();
    ASSERT_TRUE(other.events.contains("completed")) << other.events.join(", ").toStdString();
    fixture.controller.credential_store().lock();
    // Taken together with the lock above: with no key of its own the device takes the cloud's key,
    // where a differing key file would end the run with an error instead.
    ASSERT_TRUE(QFile::remove(fixture.started.config.vault_key_path()));

    bool question_seen = false;
    bool cleaned = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        MasterPasswordDialog* dialog = fixture.controller.reunlock_dialog();
        if (!dialog || !dialog->isVisible()) return;
        // Stopped first, so that the clean-up is started once even though the event loop goes on
        // turning.
        poll.stop();
        question_seen = true;
        EXPECT_EQ(dialog->parentWidget(), static_cast<QWidget*>(fixture.controller.main_window()));
        // The quit comes from inside the question's modal loop, as the tray's Quit would.
        start_task(run_then_mark(fixture.controller.cleanup(), &cleaned));
    });
    poll.start();
    fixture.controller.on_quick_sync();
    // Reaching this needs the clean-up to close the question itself, as nobody answers it here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cleaned; }, 20000));
    set_kdf_iterations_for_testing(PBKDF2_ITERATIONS);
    EXPECT_TRUE(question_seen);
    EXPECT_FALSE(fixture.controller.reunlock_dialog());
    // The rejected question still counts as a completed run, not as an error.
    fixture.expect_clean_end();
    EXPECT_TRUE(fixture.log().contains("Vault key changed on remote — prompting for re-unlock"));
}

TEST(SyncWiring, TheVaultPageFollowsTheLockOfAChangedVaultKeyAndTheReUnlock) {
    set_kdf_iterations_for_testing(1000);
    QuitFixture fixture;
    testing::SyncDevice other(fixture.cloud.path(), fixture.started.workers);
    other.credentials->set_master_password("another password");
    other.sync();
    ASSERT_TRUE(other.events.contains("completed")) << other.events.join(", ").toStdString();
    VaultPage* page = fixture.controller.vault_page();
    ASSERT_NE(page, nullptr);
    QPushButton* new_host = page->host_list()->new_button();
    // The state to start from: without it, the disabled button seen later would prove nothing.
    ASSERT_TRUE(new_host->isEnabled());
    // This device has no key file of its own and is locked, so it takes the cloud's key
    // and asks for the password that opens it.
    fixture.controller.credential_store().lock();
    ASSERT_TRUE(QFile::remove(fixture.started.config.vault_key_path()));

    bool locked_while_asked = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        MasterPasswordDialog* dialog = fixture.controller.reunlock_dialog();
        // Waits also for the dialog to be idle and the host list to be rebuilt, because the button
        // follows the lock after that rebuild and an earlier look could find the old state.
        if (!dialog || !dialog->isVisible() || dialog->is_busy() || page->host_list()->rebuild_pending()) return;
        poll.stop();
        // The page is shown locked while the question is open.
        locked_while_asked = page->vault_locked() && !new_host->isEnabled();
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        // The cloud's key was made by the other device, so its password opens it and this device's
        // earlier one is no longer asked for.
        field->setText("another password");
        QTest::keyClick(field, Qt::Key_Return);
    });
    poll.start();
    QSignalSpy done(&fixture.engine, &SyncEngine::sync_completed);
    fixture.controller.on_quick_sync();
    // The outcomes also record an error, so a failed run ends the wait early instead of using up
    // the whole time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() > 0 || !fixture.outcomes.isEmpty(); }, 20000));
    set_kdf_iterations_for_testing(PBKDF2_ITERATIONS);
    EXPECT_TRUE(locked_while_asked);
    EXPECT_FALSE(page->vault_locked());
    // The lock state changes before the list is rebuilt, so the button is checked after the
    // rebuild.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->host_list()->rebuild_pending(); }, 10000));
    EXPECT_TRUE(new_host->isEnabled()) << "the page came alive again without a restart";
}

TEST(SyncWiring, AKeyFileOfAnotherVaultEndsTheRunWithoutAQuestionAndTheQuitStillEndsCleanly) {
    set_kdf_iterations_for_testing(1000);
    QuitFixture fixture;
    // The other device set another master password and synced first: its key file is of
    // another vault, and no strategy may settle that.
    testing::SyncDevice other(fixture.cloud.path(), fixture.started.workers);
    other.credentials->set_master_password("another password");
    other.sync();
    ASSERT_TRUE(other.events.contains("completed")) << other.events.join(", ").toStdString();
    QFile key(fixture.started.config.vault_key_path());
    ASSERT_TRUE(key.open(QIODevice::ReadWrite));
    const QByteArray own_key = key.readAll();
    // Dates this device's key to January 1970, far older than the cloud's. A choice by age would
    // replace it, so the unchanged bytes below show that no such choice was made.
    key.setFileTime(QDateTime::fromSecsSinceEpoch(1000000), QFileDevice::FileModificationTime);
    key.close();

    fixture.controller.on_quick_sync();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fixture.outcomes.isEmpty(); }, 20000));
    set_kdf_iterations_for_testing(PBKDF2_ITERATIONS);
    // One ended run, and its message names the conflict.
    ASSERT_EQ(fixture.outcomes.size(), 1);
    EXPECT_TRUE(fixture.outcomes[0].contains("two different vaults")) << fixture.outcomes[0].toStdString();
    EXPECT_FALSE(fixture.controller.reunlock_dialog());
    // The failed run leaves the vault as it was: still unlocked, with its own key file.
    EXPECT_TRUE(fixture.controller.credential_store().is_unlocked());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), own_key);
    // The run is over by now, so this checks that its error does not get in the way of a later
    // quit.
    EXPECT_EQ(testing::finish(fixture.controller.cleanup()), QString());
    EXPECT_FALSE(fixture.controller.database().is_open());
    EXPECT_FALSE(fixture.engine.is_running());
}

}  // namespace
}  // namespace marivelt
