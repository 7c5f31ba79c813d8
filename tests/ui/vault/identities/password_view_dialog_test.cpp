/*
 * Checks the dialog that reveals a stored password after the master password has been typed again.
 * Page 0 asks for the master password; a correct answer leads to page 1, where the password can be
 * shown or copied. The check must not change the lock state of the vault, and the stored password
 * is fetched at the time of the check, not taken from the identity passed in. Without a worker
 * pool the answer is there as soon as Return is handled; with one it arrives through the event
 * loop. The copy tests follow the clipboard beyond the dialog's lifetime and into RDP sessions.
 */
#include "ui/vault/identities/password_view_dialog.h"

#include "ui/vault/vault_view_support.h"

#include "core/connections/connection_pool.h"
#include "protocols/rdp/rdp_test_support.h"
#include "support/timer_mark.h"
#include "support/worker_gate.h"
#include "ui/vault/secrets/secret_clipboard.h"
#include "ui/widgets/toast.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>

#include <chrono>
#include <optional>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

class PasswordViewDialogTest : public UnlockedVaultFixture {
protected:
    void SetUp() override {
        // The base fixture has to run first: it sets up the store and the managers that the next
        // lines use.
        UnlockedVaultFixture::SetUp();
        id = identities->create_identity("web", "root", "password", QStringLiteral("s3cret pw"));
        // A copy taken at this point. Later changes to the row do not reach it, which the test for
        // a missing password makes use of.
        identity = *identities->get_identity(id);
    }

    // Shows the dialog, replaces whatever is in the master password field and submits with Return,
    // as a user would.
    static void enter(PasswordViewDialog& dialog, const QString& text) {
        dialog.show();
        // Focus checks below need the dialog to be the active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QLineEdit* master = field(&dialog, "Wprowadź hasło główne");
        master->setText(text);
        QTest::keyClick(master, Qt::Key_Return);
    }
    // 0 is the page asking for the master password, 1 the page with the revealed one.
    static int page(PasswordViewDialog& dialog) { return dialog.findChild<QStackedWidget*>()->currentIndex(); }
    static QLineEdit* revealed(PasswordViewDialog& dialog) {
        return dialog.findChild<QLineEdit*>(QStringLiteral("revealedPassword"));
    }

    std::int64_t id = 0;
    Identity identity;
};

TEST_F(PasswordViewDialogTest, WrongPasswordLeavesTheVaultOpenAndTheRightOneReveals) {
    PasswordViewDialog dialog(*store, *identities, identity);
    dialog.show();
    // Empty input gets its own message, different from the one for a wrong password.
    enter(dialog, "");
    EXPECT_EQ(shown_error(&dialog), "Podaj hasło główne.");

    enter(dialog, "wrong");
    EXPECT_EQ(shown_error(&dialog), "Nieprawidłowe hasło główne.");
    // After a wrong password the field is emptied and focused again, ready for the next try.
    EXPECT_EQ(field(&dialog, "Wprowadź hasło główne")->text(), "");
    EXPECT_TRUE(field(&dialog, "Wprowadź hasło główne")->hasFocus());
    EXPECT_EQ(page(dialog), 0);
    // A failed check must leave the open vault as it was, so the stored password can still be
    // decrypted.
    EXPECT_TRUE(store->is_unlocked());
    EXPECT_EQ(identities->get_decrypted_password(id), "s3cret pw");

    enter(dialog, MASTER);
    ASSERT_EQ(page(dialog), 1);
    // The master password must not stay behind in the hidden page once it has been accepted.
    EXPECT_EQ(field(&dialog, "Wprowadź hasło główne")->text(), "");
    QLineEdit* shown = revealed(dialog);
    EXPECT_EQ(shown->text(), "s3cret pw");
    // Even after the check the password starts out masked; the eye button switches the echo mode
    // back and forth.
    EXPECT_EQ(shown->echoMode(), QLineEdit::Password);
    auto* eye = child<QPushButton>(&dialog, "iconBtn");
    eye->click();
    EXPECT_EQ(shown->echoMode(), QLineEdit::Normal);
    eye->click();
    EXPECT_EQ(shown->echoMode(), QLineEdit::Password);

    // Closing by the window's own button forgets the password.
    dialog.close();
    EXPECT_EQ(shown->text(), "");
}

TEST_F(PasswordViewDialogTest, MissingPasswordLockedVaultAndFailedCheck) {
    {
        // Removes the password from the row while the identity copy passed to the dialog still
        // dates from before. The error below therefore shows that the dialog reads the current
        // row.
        identities->update_identity(id, "web", "root", "password", IdentityManager::PasswordUpdate::clear(),
                                    std::nullopt);
        PasswordViewDialog dialog(*store, *identities, identity);
        enter(dialog, MASTER);
        EXPECT_EQ(shown_error(&dialog), "Nie można odczytać hasła — brak danych.");
        // The master password was right, so it stays in the field, unlike after a wrong one.
        EXPECT_EQ(field(&dialog, "Wprowadź hasło główne")->text(), MASTER);
        EXPECT_EQ(page(dialog), 0);
    }
    {
        store->lock();
        PasswordViewDialog dialog(*store, *identities, identity);
        QString title;
        // Armed before the entry, since the box opens while Return is being handled.
        answer_next_box(QMessageBox::Ok, nullptr, &title);
        enter(dialog, MASTER);
        EXPECT_EQ(title, "Vault Locked");
        EXPECT_EQ(page(dialog), 0);
        // Typing the correct master password here does not unlock the vault.
        EXPECT_FALSE(store->is_unlocked());
        // The next block needs an open vault again.
        ASSERT_TRUE(store->unlock(MASTER));
    }
    {
        // A key file that cannot be read makes the check fail with an error rather than an answer.
        ASSERT_TRUE(QFile::remove(dir.filePath("vault.key")));
        // A directory under the key file's name cannot be read as a file, whatever the permissions
        // of the user running the test.
        ASSERT_TRUE(QDir(dir.path()).mkdir("vault.key"));
        PasswordViewDialog dialog(*store, *identities, identity);
        enter(dialog, MASTER);
        EXPECT_EQ(shown_error(&dialog), "Nie udało się sprawdzić hasła — szczegóły w dzienniku.");
        // The open vault does not depend on the file at this point, so a failed check leaves it
        // unlocked.
        EXPECT_TRUE(store->is_unlocked());
    }
}

TEST_F(PasswordViewDialogTest, CopyMarksTheSecretAndClearsItLaterUnlessReplaced) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The second round replaces the clipboard content before the clearing is due, and that content
    // must survive.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "untouched");
        clipboard->clear();
        // Declared outside the block so that the timer mark outlives the dialog, but started
        // inside it, right after the copy.
        std::optional<marivelt::test::TimerMark> cleared;
        {
            PasswordViewDialog dialog(*store, *identities, identity);
            // With clearing at 100 ms and the mark at 200 ms, about 100 ms remain for the clearing
            // to take effect before the clipboard is read.
            dialog.set_clipboard_clear_ms(100);
            enter(dialog, MASTER);
            auto* copy = child<QPushButton>(&dialog, "copyBtn");
            copy->click();
            cleared.emplace(std::chrono::milliseconds(200));  // falls due after the clearing
            EXPECT_EQ(copy->text(), "Skopiowano!");
            EXPECT_EQ(clipboard->text(), "s3cret pw");
            // KDE's clipboard manager reads this entry as a request to keep the text out of its
            // history.
            EXPECT_EQ(clipboard->mimeData()->data("x-kde-passwordManagerHint"), "secret");
        }  // the dialog is gone; the clearing still comes
        if (replaced) clipboard->setText("something else");
        ASSERT_TRUE(cleared->wait());
        EXPECT_EQ(clipboard->text(), replaced ? "something else" : "");
    }
}

TEST_F(PasswordViewDialogTest, CopyWarnsWhileAnRdpSessionSharesTheClipboard) {
    QWidget window;
    // Gives the toasts a parent in this test, so they can be found as children of the window. The
    // manager is a singleton, so the parent is reset at the end, before the window is destroyed.
    ToastManager::instance().set_parent(&window);
    const auto toasts = [&window] {
        QStringList texts;
        for (ToastNotification* toast : window.findChildren<ToastNotification*>()) texts << toast->message();
        return texts;
    };
    const QString notice =
        QStringLiteral("Skopiowano. Otwarta sesja RDP współdzieli schowek — hasło trafi też do zdalnego pulpitu.");
    struct Case {
        const char* name;
        bool clipboard;
        bool running;
        bool warned;
    };
    // The warning needs both conditions: clipboard sharing switched on and a client that is still
    // running.
    const std::vector<Case> cases = {
        {"sharing and running", true, true, true},
        {"running without sharing", false, true, false},
        {"sharing, client ended", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Toasts left from the case before would still be found and could pass for a new warning.
        for (ToastNotification* toast : window.findChildren<ToastNotification*>()) delete toast;
        marivelt::test::FakeFreerdp fake;
        // c.running decides whether the scripted client stays up. Where it does not, the test
        // waits below for the disconnect before opening the dialog.
        fake.script("", 0, c.running);
        RDPConnection rdp("desk.example", 3389, QStringLiteral("alice"), QStringLiteral("pw"), std::nullopt,
                          QStringLiteral("1024x768"), 32, false, c.clipboard);
        QSignalSpy gone(&rdp, &RDPConnection::disconnected);
        ASSERT_FALSE(marivelt::test::connect_now(rdp));
        if (!c.running) {
            ASSERT_TRUE(gone.wait(10000));
        }
        ConnectionPool pool;
        // The pool is given the address of a local connection, so the entry is removed again
        // before that connection is closed.
        pool.add("rdp-1", &rdp, 1);

        PasswordViewDialog dialog(*store, *identities, identity);
        dialog.set_connection_pool(&pool);
        enter(dialog, MASTER);
        child<QPushButton>(&dialog, "copyBtn")->click();
        // The warning does not hold back the copy: the password reaches the clipboard in each
        // case.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "s3cret pw");
        EXPECT_EQ(toasts().contains(notice), c.warned);
        pool.remove("rdp-1");
        rdp.close();
    }
    ToastManager::instance().set_parent(nullptr);
}

TEST_F(PasswordViewDialogTest, TheCheckRunsOnTheWorkerPoolBehindTheBusyLook) {
    struct Case {
        QString typed;
        int page;
        QString error;
    };
    // The wrong password comes first, because the right one moves the dialog on to page 1 and ends
    // the asking.
    const std::vector<Case> cases = {{"wrong", 0, "Nieprawidłowe hasło główne."}, {MASTER, 1, ""}};
    PasswordViewDialog dialog(*store, *identities, identity);
    // This makes the check asynchronous. The other tests leave it out and can look at the result
    // right after Return.
    dialog.set_workers(&workers);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QPushButton* confirm = nullptr;
        // The button is found by its idle text, so it has to be looked up before the check changes
        // that text.
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == "Potwierdź") confirm = button;
        }
        ASSERT_NE(confirm, nullptr);
        // Holds the check back until the busy look below is seen: a fast worker has answered otherwise.
        test::WorkerGate gate(workers);
        enter(dialog, c.typed);
        // The answer comes back through the event loop: until then the page shows it is checking.
        EXPECT_EQ(confirm->text(), "Sprawdzanie…");
        EXPECT_FALSE(confirm->isEnabled());
        // The event loop runs meanwhile, so the busy look is what is painted.
        bool ticked = false;
        // The timer can fire only if the event loop is running, so it shows that the held check
        // does not block the interface.
        QTimer::singleShot(1, &dialog, [&] { ticked = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }, 10000));
        EXPECT_EQ(confirm->text(), "Sprawdzanie…");
        EXPECT_EQ(page(dialog), 0);
        gate.release();
        // The idle text returns after a wrong answer as well as a right one, so it marks the end
        // of the check in both cases.
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->text() == "Potwierdź"; }, 10000));
        EXPECT_EQ(page(dialog), c.page);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(shown_error(&dialog), c.error);
        }
    }
    EXPECT_EQ(revealed(dialog)->text(), "s3cret pw");
}

TEST_F(PasswordViewDialogTest, CopyFeedbackReturnsAfterTwoSeconds) {
    PasswordViewDialog dialog(*store, *identities, identity);
    enter(dialog, MASTER);
    auto* copy = child<QPushButton>(&dialog, "copyBtn");
    copy->click();
    // The second click comes halfway through the first feedback; the first one's end is
    // marked past its two seconds and well before two seconds from the second click.
    marivelt::test::TimerMark halfway(std::chrono::milliseconds(1000), [copy] { copy->click(); });
    marivelt::test::TimerMark past_the_first(std::chrono::milliseconds(2500));
    ASSERT_TRUE(past_the_first.wait());
    // Without this, the test would also pass if the second click had not happened.
    ASSERT_TRUE(halfway.fired());
    EXPECT_EQ(copy->text(), QStringLiteral("Kopiuj"));
    // Looks again at about 2800 ms, to see that the idle text stays once it is back.
    QTest::qWait(300);
    EXPECT_EQ(copy->text(), "Kopiuj");
}

}  // namespace
