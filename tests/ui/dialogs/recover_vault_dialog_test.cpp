/*
 * Checks the dialog that sets a new master password with a recovery code. The fixture sets a
 * password, keeps the code this returns and locks the store, so each test starts as a user who has
 * forgotten the password. fill() then types into the three fields and submits, and the tests look
 * at the error line, the dialog result and the state of the store. A successful recovery also
 * shows a second, modal dialog with a new code, which the test must be ready to answer.
 */
#include "ui/dialogs/recover_vault_dialog.h"

#include "dialog_test_support.h"

#include <QTest>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

const char* CODE_FIELD = "Recovery code (XXXXX-XXXXX-XXXXX-XXXXX-XXXXX)";

class RecoverVaultDialogTest : public VaultFixture {
protected:
    // The order matters: the base fixture provides the store, setting the password yields the
    // code, and only then can the vault be locked.
    void SetUp() override {
        VaultFixture::SetUp();
        code = store->set_master_password("forgotten");
        store->lock();
    }

    // Submits with Return in the code field rather than a click, then lets the dialog settle so
    // that callers can check the outcome straight away.
    void fill(RecoverVaultDialog* dialog, const QString& recovery_code, const QString& password,
              const QString& confirmation) {
        field(dialog, CODE_FIELD)->setText(recovery_code);
        field(dialog, "New password (min. 6 characters)")->setText(password);
        field(dialog, "Confirm new password")->setText(confirmation);
        QTest::keyClick(field(dialog, CODE_FIELD), Qt::Key_Return);
        settle(*dialog);
    }

    QString code;
};

}  // namespace

TEST_F(RecoverVaultDialogTest, LooksAsSpecified) {
    RecoverVaultDialog dialog(*store, workers);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Marivelt — Recover Access"));
    EXPECT_EQ(dialog.size(), QSize(440, 330));
    EXPECT_EQ(child<QLabel>(&dialog, "title")->text(), QStringLiteral("Recover Vault Access"));
    EXPECT_EQ(child<QPushButton>(&dialog, "submitBtn")->text(), QStringLiteral("Recover Access"));
    EXPECT_EQ(field(&dialog, CODE_FIELD)->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field(&dialog, "Confirm new password")->echoMode(), QLineEdit::Password);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Unlike dialog.focusWidget(), this is the focus of the whole application, so the window has
    // to be on screen first.
    EXPECT_EQ(QApplication::focusWidget(), field(&dialog, CODE_FIELD));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(RecoverVaultDialogTest, RefusalsAreShownAndSelectTheCode) {
    RecoverVaultDialog dialog(*store, workers);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The rows run against one dialog in turn, so each refusal must leave it usable for the next.
    // "12345 " has six characters but is refused, because the blank at the end does not count
    // towards the minimum. The code in the middle rows is the fixture's valid one, so only the
    // password can be at fault there.
    const struct {
        QString code, password, confirmation;
        const char* error;
    } refused[] = {
        {"  ", "newpass", "newpass", "Enter the recovery code."},
        {code, "12345 ", "12345", "New password must be at least 6 characters."},
        {code, "123456", "654321", "Passwords do not match."},
        {"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA", "newpass", "newpass",
         "Invalid recovery code. A code stops working once the master password is changed on any device, or once "
         "this device joins a vault set up on another: use the code shown when the current password was set "
         "(after a restore from backup, the one shown when the backup's password was set, not at a later change)."},
    };
    for (const auto& c : refused) {
        fill(&dialog, c.code, c.password, c.confirmation);
        EXPECT_EQ(error_line(&dialog), QString::fromUtf8(c.error));
    }
    // The refused code from the last row is left selected, so typing replaces it.
    EXPECT_EQ(field(&dialog, CODE_FIELD)->selectedText(), QStringLiteral("AAAAA-AAAAA-AAAAA-AAAAA-AAAAA"));
    EXPECT_EQ(child<QPushButton>(&dialog, "submitBtn")->text(), QStringLiteral("Recover Access"));
    EXPECT_FALSE(store->is_unlocked());
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(RecoverVaultDialogTest, LowerCaseCodeWithSpacesRecovers) {
    RecoverVaultDialog dialog(*store, workers);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QString shown;
    // Has to be set up before fill(), because the modal code dialog opens while the submission is
    // being handled and must be confirmed for it to finish.
    on_next_modal([&](QWidget* code_dialog) { confirm_code(code_dialog, &shown); }, &dialog);
    // The code is accepted in lower case and with spaces for dashes. The blanks around the
    // password are dropped, so it matches the confirmation and later unlocks as "new-password".
    fill(&dialog, code.toLower().replace('-', ' '), " new-password ", "new-password");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(store->is_unlocked());
    // Recovery issues a fresh code; the one just used is not shown again.
    EXPECT_NE(shown, code);
    EXPECT_TRUE(restarted()->unlock("new-password"));
}
