// What every dialog with a form shares: one Return is one attempt, and every button reads as written.

#include "core/records/host_manager.h"
#include "ui/connections/sessions/user_passwords_dialog.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/dialogs/change_master_password_dialog.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/dialogs/paste_confirm_dialog.h"
#include "ui/dialogs/rdp_credentials_dialog.h"
#include "ui/dialogs/recover_vault_dialog.h"
#include "ui/dialogs/recovery_code_dialog.h"
#include "ui/dialogs/snippet_target_dialog.h"

#include "dialog_test_support.h"
#include "support/shown_text.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <memory>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

class DialogFormsTest : public VaultFixture {
protected:
    // Leaves a vault that has a password but is closed. Cases that need it open call unlock()
    // afterwards.
    void lock_with(const QString& password) {
        store->set_master_password(password);
        store->lock();
    }

    // Shows the dialog, types the texts into the fields with those placeholders and presses Return once in
    // the last one. Validation boxes that the Return raises are answered with OK.
    void press_return(QDialog& dialog, std::initializer_list<std::pair<const char*, QString>> typed) {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Ends up as the field of the final pair, so the order of the pairs decides where Return
        // is pressed. The list needs at least one pair, since last is used without a check after
        // the loop.
        QLineEdit* last = nullptr;
        for (const auto& [placeholder, text] : typed) {
            last = field(&dialog, QString::fromUtf8(placeholder));
            ASSERT_NE(last, nullptr);
            last->setText(text);
        }
        // A message box runs its own event loop, so the key press below may not return until the
        // box is closed. A timer still fires inside that loop and can accept it. The comparison
        // with dialog keeps the timer from accepting the dialog under test.
        auto* answer = new QTimer(&dialog);
        QObject::connect(answer, &QTimer::timeout, [&dialog] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (box != &dialog) box->accept();
            }
        });
        answer->start(5);
        last->setFocus();
        QTest::keyClick(last, Qt::Key_Return);
        // Let a store call on the worker pool end and hand its result back.
        auto* submit = dialog.findChild<QPushButton*>(QStringLiteral("submitBtn"));
        // Input refused before any store call leaves the button enabled, and the wait then ends at
        // once. Dialogs without such a button get only the short wait below.
        if (submit) {
            EXPECT_TRUE(QTest::qWaitFor([submit] { return submit->isEnabled(); }, 10000))
                << "the store call ended and gave the submit button back";
        }
        // Lets events that are still queued run. At 5 ms a tick, the timer has time for about four
        // more rounds to close a late box.
        QTest::qWait(20);
        answer->stop();
    }
};

}  // namespace

// A single Return with input the dialog or the store refuses: at most one attempt reaches the store, and
// the dialog stays open with the error.
TEST_F(DialogFormsTest, OneReturnWithBadInputIsOneAttemptAndTheDialogStaysOpen) {
    // build is a function because the dialog must be made after the loop has replaced the store;
    // the lambdas capture by reference and so see the new one. attempts is the count expected from
    // AttemptCounter.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> build;
        std::initializer_list<std::pair<const char*, QString>> typed;
        int attempts;
    };
    Host host;
    host.label = QStringLiteral("web");
    // Created once for all cases: the loop renews the store and its key file but keeps the
    // database, so this id stays valid.
    const std::int64_t host_id = HostManager(*database).create_host(host);
    // Each case has one thing wrong, so the refusal can have no other cause. "12345" is typed the
    // same twice, which leaves only its length to object to, and the wrong recovery code still has
    // the right shape of five groups of five. Zero attempts means the dialog refuses the input
    // itself; one means the store was asked and said no.
    const Case cases[] = {
        {"set password, too short",
         [&] { return std::make_unique<MasterPasswordDialog>(*store, workers); },
         {{"Master password", "12345"}, {"Confirm password", "12345"}},
         0},
        {"unlock, wrong password",
         [&] {
             lock_with("opensesame");
             return std::make_unique<MasterPasswordDialog>(*store, workers);
         },
         {{"Master password", "wrong"}},
         1},
        {"change, wrong current password",
         [&] {
             lock_with("opensesame");
             store->unlock("opensesame");
             return std::make_unique<ChangeMasterPasswordDialog>(*store, workers);
         },
         {{"Current password", "wrong"},
          {"New password (min. 6 characters)", "brand-new"},
          {"Confirm new password", "brand-new"}},
         1},
        {"recover, wrong code",
         [&] {
             lock_with("forgotten");
             return std::make_unique<RecoverVaultDialog>(*store, workers);
         },
         {{"Recovery code (XXXXX-XXXXX-XXXXX-XXXXX-XXXXX)", "AAAAA-AAAAA-AAAAA-AAAAA-AAAAA"},
          {"New password (min. 6 characters)", "brand-new"},
          {"Confirm new password", "brand-new"}},
         1},
        {"user password without a label",
         [&] {
             lock_with("opensesame");
             store->unlock("opensesame");
             auto dialog = std::make_unique<UserPasswordsDialog>(host_id, *user_passwords);
             // Opens the entry form, so that press_return finds the three fields typed below.
             dialog->add_button()->click();
             return dialog;
         },
         {{"e.g. root, deploy user", "  "}, {"e.g. root", "admin"}, {"Required", "secret"}},
         0},
        {"RDP credentials without a user name",
         [&] { return std::make_unique<RDPCredentialsDialog>(QStringLiteral("win.example")); },
         {{"e.g. Administrator", ""}, {"Password", "secret"}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty vault folder.
        user_passwords.reset();
        // Both managers were built on the store, so they go before it. The key file must be gone
        // before the new store is made on the same path, or the password of the previous case
        // would carry over.
        identities.reset();
        store.reset();
        QFile::remove(dir.filePath("vault.key"));
        store = std::make_unique<CredentialStore>(*database, dir.filePath("vault.key"));
        identities = std::make_unique<IdentityManager>(*database, *store);
        user_passwords = std::make_unique<HostUserPasswordManager>(*database, *store);
        std::unique_ptr<QDialog> dialog = c.build();
        auto* submit = dialog->findChild<QPushButton*>(QStringLiteral("submitBtn"));
        std::unique_ptr<AttemptCounter> counter;
        // Attached before Return is pressed, so that it sees the first attempt.
        if (submit) counter = std::make_unique<AttemptCounter>(submit);
        press_return(*dialog, c.typed);
        if (counter) {
            EXPECT_EQ(counter->attempts(), c.attempts);
        }
        if (qobject_cast<UserPasswordsDialog*>(dialog.get())) {
            // Checks the records themselves: the blank label must not have been saved.
            EXPECT_TRUE(user_passwords->list_user_passwords(host_id).empty());
        }
        EXPECT_TRUE(dialog->isVisible());
        // Zero is also the value of QDialog::Rejected, so it only rules out acceptance; the
        // visibility check above shows that the dialog was not closed.
        EXPECT_EQ(dialog->result(), 0);
        counter.reset();
    }
}

// Qt takes a single "&" in a button's text for a mnemonic marker and hides it; every button of every
// dialog must show its text as written.
TEST_F(DialogFormsTest, NoButtonLosesAnAmpersandToAMnemonic) {
    store->set_master_password("opensesame");
    std::vector<std::unique_ptr<QWidget>> built;
    built.push_back(std::make_unique<HostKeyDialog>("db.example", 22, "ssh-ed25519", "SHA256:abc"));
    built.push_back(std::make_unique<HostKeyDialog>("db.example", 22, "ssh-ed25519", "SHA256:abc", true));
    built.push_back(std::make_unique<ChangeMasterPasswordDialog>(*store, workers));
    built.push_back(std::make_unique<RecoveryCodeDialog>("AAAAA-AAAAA-AAAAA-AAAAA-AAAAA"));
    built.push_back(std::make_unique<PasteConfirmDialog>("line one\nline two"));
    built.push_back(std::make_unique<RDPCredentialsDialog>("win.example", "R&D admin"));
    built.push_back(std::make_unique<SnippetTargetDialog>(
        QList<QPair<QString, QString>>{{"a1", "R&D database"}, {"b2", "Sales & Billing"}}));
    built.push_back(std::make_unique<UserPasswordsDialog>(1, *user_passwords));
    // The order matters from here on. The dialogs above are built with the vault open; the same
    // MasterPasswordDialog class is then built once for a locked vault and once with the key file
    // removed, to cover the buttons of both forms.
    store->lock();
    built.push_back(std::make_unique<MasterPasswordDialog>(*store, workers));
    QFile::remove(dir.filePath("vault.key"));
    built.push_back(std::make_unique<MasterPasswordDialog>(*store, workers));

    QStringList shown;
    for (const auto& widget : built) {
        for (QAbstractButton* button : widget->findChildren<QAbstractButton*>()) {
            const QString text = button->text();
            // A literal ampersand has to be stored doubled. "Accept && Connect" is shown as
            // "Accept & Connect", which equals the expected text. A raw "R&D database" would be
            // shown as "RD database" while the expected text keeps its ampersand, so the check
            // fails.
            EXPECT_EQ(shown_text(text), QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")))
                << widget->metaObject()->className() << ": " << text.toStdString();
            shown << shown_text(text);
        }
    }
    // The loop alone would also pass if a label were missing or had lost its ampersand before
    // reaching the button, so these texts must really turn up.
    EXPECT_TRUE(shown.contains(QStringLiteral("Accept & Connect")));
    EXPECT_TRUE(shown.contains(QStringLiteral("R&D database")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Sales & Billing")));
}

TEST_F(DialogFormsTest, TerminalMenuShowsUserPasswordLabelsAsWritten) {
    TerminalWidget terminal;
    terminal.set_vault_unlocked(true);
    terminal.set_user_passwords({{1, QStringLiteral("R&D root"), QStringLiteral("admin")}});
    // The caller owns the returned menu. Declared after terminal, it is destroyed first.
    std::unique_ptr<QMenu> menu(terminal.build_context_menu());
    QStringList shown;
    // Only entries of submenus are collected, so the label must appear there and not at the top
    // level.
    for (QMenu* submenu : menu->findChildren<QMenu*>()) {
        for (QAction* action : submenu->actions()) shown << shown_text(action->text());
    }
    // The entry is the label followed by the user name in brackets, and contains() wants the whole
    // text to match.
    EXPECT_TRUE(shown.contains(QStringLiteral("R&D root (admin)"))) << shown.join('|').toStdString();
}
