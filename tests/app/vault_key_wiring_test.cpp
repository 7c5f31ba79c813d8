/*
 * Checks what a sync does to this device's vault key when another device shares the same cloud
 * folder. The fixture pairs a full controller with a bare second device; the tests change the
 * vault on the second device, sync it, then run the controller's quick sync. Results are read back
 * from the recorded sync signals, the toasts and message boxes under the main window, and the
 * identity passwords that still decrypt. The second device has to sync first, so that this one
 * finds a vault already in the cloud.
 */
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "core/database/database.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "core/sync/engine/sync_engine.h"
#include "support/folder_cloud_provider.h"
#include "support/sync_harness.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/main_window.h"
#include "ui/widgets/toast.h"
#include "utils/crypto.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

// A started controller with its window, unlocked under "correct horse", and a sync
// engine on a folder cloud that is always online; a second device on the same cloud.
struct VaultKeyWiring : ::testing::Test {
    QTemporaryDir cloud;
    test::StartedController started;
    // These references are bound in declaration order, so `started` has to stay above them.
    ApplicationController& controller = started.controller;
    SyncEngine& engine = controller.sync_engine();
    CredentialStore& store = controller.credential_store();
    IdentityManager& identities = controller.identities();
    std::unique_ptr<testing::SyncDevice> other;
    QStringList outcomes;

    void SetUp() override {
        // Lowered before the first password is set, so that key derivation stays quick. The
        // setting reaches beyond this fixture, so TearDown puts PBKDF2_ITERATIONS back.
        set_kdf_iterations_for_testing(1000);
        store.set_master_password("correct horse");
        controller.build_main_window();
        engine.set_connectivity_probe([](AbstractCloudProvider&) -> QCoro::Task<bool> { co_return true; });
        engine.set_provider(std::make_shared<testing::FolderCloudProvider>(cloud.path()));
        QObject::connect(&engine, &SyncEngine::sync_completed, [this] { outcomes << "completed"; });
        QObject::connect(&engine, &SyncEngine::sync_error,
                         [this](const QString& message) { outcomes << "error: " + message; });
        other = std::make_unique<testing::SyncDevice>(cloud.path(), started.workers);
    }
    void TearDown() override {
        qDeleteAll(controller.main_window()->findChildren<ToastNotification*>());
        ToastManager::instance().set_parent(nullptr);
        // The second device was given the worker pool in `started`, so it goes first.
        other.reset();
        set_kdf_iterations_for_testing(PBKDF2_ITERATIONS);
    }

    // Clearing first means the wait ends on a signal of this run, not an earlier one. A timeout's
    // ASSERT leaves only this helper, so callers still compare `outcomes` themselves.
    void run_sync() {
        outcomes.clear();
        controller.on_quick_sync();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 20000));
    }
    QStringList toasts() const {
        QStringList messages;
        for (ToastNotification* toast : controller.main_window()->findChildren<ToastNotification*>())
            messages << toast->message();
        return messages;
    }
    // Empty when no notice is up. The search is recursive, so it also finds a box whose parent is
    // a dialog under the main window.
    QString recovery_notice() const {
        auto* box = controller.main_window()->findChild<QMessageBox*>("recoveryNotice");
        return box ? box->text() : QString();
    }
    std::optional<QString> identity_password(const QString& label) {
        for (const Identity& identity : identities.list_identities())
            if (identity.label == label && identity.id) return identities.get_decrypted_password(*identity.id);
        return std::nullopt;
    }
    // Answers the question with `password` once it is up; `notice` gets what it said.
    void answer_question(const QString& password, QString* notice) {
        // Call this before run_sync(), whose wait runs the event loop that fires this timer.
        // `notice` must live until the question is answered.
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [this, poll, password, notice] {
            MasterPasswordDialog* dialog = controller.reunlock_dialog();
            if (!dialog || !dialog->isVisible() || dialog->is_busy()) return;
            // Stopped before the keys are sent, so a later tick cannot answer the same question
            // twice.
            poll->stop();
            poll->deleteLater();
            *notice = dialog->findChild<QLabel*>("subtitle")->text();
            auto* field = dialog->findChild<QLineEdit*>();
            field->setText(password);
            QTest::keyClick(field, Qt::Key_Return);
        });
        poll->start();
    }
};

TEST_F(VaultKeyWiring, AJoinIsNoConflictAndSaysWhichRecoveryCodeWorks) {
    other->credentials->set_master_password("correct horse");
    other->sync();
    ASSERT_TRUE(other->events.contains("completed")) << other->events.join("; ").toStdString();
    // Saved before this device's first sync, so the last check proves that joining the other vault
    // keeps existing passwords readable.
    identities.create_identity("here", "root", "password", "kept secret");

    run_sync();
    EXPECT_EQ(outcomes, QStringList{"completed"});
    for (const QString& toast : toasts()) EXPECT_FALSE(toast.startsWith("Sync conflict")) << toast.toStdString();
    EXPECT_TRUE(recovery_notice().contains("The recovery code this device showed for its own vault no longer works"))
        << recovery_notice().toStdString();
    EXPECT_EQ(identity_password("here"), "kept secret");
}

// Sync Now on the Sync page runs while the modal Settings dialog is up.
TEST_F(VaultKeyWiring, TheRecoveryNoticeOfAJoinShowsOverTheModalSettingsDialog) {
    other->credentials->set_master_password("correct horse");
    other->sync();
    ASSERT_TRUE(other->events.contains("completed")) << other->events.join("; ").toStdString();
    identities.create_identity("here", "root", "password", "kept secret");
    QDialog settings(controller.main_window());
    settings.setModal(true);
    settings.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &settings);

    run_sync();
    EXPECT_EQ(outcomes, QStringList{"completed"});
    auto* box = controller.main_window()->findChild<QMessageBox*>("recoveryNotice");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    // Qt blocks input to windows outside the active modal dialog's own children, so a notice
    // parented to the main window would be visible but could not be dismissed.
    EXPECT_EQ(box->parentWidget(), &settings) << "a window the modal dialog does not block";
}

TEST_F(VaultKeyWiring, APasswordChangedElsewhereIsAskedForInTheMasterPasswordDialog) {
    other->credentials->set_master_password("correct horse");
    other->sync();
    run_sync();
    ASSERT_EQ(outcomes, QStringList{"completed"});
    // Removes the notice left by the join, so that recovery_notice() below can only return the
    // text raised by the password change.
    qDeleteAll(controller.main_window()->findChildren<QMessageBox*>());
    // Saved here before this device learns of the new password, so it has to survive the change.
    identities.create_identity("here", "root", "password", "kept secret");
    other->credentials->change_master_password("correct horse", "new horse");
    other->sync();
    ASSERT_TRUE(other->events.contains("completed")) << other->events.join("; ").toStdString();

    QString notice;
    answer_question("new horse", &notice);
    run_sync();
    EXPECT_EQ(outcomes, QStringList{"completed"});
    EXPECT_TRUE(notice.startsWith("The vault's master password was changed on another device")) << notice.toStdString();
    EXPECT_TRUE(store.is_unlocked());
    EXPECT_EQ(identity_password("here"), "kept secret");
    EXPECT_TRUE(recovery_notice().contains("earlier recovery codes no longer open the vault"))
        << recovery_notice().toStdString();
    // Still being unlocked would not prove which password the store now takes; locking it and
    // opening it with "new horse" does.
    store.lock();
    EXPECT_TRUE(store.unlock("new horse"));
}

}  // namespace
}  // namespace marivelt
