// The vault page's rail, sections, editor panel and relays.
#include "ui/vault/vault_page.h"
#include <QLineEdit>
#include <QPushButton>
#include "core/records/identity_manager.h"
#include "core/records/port_forward_manager.h"
#include "core/secrets/credential_store.h"
#include "ui/vault/activity/port_forward_view.h"
#include "ui/vault/hosts/host_editor_content.h"
#include "ui/vault/hosts/host_editor_form.h"
#include "ui/vault/hosts/host_list_view.h"
#include "ui/vault/placeholder_section.h"
#include "ui/vault/sidebar.h"
#include "ui/vault/sidebar_item.h"
#include "ui/widgets/slide_panel.h"

#include "host_list_test_support.h"
#include "vault_view_support.h"

#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>

using namespace marivelt;
using marivelt::test::centre_of_row;
using marivelt::test::settle;

// Drives a shown vault page with clicks, keys and signals, and checks the rail, the host list, the
// editor panel and the page's signals against the host database. Most tests open a store with a
// master password, build the page over it, act on the list or the editor, and then read the result
// back through the host manager. Dialogs and menus block the action that opens them, so their
// answers are set up before the action starts. Lists are settled where a test depends on their
// finished content.
class VaultPageTest : public test::HostListServices {
protected:
    // Without a store there is no identity manager either, and the page gets only the hosts, which
    // leaves the other sections as placeholders. A second call replaces the identity manager that
    // an earlier page points to, so that page must be gone by then.
    std::unique_ptr<VaultPage> make_page(CredentialStore* store = nullptr) {
        identities = store ? std::make_unique<IdentityManager>(db, *store) : nullptr;
        auto page = std::make_unique<VaultPage>(*hosts, store, identities.get());
        page->resize(1000, 800);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }

    // Kept in the fixture because the page takes only a pointer to it and is itself held by the
    // test.
    std::unique_ptr<IdentityManager> identities;
};

TEST_F(VaultPageTest, SevenRailItemsAndPlaceholdersForSectionsNotBuilt) {
    auto page = make_page();
    ASSERT_EQ(page->sidebar()->items().size(), 7u);
    EXPECT_EQ(page->sidebar()->items()[0]->toolTip(), "Servers");
    EXPECT_FALSE(page->sidebar()->items()[6]->icon().isNull()) << "the rail icons are installed";
    // Each pair is the section's key and the name in its placeholder; "snippets" must show
    // "Snippets — coming soon".
    const std::vector<std::pair<QString, QString>> placeholders = {
        {"snippets", "Snippets"},
        {"keychain", "Keychain"},
        {"identities", "Identities"},
        {"known_hosts", "Trusted Hosts"},
        {"port_forward", "Port Forwarding"},
        {"history", "History"},
    };
    for (const auto& [key, name] : placeholders) {
        page->go_to_section(key);
        auto* shown = qobject_cast<PlaceholderSection*>(page->stack()->currentWidget());
        ASSERT_NE(shown, nullptr) << key.toStdString();
        EXPECT_EQ(shown->text(), name + QStringLiteral(" — coming soon"));
        EXPECT_EQ(page->sidebar()->active_key(), key);
    }
    // An unknown key changes nothing: the active item is still "history", the last one the loop
    // went to.
    page->go_to_section("no such section");
    EXPECT_EQ(page->sidebar()->active_key(), "history");
    page->go_to_section("hosts");
    EXPECT_EQ(page->stack()->currentWidget(), page->host_list());
}

TEST_F(VaultPageTest, AClickOpensTheEditorOnlyWhenUnlockedAndADoubleClickAsksToConnect) {
    const std::int64_t host = add_host("web");
    CredentialStore store(db, dir.filePath("vault.key"));
    store.set_master_password("master-password");
    // The store is locked before the second round and stays so; each round has a page of its own,
    // built in that state.
    for (const bool unlocked : {true, false}) {
        SCOPED_TRACE(unlocked);
        if (!unlocked) store.lock();
        auto page = make_page(&store);
        EXPECT_EQ(page->vault_locked(), !unlocked);
        QSignalSpy connects(page.get(), &VaultPage::connect_requested);
        HostListView& view = *page->host_list()->view();
        const QPoint row = centre_of_row(view, 0);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, row);
        // A single click opens the editor at once, but only with the store unlocked.
        EXPECT_EQ(page->editor_panel()->is_open(), unlocked);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, row);
        // One request in either round: the single click before it asked for no connection, and a
        // lock does not stop the double click from asking.
        ASSERT_EQ(connects.count(), 1);
        EXPECT_EQ(connects[0][0].toInt(), host);
        // The clicks were made in the hosts section already, so even going to the section one is
        // in must close the editor.
        page->go_to_section("hosts");
        EXPECT_FALSE(page->editor_panel()->is_open()) << "a section change closes the editor";
    }
}

TEST_F(VaultPageTest, NewHostAddsARowWithoutChangingTheSection) {
    CredentialStore store(db, dir.filePath("vault.key"));
    store.set_master_password("master-password");
    auto page = make_page(&store);
    // Leaves the hosts section first, so that a jump back to it by new_host() would show in the
    // active key.
    page->go_to_section("history");
    page->new_host();
    ASSERT_TRUE(settle(*page->host_list()));
    EXPECT_EQ(page->sidebar()->active_key(), "history");
    EXPECT_EQ(page->host_list()->model()->rowCount(), 1);
    // A refresh with the new host in place must let the list settle once more.
    page->refresh_sections();
    ASSERT_TRUE(settle(*page->host_list()));
}

TEST_F(VaultPageTest, TheEditorLoadsTheClickedHostAndItsPendingEditIsSavedOnRequest) {
    const std::int64_t host = add_host("web");
    CredentialStore store(db, dir.filePath("vault.key"));
    store.set_master_password("master-password");
    auto page = make_page(&store);
    HostListView& view = *page->host_list()->view();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre_of_row(view, 0));
    auto* editor = qobject_cast<HostEditorContent*>(page->host_editor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->host_id(), host);
    // The keys are added to the loaded label, so "web" becomes "web-1".
    QTest::keyClicks(editor->form()->label(), "-1");
    // Writes the edit at once; the check below does not wait for the editor to save by itself.
    page->save_pending_edits();
    EXPECT_EQ(hosts->get_host(host)->label, "web-1");
    // The editor's own Delete is clicked with no answer prepared for a box, unlike the menu's
    // Delete in the next test.
    editor->form()->delete_button()->click();
    EXPECT_FALSE(page->editor_panel()->is_open());
    EXPECT_FALSE(hosts->get_host(host));
}

TEST_F(VaultPageTest, TheEditorFollowsAGroupDeletionAndClosesForAHostDeletedFromItsMenu) {
    Group group;
    group.name = "prod";
    const std::int64_t group_id = hosts->create_group(group);
    const std::int64_t host = add_host("web");
    // The host is in the group before the page is built, so the editor finds "prod" as its current
    // group.
    hosts->move_host_to_group(host, group_id);
    CredentialStore store(db, dir.filePath("vault.key"));
    store.set_master_password("master-password");
    auto page = make_page(&store);
    auto* editor = qobject_cast<HostEditorContent*>(page->host_editor());
    ASSERT_NE(editor, nullptr);
    // Loaded directly and not by a click, as this part needs the form's content and not the open
    // panel.
    editor->load_host(static_cast<int>(host));
    ASSERT_EQ(editor->form()->group()->currentText(), "prod");

    // Set up before the signal, because the confirmation opens while the signal is being handled.
    marivelt::testing::on_next_modal([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    Q_EMIT page->host_list()->group_delete_requested(static_cast<int>(group_id));
    // findText() gives -1 when no entry matches.
    EXPECT_EQ(editor->form()->group()->findText("prod"), -1) << "the deleted group is no longer offered";
    EXPECT_EQ(editor->form()->group()->currentText(), "No group");

    // Now the panel has to be open, so that its closing after the deletion can be seen.
    Q_EMIT page->host_list()->host_selected(static_cast<int>(host));
    ASSERT_TRUE(page->editor_panel()->is_open());
    ASSERT_EQ(editor->host_id(), host);
    std::unique_ptr<QMenu> menu = page->host_list()->build_host_menu(host);
    // The answer must be waiting before the entry is chosen, since the question blocks until it is
    // answered.
    marivelt::testing::answer_next_box(QMessageBox::Yes);
    marivelt::testing::choose(menu.get(), "Delete");
    EXPECT_FALSE(hosts->get_host(host));
    // The editor must let go of the id too, so that it does not go on holding a host that no
    // longer exists.
    EXPECT_FALSE(editor->host_id().has_value());
    EXPECT_FALSE(page->editor_panel()->is_open());
}

// Tabs (or back-tabs) from the focused widget until `target` has the focus; false when it never does.
static bool tab_to(QWidget* target, Qt::Key key = Qt::Key_Tab) {
    // Sends each key to the widget that has the focus at that moment. The limit of 60 steps ends
    // the walk when the focus circles without meeting the target; a target already focused needs
    // no key at all.
    for (int step = 0; step < 60 && QApplication::focusWidget() != target; ++step) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused) return false;
        QTest::keyClick(focused, key);
    }
    return QApplication::focusWidget() == target;
}

TEST_F(VaultPageTest, TheKeyboardAloneAddsFindsConnectsAndDeletesAHost) {
    // A second host gives the search something to leave out and shows at the end that only the
    // chosen one was deleted.
    add_host("alpha");
    CredentialStore store(db, dir.filePath("vault.key"));
    store.set_master_password("master-password");
    auto page = make_page(&store);
    // Key presses depend on a focused widget, and QApplication reports one only while a window is
    // active.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    HostListWidget& list = *page->host_list();
    ASSERT_TRUE(settle(list));
    QSignalSpy connects(page.get(), &VaultPage::connect_requested);

    // Add: Tab from the search field to "+ New", Space opens its menu with "New Host" current, Return takes it.
    list.search_field()->setFocus(Qt::TabFocusReason);
    // The walk begins at the search field, so the button must lie in the tab order after it.
    ASSERT_TRUE(tab_to(list.new_button())) << "Tab reaches + New";
    QString current_entry;
    // Set up before the Space key, because the open menu holds that key press until it closes.
    marivelt::testing::on_next_popup([&current_entry](QMenu* menu) {
        // Return takes the current entry, so the handler first waits until the menu has one.
        EXPECT_TRUE(QTest::qWaitFor([menu] { return menu->activeAction() != nullptr; }, 10000))
            << "an entry of the menu became current";
        if (menu->activeAction()) current_entry = menu->activeAction()->text();
        QTest::keyClick(menu, Qt::Key_Return);
        // Nothing current: the menu stays, and would hold the test.
        if (menu->isVisible()) menu->close();
    });
    QTest::keyClick(list.new_button(), Qt::Key_Space);
    // The menu is closed by the time the key press returns, so the entry noted by the handler can
    // be read here.
    EXPECT_EQ(current_entry, "New Host");
    ASSERT_TRUE(page->editor_panel()->is_open());
    auto* editor = qobject_cast<HostEditorContent*>(page->host_editor());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->host_id().has_value());
    // The id is taken from the editor, as the host was made through the menu and no call in the
    // test returned it.
    const std::int64_t web = *editor->host_id();
    // The window takes the keyboard back from the closing menu in its own time; offscreen, a
    // busy machine can leave no window active after the menu, so ask for it again.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == editor->form()->label(); }, 10000))
        << "the new host's name is asked first";
    QTest::keyClicks(QApplication::focusWidget(), "web");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), editor->form()->address());
    QTest::keyClicks(QApplication::focusWidget(), "web.example");
    // The stored record is polled without calling save_pending_edits(), so the address can get
    // there only by the editor's own saving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hosts->get_host(web)->address == "web.example"; }, 10000))
        << "the edit is saved by itself";
    // Exactly "web": nothing of a name the field may have held before the typing is left.
    EXPECT_EQ(hosts->get_host(web)->label, "web");

    // Find and connect: back to the search field, type, Return connects the match.
    ASSERT_TRUE(tab_to(list.search_field(), Qt::Key_Backtab)) << "Shift+Tab goes back to the search";
    // "we" is in "web" but not in "alpha", so a single host matches.
    QTest::keyClicks(list.search_field(), "we");
    // Return follows the typing with no settling between, so the host to connect must come from
    // the text just typed.
    QTest::keyClick(list.search_field(), Qt::Key_Return);
    ASSERT_EQ(connects.count(), 1);
    EXPECT_EQ(connects[0][0].toLongLong(), web);

    // Delete: Down into the list, Delete asks, Y answers.
    QTest::keyClick(list.search_field(), Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), list.view());
    // The search text is still "we", so web is the row that Down arrives at.
    EXPECT_EQ(list.view()->current_host_id(), web);
    QString asked;
    marivelt::testing::on_next<QMessageBox>([&](QMessageBox* box) {
        // The text is copied before Y is pressed, since the box may be gone after its answer.
        asked = box->text();
        QTest::keyClick(box, Qt::Key_Y);
    });
    QTest::keyClick(list.view(), Qt::Key_Delete);
    EXPECT_EQ(asked, "Delete \"web\"?");
    EXPECT_FALSE(hosts->get_host(web).has_value());
    // The host left is alpha, which the search had filtered out.
    EXPECT_EQ(hosts->list_hosts().size(), 1u);
    EXPECT_FALSE(page->editor_panel()->is_open()) << "the editor of the deleted host closes";
}

TEST_F(VaultPageTest, TheOpenEditorShowsTheHostOfTheCurrentRow) {
    // The rows follow this order: alpha is row 0, beta row 1 and gamma row 2, which the click and
    // the arrows below count on.
    const std::int64_t alpha = add_host("alpha");
    const std::int64_t beta = add_host("beta");
    const std::int64_t gamma = add_host("gamma");
    CredentialStore store(db, dir.filePath("vault.key"));
    store.set_master_password("master-password");
    auto page = make_page(&store);
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    HostListWidget& list = *page->host_list();
    ASSERT_TRUE(settle(list));
    HostListView& view = *list.view();
    auto* editor = qobject_cast<HostEditorContent*>(page->host_editor());
    ASSERT_NE(editor, nullptr);

    // A click on the second row: the editor shows it, and it is the current row.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre_of_row(view, 1));
    ASSERT_TRUE(page->editor_panel()->is_open());
    EXPECT_EQ(editor->host_id(), beta);
    EXPECT_EQ(view.current_host_id(), beta);

    // The arrows from there move the editor along.
    view.setFocus(Qt::TabFocusReason);
    // From row 1 Down goes to row 2, gamma; the two Ups after it go back over row 1 to row 0,
    // alpha. The editor is checked at both ends.
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.current_host_id(), gamma);
    EXPECT_EQ(editor->host_id(), gamma);
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(view.current_host_id(), alpha);
    EXPECT_EQ(editor->host_id(), alpha);

    // Down from the search field into a list rebuilt by the search.
    list.search_field()->setFocus(Qt::TabFocusReason);
    // Only gamma contains "gam". The editor shows alpha at this point, so gamma can appear in it
    // only through the move into the filtered list.
    QTest::keyClicks(list.search_field(), "gam");
    // Sent right after the typing, without settling, so Down must land in the list that belongs to
    // the new text.
    QTest::keyClick(list.search_field(), Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), &view);
    EXPECT_EQ(view.current_host_id(), gamma);
    EXPECT_EQ(editor->host_id(), gamma);
}

// A host's tunnel rules go with it: the Tunneling section lists them no longer, whichever Delete
// removed the host, and the page tells the holders of the host's id.
TEST_F(VaultPageTest, TheTunnelingSectionForgetsTheRulesOfADeletedHost) {
    // The store stays unlocked throughout, as both ways of deleting change the vault.
    CredentialStore store(db, dir.filePath("vault.key"));
    store.set_master_password("master-password");
    IdentityManager identities(db, store);
    PortForwardManager rules(db);
    const std::int64_t kept = add_host("kept");
    // Each round stores two rules, one for each owner, and the kept host's rules add up. In the
    // first round the table goes from 2 rows to 1, in the second from 3 to 2, which is why the
    // check is relative to the count before.
    for (const bool from_editor : {false, true}) {
        SCOPED_TRACE(from_editor ? "the editor's Delete" : "the host menu's Delete");
        // A new host each time, because the round before has deleted its own.
        const std::int64_t host = add_host("gone");
        for (const std::int64_t owner : {host, kept}) {
            PortForwardRule rule;
            rule.host_id = owner;
            rule.direction = "local";
            rule.local_port = 8080;
            rule.remote_host = "db";
            rule.remote_port = 5432;
            rules.create_rule(rule);
        }
        // Built after the rules are stored, so the table lists them from the start and the count
        // before the deletion includes them.
        auto page =
            std::make_unique<VaultPage>(*hosts, &store, &identities, nullptr, nullptr, nullptr, nullptr, &rules);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        auto* tunnels = qobject_cast<PortForwardView*>(page->section("port_forward"));
        ASSERT_NE(tunnels, nullptr);
        const int before = tunnels->table()->rowCount();
        // Attached before the deletion so that no signal is missed.
        QSignalSpy deleted(page.get(), &VaultPage::host_deleted);
        if (from_editor) {
            auto* editor = qobject_cast<HostEditorContent*>(page->host_editor());
            ASSERT_NE(editor, nullptr);
            editor->load_host(static_cast<int>(host));
            // This path asks no question, so no answer is set up; the menu's path below needs a
            // Yes.
            editor->form()->delete_button()->click();
        } else {
            std::unique_ptr<QMenu> menu = page->host_list()->build_host_menu(host);
            marivelt::testing::answer_next_box(QMessageBox::Yes);
            marivelt::testing::choose(menu.get(), "Delete");
        }
        ASSERT_FALSE(hosts->get_host(host));
        // One row fewer without any call to refresh_sections(), so the deletion itself must update
        // the section, and the kept host's rules must remain.
        EXPECT_EQ(tunnels->table()->rowCount(), before - 1);
        // Exactly one signal whichever path was taken, so a holder of the id is not told twice.
        ASSERT_EQ(deleted.count(), 1);
        EXPECT_EQ(deleted.at(0).at(0).toInt(), host);
    }
}
