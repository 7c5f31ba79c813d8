/*
 * Drives the RDP credentials dialog through its child widgets, found by object name, and checks
 * what it accepts, refuses and returns. One test covers the error line and focus after a refusal,
 * another the keyboard and reject paths. The last one covers the identity picker, which exists
 * only when the vault is unlocked and some identity holds a password. The store and identities
 * used there come from the shared vault fixture, and that test moves them step by step from locked
 * to filled, so its order matters.
 */
#include "ui/dialogs/rdp_credentials_dialog.h"

#include "ui/dialogs/dialog_test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using testing::child;
using testing::error_line;

class RDPCredentialsDialogTest : public testing::VaultFixture {};

TEST_F(RDPCredentialsDialogTest, ValidationMessagesFocusAndTrimmedUserName) {
    struct Case {
        const char* name;
        QString user;
        QString password;
        // Also selects the branch below: an empty text means the dialog must accept, and then
        // focused is not read.
        QString error;        // empty: accepted
        const char* focused;  // field focused after a refusal
    };
    // Blanks are treated differently per field: a user name of blanks counts as missing and "  bob
    // " becomes "bob", but the password " pw " keeps its blanks, since they may be part of it.
    const std::vector<Case> cases = {
        {"both missing", "", "", "Username is required. Password is required.", "username"},
        {"blank user", "   ", "pw", "Username is required.", "username"},
        {"no password", "bob", "", "Password is required.", "password"},
        {"blanks around user", "  bob  ", " pw ", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RDPCredentialsDialog dialog("srv", "", "CORP");
        dialog.show();
        child<QLineEdit>(&dialog, "username")->setText(c.user);
        child<QLineEdit>(&dialog, "password")->setText(c.password);
        // A spy records only what is emitted after it is built, so it has to exist before the
        // click.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        child<QPushButton>(&dialog, "connectBtn")->click();
        if (c.error.isEmpty()) {
            EXPECT_EQ(accepted.count(), 1);
            EXPECT_EQ(dialog.username(), "bob");
            EXPECT_EQ(dialog.password(), " pw ");
            EXPECT_EQ(dialog.domain(), "CORP");
        } else {
            EXPECT_EQ(accepted.count(), 0);
            EXPECT_EQ(error_line(&dialog), c.error);
            // QWidget::focusWidget names the child that has or would get focus in this window, so
            // the check does not need the window to be active. With both fields missing, the first
            // one gets the focus.
            EXPECT_EQ(dialog.focusWidget(), child<QLineEdit>(&dialog, c.focused));
        }
    }
}

TEST_F(RDPCredentialsDialogTest, ReturnInThePasswordFieldAcceptsAndEscapeRejects) {
    RDPCredentialsDialog dialog("srv", "bob");
    dialog.show();
    // With the user name already given, focus starts at the field still to be filled.
    EXPECT_EQ(dialog.focusWidget(), child<QLineEdit>(&dialog, "password"));
    child<QLineEdit>(&dialog, "password")->setText("pw");
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    Q_EMIT child<QLineEdit>(&dialog, "password")->returnPressed();
    EXPECT_EQ(accepted.count(), 1);

    RDPCredentialsDialog other("srv");
    other.show();
    QSignalSpy rejected(&other, &QDialog::rejected);
    other.reject();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(other.windowTitle(), "RDP Credentials");
    EXPECT_EQ(child<QLabel>(&other, "title")->text(), "Connect to srv");
}

TEST_F(RDPCredentialsDialogTest, PickerOnlyWithUnlockedVaultAndIdentitiesHoldingPasswords) {
    // The temporary dialog lives until the end of the statement, long enough for its picker to be
    // compared with null.
    EXPECT_EQ(RDPCredentialsDialog("srv").identity_picker(), nullptr);
    EXPECT_EQ(RDPCredentialsDialog("srv", "", "", store.get(), identities.get()).identity_picker(), nullptr);  // locked
    store->set_master_password("master-pw");
    // An unlocked vault is not enough: this identity uses a key and has no password to fill in, so
    // there is still no picker.
    identities->create_identity("keyed", "kuser", "key");
    EXPECT_EQ(RDPCredentialsDialog("srv", "", "", store.get(), identities.get()).identity_picker(), nullptr);

    const auto id = identities->create_identity("Admin", "administrator", "password", QString("idpw"));
    RDPCredentialsDialog dialog("srv", "preset", "DOM", store.get(), identities.get());
    dialog.show();
    QComboBox* picker = dialog.identity_picker();
    ASSERT_NE(picker, nullptr);
    // Two entries are the manual one and "Admin"; "keyed" is left out.
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), "— Manual entry —");
    EXPECT_EQ(picker->itemText(1), "Admin (administrator)");
    EXPECT_EQ(picker->itemData(1).toLongLong(), id);

    auto* user = child<QLineEdit>(&dialog, "username");
    auto* password = child<QLineEdit>(&dialog, "password");
    // Choosing an identity replaces the preset user name, fills in the stored password and locks
    // both fields. The domain does not belong to the identity and stays "DOM".
    picker->setCurrentIndex(1);
    EXPECT_EQ(user->text(), "administrator");
    EXPECT_EQ(password->text(), "idpw");
    EXPECT_TRUE(user->isReadOnly());
    EXPECT_TRUE(password->isReadOnly());
    EXPECT_EQ(dialog.domain(), "DOM");

    picker->setCurrentIndex(0);
    // Going back to manual entry clears the fields; the earlier "preset" is not restored.
    EXPECT_EQ(user->text(), "");
    EXPECT_EQ(password->text(), "");
    EXPECT_FALSE(user->isReadOnly());
    EXPECT_FALSE(password->isReadOnly());
    EXPECT_EQ(dialog.domain(), "DOM");
}

}  // namespace
}  // namespace marivelt
