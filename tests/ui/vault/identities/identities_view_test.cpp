/*
 * Drives IdentitiesView over a real store and database and checks the list, the row menu, deletion
 * and the behaviour of a locked vault. Popups, dialogs and message boxes hold up the call that
 * opens them, so a test first arms a handler and then makes the click that triggers it. Changes
 * made directly through the manager or the database reach the list when the view is refreshed,
 * while the lock state is also consulted at the moment of an action.
 */
#include "ui/vault/identities/identities_view.h"

#include "ui/vault/vault_view_support.h"

#include "ui/vault/identities/identity_editor.h"
#include "ui/vault/identities/identity_list_item.h"
#include "ui/vault/identities/password_view_dialog.h"

#include <QComboBox>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

class IdentitiesViewTest : public UnlockedVaultFixture {
protected:
    // Reads the labels as displayed, in object tree order, so comparing the whole list checks the
    // order as well as the content. Hidden rows are skipped.
    static QStringList labels(IdentitiesView& view) {
        QStringList texts;
        for (auto* row : view.findChildren<IdentityListItem*>()) {
            if (!row->isHidden()) texts << row->findChild<QLabel*>("identityLabel")->text();
        }
        return texts;
    }
    // The index counts visible rows, in the same order as labels(). QList::at asserts on an index
    // out of range, so the row has to exist.
    static IdentityListItem* row(IdentitiesView& view, int index) {
        QList<IdentityListItem*> rows;
        for (auto* item : view.findChildren<IdentityListItem*>()) {
            if (!item->isHidden()) rows << item;
        }
        return rows.at(index);
    }
    // The menu entries a right click on the row offers; the menu is closed again.
    static QStringList menu_of(IdentitiesView& view, int index) {
        QStringList found;
        // Armed before the click, because the menu runs while the click is being handled. By the
        // time mouseClick returns, found is filled, which also makes the capture by reference
        // valid.
        on_next_popup([&](QMenu* menu) {
            found = entries(menu);
            menu->close();
        });
        QTest::mouseClick(row(view, index), Qt::RightButton);
        return found;
    }
    static void choose_in_menu(IdentitiesView& view, int index, const QString& entry) {
        on_next_popup([entry](QMenu* menu) { choose(menu, entry); });
        QTest::mouseClick(row(view, index), Qt::RightButton);
    }
};

TEST_F(IdentitiesViewTest, NewIdentityFromTheEmptyStateIsListedInLabelOrder) {
    // The row is added and removed again by SQL before the view exists, so the view starts on an
    // empty table and shows its empty state.
    identities->create_identity("zeta", "z", "agent");
    database->execute("DELETE FROM identities");
    IdentitiesView view(*store, *identities, *keychain, workers);
    EXPECT_TRUE(view.findChild<QWidget*>("empty_state_title")->isVisibleTo(&view));

    on_next_modal([](QWidget* modal) {
        auto* editor = qobject_cast<IdentityEditor*>(modal);
        ASSERT_NE(editor, nullptr);
        field(editor, "e.g. admin@prod")->setText("web");
        field(editor, "e.g. admin")->setText("root");
        // The agent type needs neither password nor key, so label and username are enough for the
        // save to succeed.
        editor->findChildren<QComboBox*>().at(0)->setCurrentText("agent");
        child<QPushButton>(editor, "saveBtn")->click();
    });
    view.findChild<QPushButton*>("empty_state_action")->click();
    EXPECT_EQ(labels(view), QStringList{"web"});
    EXPECT_FALSE(view.findChild<QWidget*>("empty_state_title")->isVisibleTo(&view));

    // Both are added behind the view's back, so they appear only after the refresh below.
    identities->create_identity("alpha", "a", "agent");
    identities->create_identity("", "nobody", "agent");
    view.refresh();
    // The identity stored with an empty label comes ahead of "alpha", and its row shows "Unnamed"
    // in place of the empty text.
    EXPECT_EQ(labels(view), (QStringList{"Unnamed", "alpha", "web"}));

    // A cancelled editor rebuilds nothing.
    IdentityListItem* first = row(view, 0);
    on_next_modal([](QWidget* modal) { child<QPushButton>(modal, "cancelBtn")->click(); });
    child<QPushButton>(&view, "newIdentityBtn")->click();
    // Comparing the pointers, not the labels, shows that the row object itself survived the
    // cancelled editor.
    EXPECT_EQ(row(view, 0), first);
}

TEST_F(IdentitiesViewTest, ViewPasswordIsOfferedOnlyForAStoredPassword) {
    const auto key = *keychain->generate_key("ed25519", 0, std::nullopt, "k").id;
    // The digit at the start of each label fixes the sort position: "1 password" is row 0 and "5
    // agent" is row 4, which the menu checks below rely on.
    identities->create_identity("1 password", "u", "password", QStringLiteral("pw"));
    // Password type with no password stored: the type alone must not bring up the View Password
    // entry.
    identities->create_identity("2 empty password", "u", "password");
    identities->create_identity("3 key", "u", "key", std::nullopt, key);
    identities->create_identity("4 passphrase", "u", "key+passphrase", QStringLiteral("pp"), key);
    identities->create_identity("5 agent", "u", "agent");
    IdentitiesView view(*store, *identities, *keychain, workers);
    const QStringList with = {"Edit", "View Password", "Delete"};
    const QStringList without = {"Edit", "Delete"};
    EXPECT_EQ(menu_of(view, 0), with);
    EXPECT_EQ(menu_of(view, 1), without);
    EXPECT_EQ(menu_of(view, 2), without);
    EXPECT_EQ(menu_of(view, 3), with);
    EXPECT_EQ(menu_of(view, 4), without);

    // The handler closes the dialog itself; otherwise the modal loop would hold up the menu choice
    // that opened it.
    on_next_modal([](QWidget* modal) {
        EXPECT_NE(qobject_cast<PasswordViewDialog*>(modal), nullptr);
        modal->close();
    });
    choose_in_menu(view, 0, "View Password");

    // The view is not refreshed after the lock, so the shorter menu shows that the entries are
    // worked out at each right click.
    store->lock();
    EXPECT_EQ(menu_of(view, 0), without);
}

TEST_F(IdentitiesViewTest, DeleteAsksAndClearsTheHostsAtOnce) {
    const auto id = identities->create_identity("web", "root", "password", QStringLiteral("pw"));
    // A host that points at the identity, inserted directly by SQL. Its row id is kept to read the
    // reference back after the deletion.
    const auto host =
        database->execute("INSERT INTO hosts (vault_id, label, ssh_identity_id) VALUES (1, 'h', ?)", {id}).last_row_id;
    IdentitiesView view(*store, *identities, *keychain, workers);

    QString text;
    press_return_on_next_box(&text);  // Return takes the default answer, which keeps the identity
    choose_in_menu(view, 0, "Delete");
    EXPECT_EQ(text,
              "Are you sure you want to delete \"web\"?\nHosts using this identity will need a new one assigned.");
    EXPECT_EQ(labels(view), QStringList{"web"});

    // Yes has to be picked explicitly here, since the default answer keeps the identity.
    answer_next_box(QMessageBox::Yes);
    choose_in_menu(view, 0, "Delete");
    EXPECT_TRUE(labels(view).isEmpty());
    EXPECT_FALSE(identities->get_identity(id));
    // The host stays in its table; deleting the identity just sets its reference to null.
    EXPECT_TRUE(database->fetchone("SELECT ssh_identity_id FROM hosts WHERE id = ?", {host}).value()[0].is_null());
}

TEST_F(IdentitiesViewTest, ChangePasswordFollowsTheLockStateAtRunTime) {
    IdentitiesView view(*store, *identities, *keychain, workers);
    auto* change = child<QPushButton>(&view, "changePwdBtn");
    // Locked after the view was built and without a refresh, so the button is still enabled.
    // click() does nothing on a disabled button, so the box below also proves that the press got
    // through.
    store->lock();
    QString title;
    answer_next_box(QMessageBox::Ok, nullptr, &title);
    change->click();
    EXPECT_EQ(title, "Vault Locked");
    // Being refused once is enough for the view to catch up with the lock and disable both
    // buttons.
    EXPECT_FALSE(change->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&view, "newIdentityBtn")->isEnabled());

    // Built locked: the section comes alive after an unlock, without a restart.
    IdentitiesView built_locked(*store, *identities, *keychain, workers);
    // A view built while locked has no change button at all, rather than a disabled one, hence the
    // plain findChild and the null check.
    EXPECT_EQ(built_locked.findChild<QPushButton*>("changePwdBtn"), nullptr);
    ASSERT_TRUE(store->unlock(MASTER));
    built_locked.refresh();
    auto* revived = built_locked.findChild<QPushButton*>("changePwdBtn");
    ASSERT_NE(revived, nullptr);
    EXPECT_TRUE(revived->isEnabled());
    EXPECT_TRUE(child<QPushButton>(&built_locked, "newIdentityBtn")->isEnabled());
}

TEST_F(IdentitiesViewTest, LockedStoreRefusesChangesButLists) {
    identities->create_identity("web", "root", "agent");
    store->lock();
    IdentitiesView view(*store, *identities, *keychain, workers);
    // Labels can be listed without the vault key, so a locked view still shows its rows.
    EXPECT_EQ(labels(view), QStringList{"web"});
    auto* add = child<QPushButton>(&view, "newIdentityBtn");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(add->toolTip(), "Vault is locked — enter master password at startup");
    EXPECT_EQ(view.findChild<QPushButton*>("changePwdBtn"), nullptr);

    QString title;
    answer_next_box(QMessageBox::Ok, nullptr, &title);
    // A left click on a row meets the same lock notice as the buttons do, and the stored list
    // keeps its single entry.
    QTest::mouseClick(row(view, 0), Qt::LeftButton);
    EXPECT_EQ(title, "Vault Locked");
    EXPECT_EQ(identities->list_identities().size(), 1u);
}

}  // namespace
