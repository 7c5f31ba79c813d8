/*
 * Drives the master password dialog against a real credential store whose key file lies in a
 * temporary folder. The dialog opens in set-new mode while the store has no master password and in
 * unlock mode once it has one, so a test picks the mode by what it does to the store first. A
 * submitted password goes to a worker, and the test waits for the dialog to settle before it reads
 * the error line, the result and the store. Windows opened from the dialog are answered by a
 * handler that must be armed before the action that opens them.
 */
#include "ui/dialogs/master_password_dialog.h"

#include "dialog_test_support.h"
#include "support/worker_gate.h"

#include <QFile>
#include <QMessageBox>
#include <QTest>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

// Works for both modes: without a confirmation, Return is pressed in the password field itself.
// When the dialog refuses the input without starting a store call, it is not busy and the wait
// ends at once.
class MasterPasswordDialogTest : public VaultFixture {
protected:
    // Types into the fields of the dialog and submits with Return in the last one.
    void submit(MasterPasswordDialog& dialog, const QString& password, const QString* confirmation = nullptr) {
        auto* first = field(&dialog, "Master password");
        first->setText(password);
        QLineEdit* last = first;
        if (confirmation) {
            last = field(&dialog, "Confirm password");
            last->setText(*confirmation);
        }
        QTest::keyClick(last, Qt::Key_Return);
        settle(dialog);
    }
};

}  // namespace

TEST_F(MasterPasswordDialogTest, SetNewModeValidatesAndShowsTheCode) {
    // The fixture's folder has no key file yet, so the store has no master password.
    MasterPasswordDialog dialog(*store, workers);
    EXPECT_TRUE(dialog.is_set_new_mode());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Marivelt - Master Password"));
    EXPECT_EQ(dialog.size(), QSize(420, 280));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(child<QLabel>(&dialog, "title")->text(), QStringLiteral("Set Master Password"));
    EXPECT_EQ(child<QPushButton>(&dialog, "submitBtn")->text(), QStringLiteral("Set Password"));
    // With no password set there is nothing to recover, so this mode has no such button.
    EXPECT_EQ(dialog.findChild<QPushButton*>("forgotBtn"), nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), field(&dialog, "Master password"));
    EXPECT_EQ(error_line(&dialog), QString());

    // Each row fails one check. Three spaces trim to nothing; " 12345 " trims to five characters
    // and matches its confirmation, so the length is what is wrong; in the last row both entries
    // are long enough and just differ.
    const struct {
        QString password, confirmation;
        const char* error;
    } refused[] = {
        {"   ", "   ", "Password cannot be empty."},
        {" 12345 ", "12345", "Password must be at least 6 characters."},
        // Three characters, six UTF-16 units: the length is counted in characters.
        {"🔑🔐🗝", "🔑🔐🗝", "Password must be at least 6 characters."},
        {"123456", "1234567", "Passwords do not match."},
    };
    // The same dialog takes all the rows, so a refusal must leave it usable and the next error
    // must replace the one before.
    for (const auto& c : refused) {
        submit(dialog, c.password, &c.confirmation);
        EXPECT_EQ(error_line(&dialog), QString::fromUtf8(c.error));
        EXPECT_FALSE(store->has_master_password());
    }

    QString shown;
    // Armed before the submit, because the code dialog shows while that call is still waiting. The
    // password dialog is passed as the one to skip, as it may itself be the active modal window.
    on_next_modal([&](QWidget* code_dialog) { confirm_code(code_dialog, &shown); }, &dialog);
    // The spaces are at the end here and at the front of the password, so the two match only once
    // both are trimmed, to "123456".
    const QString confirmation = QStringLiteral("123456  ");
    submit(dialog, "  123456", &confirmation);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(store->is_unlocked());
    // Five groups of five characters and four hyphens make 29. The size would be 0 had the code
    // dialog not been answered.
    EXPECT_EQ(shown.size(), 29);
    // A second store on the same key file shows that the trimmed password was saved and is not
    // just held in memory.
    EXPECT_TRUE(restarted()->unlock("123456"));
}

TEST_F(MasterPasswordDialogTest, UnlockModeTrimsAndSelectsAWrongPassword) {
    store->set_master_password("opensesame");
    // Without the lock the store could still be open from setting the password, and the checks of
    // is_unlocked() below would show nothing.
    store->lock();
    MasterPasswordDialog dialog(*store, workers);
    EXPECT_FALSE(dialog.is_set_new_mode());
    EXPECT_EQ(dialog.size(), QSize(420, 260));
    EXPECT_EQ(child<QLabel>(&dialog, "title")->text(), QStringLiteral("Unlock Vault"));
    EXPECT_EQ(child<QLabel>(&dialog, "subtitle")->text(),
              QStringLiteral("Enter your master password to unlock the vault."));
    EXPECT_EQ(child<QPushButton>(&dialog, "forgotBtn")->text(), QStringLiteral("Forgot password — use recovery code"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    submit(dialog, "wrong password");
    EXPECT_EQ(error_line(&dialog), QStringLiteral("Incorrect password. Please try again."));
    auto* password = field(&dialog, "Master password");
    // The refused text stays, selected and focused, so that typing replaces it.
    EXPECT_EQ(password->selectedText(), QStringLiteral("wrong password"));
    EXPECT_TRUE(password->hasFocus());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(store->is_unlocked());

    submit(dialog, "  opensesame \t");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(store->is_unlocked());
}

TEST_F(MasterPasswordDialogTest, DerivesOffTheGuiThreadWhileBusy) {
    // Set while derivations are still cheap; the higher count applies from the attempt below on.
    store->set_master_password("opensesame");
    store->lock();
    // A derivation long enough to be seen running.
    set_kdf_iterations_for_testing(400000);
    MasterPasswordDialog dialog(*store, workers);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* button = child<QPushButton>(&dialog, "submitBtn");
    // Installed before the first Return, so that the attempt it starts is counted too.
    AttemptCounter counter(button);
    auto* password = field(&dialog, "Master password");
    password->setText("wrong password");
    // Holds the derivation back until the checks of the busy state below are done.
    test::WorkerGate gate(workers);
    QTest::keyClick(password, Qt::Key_Return);
    // Were the key derived on the GUI thread, the key press would return with the work done and
    // the dialog no longer busy.
    ASSERT_TRUE(dialog.is_busy());

    // The event loop runs while the key is derived: timers fire and the busy state is what is painted.
    bool ticked = false;
    QTimer::singleShot(1, &dialog, [&] { ticked = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }, 10000));
    EXPECT_TRUE(dialog.is_busy());
    EXPECT_EQ(button->text(), QStringLiteral("Unlocking…"));
    EXPECT_FALSE(button->isEnabled());
    // A second Return, a click and Escape meanwhile start nothing and close nothing.
    QTest::keyClick(password, Qt::Key_Return);
    // The button is disabled by now, so click() does nothing.
    button->click();
    QTest::keyClick(password, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());

    // The gate must open before the wait: settle() would otherwise run into its ten seconds, with
    // the derivation still held back.
    gate.release();
    settle(dialog);
    EXPECT_EQ(counter.attempts(), 1);
    EXPECT_EQ(error_line(&dialog), QStringLiteral("Incorrect password. Please try again."));
    EXPECT_EQ(button->text(), QStringLiteral("Unlock"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(MasterPasswordDialogTest, SkipAsksOnlyInUnlockMode) {
    {
        // In set-new mode Skip closes the dialog at once. No handler is armed, as no question is
        // expected. The block ends this dialog before the password is set, since the second one
        // must start in unlock mode.
        MasterPasswordDialog dialog(*store, workers);
        dialog.show();
        child<QPushButton>(&dialog, "skipBtn")->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_FALSE(store->has_master_password());
    }
    store->set_master_password("opensesame");
    store->lock();
    MasterPasswordDialog dialog(*store, workers);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // No comes first because it leaves the dialog open for the second round; Yes closes it.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        on_next_modal(
            [answer](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Skip Unlock"));
                EXPECT_TRUE(box->text().startsWith("Without unlocking, encrypted credentials will not\n"));
                // Keys kept in the vault need it unlocked: only the user's own key files and an agent serve.
                EXPECT_FALSE(box->text().contains("SSH key connections will still work"));
                EXPECT_TRUE(box->text().contains("keys stored in the vault")) << qPrintable(box->text());
                EXPECT_TRUE(box->text().contains("own key files or an\nSSH agent will still work"))
                    << qPrintable(box->text());
                // Enter in the box therefore keeps the vault dialog open.
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                box->button(answer)->click();
            },
            &dialog);
        // The click returns after the handler has answered the box, so the visibility can be
        // checked right away.
        child<QPushButton>(&dialog, "skipBtn")->click();
        EXPECT_EQ(dialog.isVisible(), answer == QMessageBox::No);
    }
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(store->is_unlocked());
}

TEST_F(MasterPasswordDialogTest, EscapeRejectsWithoutAsking) {
    store->set_master_password("opensesame");
    store->lock();
    MasterPasswordDialog dialog(*store, workers);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Unlike Skip, Escape raises no question in unlock mode, so no handler is armed here.
    QTest::keyClick(field(&dialog, "Master password"), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(MasterPasswordDialogTest, ForgotPasswordWithoutRecoveryData) {
    // An old-layout key file: salt and token only.
    const QByteArray salt(16, 's');
    // Written before the dialog is built, because the Forgot button belongs to unlock mode, which
    // needs a key file. Closing the file flushes it, so that the store finds it complete.
    QFile file(dir.filePath("vault.key"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The salt stands unencrypted in front, as it is needed to derive the key. The token is 23
    // bytes of the verification constant, encrypted with the key that "old" and this salt give.
    file.write(salt + encrypt(QByteArray(CredentialStore::VERIFICATION_CONSTANT.data(), 23), derive_key("old", salt)));
    file.close();

    MasterPasswordDialog dialog(*store, workers);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    bool shown = false;
    on_next_modal(
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            shown = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Recovery Unavailable"));
            EXPECT_TRUE(box->text().startsWith("This vault has no saved recovery code.\n\n"));
            box->accept();
        },
        &dialog);
    child<QPushButton>(&dialog, "forgotBtn")->click();
    EXPECT_TRUE(shown);
    // The message ends the recovery attempt but not the dialog, so the password can still be
    // entered.
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(MasterPasswordDialogTest, ForgotPasswordRecoversAndAccepts) {
    // Setting the password returns the recovery code, which the recovery below needs.
    const QString code = store->set_master_password("forgotten");
    store->lock();
    MasterPasswordDialog dialog(*store, workers);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The dialogs nest: Forgot opens the recovery dialog, whose submit opens the one with the new
    // code. The inner handler is therefore armed inside the outer one, just before that submit,
    // and skips the recovery dialog, which is still up. The code is entered in lower case, which
    // must be accepted as well.
    on_next_modal(
        [&](QWidget* recover) {
            field(recover, "Recovery code (XXXXX-XXXXX-XXXXX-XXXXX-XXXXX)")->setText(code.toLower());
            field(recover, "New password (min. 6 characters)")->setText("remembered");
            field(recover, "Confirm new password")->setText("remembered");
            on_next_modal([](QWidget* code_dialog) { confirm_code(code_dialog); }, recover);
            child<QPushButton>(recover, "submitBtn")->click();
        },
        &dialog);
    child<QPushButton>(&dialog, "forgotBtn")->click();
    // The dialog's acceptance may come after the click has returned, so it is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 10000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(store->is_unlocked());
    EXPECT_TRUE(restarted()->unlock("remembered"));
}

TEST_F(MasterPasswordDialogTest, ExitEndsTheProcessWithStatusZero) {
    // The fixture has worker threads, which a plain fork would not carry over. In this style the
    // child process starts the test program afresh and runs this test up to the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit has to be offered explicitly before it can be clicked. Should the click return, the
    // statement ends with status 3, so a button that does nothing cannot pass for an exit with 0.
    EXPECT_EXIT(
        {
            MasterPasswordDialog dialog(*store, workers);
            dialog.set_exit_offered(true);
            dialog.show();
            child<QPushButton>(&dialog, "exitBtn")->click();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Exit ends the process without the quit's question or clean-up: right at start-up only. At run time
// (the top bar's lock, the sync's password question) sessions and editors are open, so it is not offered.
TEST_F(MasterPasswordDialogTest, ExitIsOfferedAtStartUpOnly) {
    store->set_master_password("opensesame");
    store->lock();
    bool offered_at_start = false;
    // No window is named to skip, since the test itself shows none and the dialog comes from
    // ask(). The button's visibility is read while the dialog is up, as it would be false once
    // closed; rejecting then makes ask() return false.
    on_next_modal([&](QWidget* modal) {
        auto* dialog = qobject_cast<MasterPasswordDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        offered_at_start = child<QPushButton>(dialog, "exitBtn")->isVisible();
        dialog->reject();
    });
    EXPECT_FALSE(MasterPasswordDialog::ask(*store, workers));
    EXPECT_TRUE(offered_at_start);

    QWidget window;
    window.show();
    for (const bool key_file_question : {false, true}) {
        SCOPED_TRACE(key_file_question ? "the sync's password question" : "the top bar's lock");
        // Two run-time forms, both with a parent window: the plain unlock dialog and the key file
        // question, whose callback here turns down any password. The dialog ends with each round,
        // before its parent does.
        std::unique_ptr<MasterPasswordDialog> dialog =
            key_file_question ? std::make_unique<MasterPasswordDialog>(
                                    *store, workers,
                                    MasterPasswordDialog::KeyFileQuestion{QStringLiteral("Changed elsewhere."),
                                                                          [](const QString&) { return false; }},
                                    &window)
                              : std::make_unique<MasterPasswordDialog>(*store, workers, &window);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_FALSE(child<QPushButton>(dialog.get(), "exitBtn")->isVisible());
        // A child counts as visible only while its window is shown. Skip being visible proves that
        // Exit is hidden by itself and not along with the whole dialog.
        EXPECT_TRUE(child<QPushButton>(dialog.get(), "skipBtn")->isVisible());
    }
}
