/*
 * Drives the master password change dialog through its own widgets: texts go into fields found by
 * placeholder, and Return submits them. The fixture first gives the store a master password, so
 * each test has one to change. Tests that submit read the outcome twice, from the dialog itself
 * and from the store that restarted() returns, where unlocking shows which password holds. The
 * last test also holds the worker pool back to look at the dialog in the middle of a change.
 */
#include "ui/dialogs/change_master_password_dialog.h"

#include "dialog_test_support.h"
#include "support/worker_gate.h"

#include <QTest>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

class ChangeMasterPasswordDialogTest : public VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        // The code handed out here is kept so that the last test can show that a change produces a
        // different one.
        first_code = store->set_master_password("current-pw");
    }

    // setText replaces what an earlier call left, so one dialog can take several attempts in a
    // row.
    void fill(ChangeMasterPasswordDialog* dialog, const QString& current, const QString& password,
              const QString& confirmation) {
        field(dialog, "Current password")->setText(current);
        field(dialog, "New password (min. 6 characters)")->setText(password);
        field(dialog, "Confirm new password")->setText(confirmation);
        QTest::keyClick(field(dialog, "Confirm new password"), Qt::Key_Return);
        settle(*dialog);
    }

    QString first_code;
};

}  // namespace

TEST_F(ChangeMasterPasswordDialogTest, LooksAsSpecified) {
    ChangeMasterPasswordDialog dialog(*store, workers);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Marivelt — Change Master Password"));
    EXPECT_EQ(dialog.size(), QSize(440, 320));
    EXPECT_EQ(child<QLabel>(&dialog, "title")->text(), QStringLiteral("Change Master Password"));
    EXPECT_EQ(child<QPushButton>(&dialog, "submitBtn")->text(), QStringLiteral("Change Password"));
    EXPECT_EQ(child<QPushButton>(&dialog, "cancelBtn")->text(), QStringLiteral("Cancel"));
    for (const char* placeholder : {"Current password", "New password (min. 6 characters)", "Confirm new password"}) {
        EXPECT_EQ(field(&dialog, placeholder)->echoMode(), QLineEdit::Password) << placeholder;
    }
    dialog.show();
    // Focus belongs to the active window, so the window must be up before focusWidget() is asked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), field(&dialog, "Current password"));
    child<QPushButton>(&dialog, "cancelBtn")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(ChangeMasterPasswordDialogTest, ValidatesBeforeAskingTheStore) {
    ChangeMasterPasswordDialog dialog(*store, workers);
    dialog.show();
    // Each row fails one rule and passes those checked before it. " 12345 " has seven characters
    // but trims to five, one short of the minimum; "123456" has exactly six, so it gets past the
    // length check and fails on the confirmation.
    const struct {
        QString current, password, confirmation;
        const char* error;
    } refused[] = {
        {"", "newpass", "newpass", "Enter your current password."},
        {"   ", "newpass", "newpass", "Enter your current password."},
        {"current-pw", " 12345 ", "12345", "New password must be at least 6 characters."},
        // Three characters, six UTF-16 units: the length is counted in characters.
        {"current-pw", "🔑🔐🗝", "🔑🔐🗝", "New password must be at least 6 characters."},
        {"current-pw", "123456", "123457", "New passwords do not match."},
    };
    for (const auto& c : refused) {
        fill(&dialog, c.current, c.password, c.confirmation);
        EXPECT_EQ(error_line(&dialog), QString::fromUtf8(c.error));
    }
    // The old password still unlocks, so none of the refused rows reached the vault.
    EXPECT_TRUE(restarted()->unlock("current-pw"));
}

TEST_F(ChangeMasterPasswordDialogTest, WrongCurrentPasswordKeepsTheFields) {
    ChangeMasterPasswordDialog dialog(*store, workers);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The new password and its confirmation are valid, so only the store can refuse this attempt.
    fill(&dialog, "not it", "newpass", "newpass");
    EXPECT_EQ(error_line(&dialog), QStringLiteral("Wrong current password"));
    auto* current = field(&dialog, "Current password");
    // The whole wrong text is selected, so typing replaces it.
    EXPECT_EQ(current->selectedText(), QStringLiteral("not it"));
    EXPECT_TRUE(current->hasFocus());
    EXPECT_EQ(field(&dialog, "New password (min. 6 characters)")->text(), QStringLiteral("newpass"));
    auto* button = child<QPushButton>(&dialog, "submitBtn");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Change Password"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(restarted()->unlock("current-pw"));
}

TEST_F(ChangeMasterPasswordDialogTest, ChangesWithTrimmedPasswordsAndShowsANewCode) {
    // Stored under the old password and read back at the end, to show that secrets survive the
    // change.
    const auto identity = identities->create_identity("web", "admin", "password", QStringLiteral("kept"));
    ChangeMasterPasswordDialog dialog(*store, workers);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* button = child<QPushButton>(&dialog, "submitBtn");
    QString shown;
    // Armed before Return is pressed, because the code dialog is modal and only this callback
    // fills shown.
    on_next_modal([&](QWidget* code_dialog) { confirm_code(code_dialog, &shown); }, &dialog);
    // The current password is trimmed as unlocking trims it.
    field(&dialog, "Current password")->setText("  current-pw ");
    field(&dialog, "New password (min. 6 characters)")->setText(" brand-new ");
    field(&dialog, "Confirm new password")->setText("brand-new");
    // Holds the change back until the busy state below is seen.
    test::WorkerGate gate(workers);
    // fill() would not do here: it ends in settle(), while the busy state must be checked with the
    // gate still closed.
    QTest::keyClick(field(&dialog, "Confirm new password"), Qt::Key_Return);
    // Busy while the change runs on the worker pool; Cancel cannot end the dialog under it.
    EXPECT_EQ(button->text(), QStringLiteral("Changing…"));
    EXPECT_FALSE(button->isEnabled());
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    gate.release();
    settle(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_NE(shown, first_code);
    // Five groups of five characters and four hyphens: 25 + 4 = 29.
    EXPECT_EQ(shown.size(), 29);

    auto later = restarted();
    EXPECT_FALSE(later->unlock("current-pw"));
    ASSERT_TRUE(later->unlock("brand-new"));
    EXPECT_EQ(IdentityManager(*database, *later).get_decrypted_password(identity), QStringLiteral("kept"));
}
