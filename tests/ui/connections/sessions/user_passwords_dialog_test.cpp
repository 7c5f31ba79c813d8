/*
 * Drives a real dialog for stored user passwords through its widgets and checks the outcome both
 * on screen and in a database held in a temporary directory. The fixture builds the chain of
 * database, credential store, password manager, host row and dialog before each test. Tests then
 * click buttons, type into the form and read the rows back through the same manager the dialog
 * uses. Message boxes block the click that opens them, so their answer has to be scheduled before
 * that click.
 */
#include "ui/connections/sessions/user_passwords_dialog.h"
#include "core/database/database.h"
#include "core/records/host_manager.h"
#include "core/records/host_user_password_manager.h"
#include "core/secrets/credential_store.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;

namespace {

// Answers the next message box with `button` and remembers its title and text.
struct BoxAnswer {
    // Both strings stay empty when no box was answered, so a comparison with the expected text
    // then fails.
    QString title;
    QString text;
};

// Call this before the click that opens the box. The zero timer cannot fire until an event loop
// runs, and the first one to run is the box's own nested loop, while the click is still blocked.
// `seen` must outlive that moment, and `button` must be one the box offers, since button() returns
// null for others.
void answer_next_box(QMessageBox::StandardButton button, BoxAnswer* seen) {
    QTimer::singleShot(0, [button, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // Title and text are copied before the click, because the click ends the box and the
        // pointer may not be valid afterwards.
        seen->title = box->windowTitle();
        seen->text = box->text();
        box->button(button)->click();
    });
}

class UserPasswordsDialogTest : public ::testing::Test {
protected:
    // Order matters: the store and the manager work on the initialized database, and the master
    // password is set before any test encrypts something. The dialog comes last because it needs
    // the id of the created host.
    void SetUp() override {
        db.initialize();
        store = std::make_unique<CredentialStore>(db, dir.filePath("vault.key"));
        store->set_master_password(QStringLiteral("master"));
        user_passwords = std::make_unique<HostUserPasswordManager>(db, *store);
        Host host;
        host.label = QStringLiteral("web");
        host_id = HostManager(db).create_host(host);
        dialog = std::make_unique<UserPasswordsDialog>(host_id, *user_passwords);
        dialog->show();
    }

    // Replaces all three texts at once, so nothing from an earlier round remains. It does not open
    // the form; the add button has to be clicked first.
    void fill(const QString& label, const QString& user, const QString& password) {
        dialog->label_field()->setText(label);
        dialog->username_field()->setText(user);
        dialog->password_field()->setText(password);
    }

    // Declaration order is a rule here: `db` takes its path from `dir`, and members are destroyed
    // in reverse, so the dialog goes before the manager it refers to, and the directory goes last.
    QTemporaryDir dir;
    Database db{dir.filePath("marivelt.db")};
    std::unique_ptr<CredentialStore> store;
    std::unique_ptr<HostUserPasswordManager> user_passwords;
    std::int64_t host_id = 0;
    std::unique_ptr<UserPasswordsDialog> dialog;
};

TEST_F(UserPasswordsDialogTest, AddStoresTrimmedNamesAndTheExactPassword) {
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("User Passwords"));
    EXPECT_TRUE(dialog->form()->isHidden());
    EXPECT_FALSE(dialog->edit_button()->isEnabled());
    dialog->add_button()->click();
    EXPECT_FALSE(dialog->form()->isHidden());
    EXPECT_EQ(dialog->password_label()->text(), QStringLiteral("Password:"));
    EXPECT_EQ(dialog->password_field()->placeholderText(), QStringLiteral("Required"));
    // The spaces tell the fields apart: "  root " is stored as "root" and " admin  " as "admin",
    // while " pa ss " must come back with its outer and inner spaces intact.
    fill(QStringLiteral("  root "), QStringLiteral(" admin  "), QStringLiteral(" pa ss "));
    dialog->save_button()->click();
    const auto entries = user_passwords->list_user_passwords(host_id);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at(0).label, QStringLiteral("root"));
    EXPECT_EQ(entries.at(0).username, QStringLiteral("admin"));
    EXPECT_EQ(user_passwords->get_decrypted_user_password(*entries.at(0).id), QStringLiteral(" pa ss "));
    EXPECT_TRUE(dialog->form()->isHidden());
    ASSERT_EQ(dialog->list()->count(), 1);
    EXPECT_EQ(dialog->list()->item(0)->text(), QStringLiteral("root (admin)"));
    // Saving leaves no row selected, which is why the delete button is disabled although the list
    // has one entry.
    EXPECT_EQ(dialog->list()->currentItem(), nullptr);
    EXPECT_FALSE(dialog->delete_button()->isEnabled());
}

TEST_F(UserPasswordsDialogTest, ValidationRefusesAndKeepsTheForm) {
    struct Case {
        const char* label;
        const char* user;
        const char* password;
        const char* message;
    };
    // Each case breaks one rule. A name of only spaces counts as empty, because names are trimmed
    // before the check.
    const std::vector<Case> cases = {
        {"root", "admin", "", "Password is required when adding."},
        {"   ", "admin", "pw", "Label and username are required."},
        {"root", "  ", "pw", "Label and username are required."},
    };
    for (const Case& c : cases) {
        // From the second round on the form is still open from the refused save, so this also
        // clicks add with the form showing.
        dialog->add_button()->click();
        fill(QString::fromLatin1(c.label), QString::fromLatin1(c.user), QString::fromLatin1(c.password));
        BoxAnswer seen;
        answer_next_box(QMessageBox::Ok, &seen);
        dialog->save_button()->click();
        EXPECT_EQ(seen.title, QStringLiteral("Validation"));
        EXPECT_EQ(seen.text, QString::fromLatin1(c.message));
        EXPECT_FALSE(dialog->form()->isHidden());
        EXPECT_TRUE(user_passwords->list_user_passwords(host_id).empty());
    }
}

TEST_F(UserPasswordsDialogTest, EditKeepsOrReplacesThePassword) {
    user_passwords->add_user_password(host_id, QStringLiteral("root"), QStringLiteral("admin"),
                                      QStringLiteral("first"));
    // The row was added through the manager, not the dialog, so the list has to be reloaded before
    // row 0 can be selected.
    dialog->refresh();
    dialog->list()->setCurrentRow(0);
    EXPECT_TRUE(dialog->edit_button()->isEnabled());
    dialog->edit_button()->click();
    EXPECT_EQ(dialog->label_field()->text(), QStringLiteral("root"));
    // The stored password is not loaded into the field, so an empty field can mean "keep": the
    // save below changes the username to "toor" and "first" still decrypts.
    EXPECT_TRUE(dialog->password_field()->text().isEmpty());
    EXPECT_EQ(dialog->password_label()->text(), QStringLiteral("Password (leave blank to keep current):"));
    dialog->username_field()->setText(QStringLiteral("toor"));
    dialog->save_button()->click();
    auto entries = user_passwords->list_user_passwords(host_id);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at(0).username, QStringLiteral("toor"));
    EXPECT_EQ(user_passwords->get_decrypted_user_password(*entries.at(0).id), QStringLiteral("first"));

    // Selecting the row again keeps the second edit independent of what the save did to the
    // selection.
    dialog->list()->setCurrentRow(0);
    dialog->edit_button()->click();
    dialog->password_field()->setText(QStringLiteral("second"));
    dialog->save_button()->click();
    entries = user_passwords->list_user_passwords(host_id);
    EXPECT_EQ(user_passwords->get_decrypted_user_password(*entries.at(0).id), QStringLiteral("second"));
}

TEST_F(UserPasswordsDialogTest, DeleteAsksWithTheRowText) {
    user_passwords->add_user_password(host_id, QStringLiteral("root"), QStringLiteral("admin"), QStringLiteral("pw"));
    dialog->refresh();
    dialog->list()->setCurrentRow(0);
    BoxAnswer seen;
    // Answering No must keep the row and its selection, since the second delete click below works
    // without selecting again.
    answer_next_box(QMessageBox::No, &seen);
    dialog->delete_button()->click();
    EXPECT_EQ(seen.title, QStringLiteral("Delete"));
    EXPECT_EQ(seen.text, QStringLiteral("Delete root (admin)?"));
    EXPECT_EQ(user_passwords->list_user_passwords(host_id).size(), 1u);
    answer_next_box(QMessageBox::Yes, &seen);
    dialog->delete_button()->click();
    EXPECT_TRUE(user_passwords->list_user_passwords(host_id).empty());
    EXPECT_EQ(dialog->list()->count(), 0);
    EXPECT_FALSE(dialog->edit_button()->isEnabled());
}

TEST_F(UserPasswordsDialogTest, LockedStoreRefusesTheSaveAndKeepsTheForm) {
    dialog->add_button()->click();
    fill(QStringLiteral("root"), QStringLiteral("admin"), QStringLiteral("pw"));
    // The store is locked only after the form is filled, so the failure arises at encryption
    // during the save. The typed text must survive it, so the user can try again.
    store->lock();
    BoxAnswer seen;
    answer_next_box(QMessageBox::Ok, &seen);
    dialog->save_button()->click();
    EXPECT_EQ(seen.text, QStringLiteral("Vault is locked — cannot encrypt"));
    EXPECT_FALSE(dialog->form()->isHidden());
    EXPECT_EQ(dialog->label_field()->text(), QStringLiteral("root"));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(UserPasswordsDialogTest, ShowButtonUnmasksAndEveryWayOutRejects) {
    dialog->add_button()->click();
    dialog->show_button()->click();
    EXPECT_EQ(dialog->password_field()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog->show_button()->text(), QStringLiteral("Hide"));
    dialog->show_button()->click();
    EXPECT_EQ(dialog->password_field()->echoMode(), QLineEdit::Password);
    dialog->button_box()->button(QDialogButtonBox::Close)->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // Close hid the dialog, so it is shown again for the Escape key. The result already holds
    // Rejected by then, and the visibility check is what shows that Escape closed it.
    dialog->show();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
}

}  // namespace

TEST_F(UserPasswordsDialogTest, ReturnInTheFormSavesAndNeverCloses) {
    // In a QDialog, Return clicks the default button, so a default button here could act in place
    // of the save.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
    }
    dialog->add_button()->click();
    fill(QStringLiteral("root"), QStringLiteral("admin"), QStringLiteral("secret"));
    QTest::keyClick(dialog->password_field(), Qt::Key_Return);
    ASSERT_EQ(user_passwords->list_user_passwords(host_id).size(), 1u);
    EXPECT_TRUE(dialog->form()->isHidden());
    EXPECT_TRUE(dialog->isVisible());

    dialog->list()->setCurrentRow(0);
    dialog->edit_button()->click();
    dialog->label_field()->setText(QStringLiteral("deploy"));
    // Return works from the label field too, and the count of one shows that the edit updated the
    // row instead of adding a second.
    QTest::keyClick(dialog->label_field(), Qt::Key_Return);
    const auto entries = user_passwords->list_user_passwords(host_id);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at(0).label, QStringLiteral("deploy"));
    EXPECT_TRUE(dialog->isVisible());
}
