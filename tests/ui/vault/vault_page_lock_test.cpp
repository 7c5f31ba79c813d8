// The vault page while the store's lock state changes under it: every section asks the store
// when an action starts, and follows a lock and an unlock without being built again.
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/records/known_hosts.h"
#include "core/records/port_forward_manager.h"
#include "core/records/snippet_manager.h"
#include "ui/vault/activity/history_view.h"
#include "ui/vault/activity/known_hosts_delegate.h"
#include "ui/vault/activity/known_hosts_model.h"
#include "ui/vault/activity/known_hosts_view.h"
#include "ui/vault/activity/port_forward_view.h"
#include "ui/vault/hosts/host_list_widget.h"
#include "ui/vault/snippets/snippet_list_view.h"
#include "ui/vault/vault_page.h"
#include "ui/widgets/empty_state.h"
#include "ui/widgets/slide_panel.h"

#include "list_test_support.h"
#include "vault_view_support.h"

#include <QMenu>
#include <QPushButton>
#include <QTableView>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

// Records the first modal window that opens and closes every one, so that an action that
// should refuse at once cannot hang the test on a dialog it opened instead.
class ModalWatch {
public:
    // A modal opened with exec() blocks the action that started it but runs an event loop of its
    // own. The repeating 5 ms timer fires inside that loop, which is how the watch can close a
    // dialog while the test's own code is still waiting.
    ModalWatch() {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // A modal that is not visible is left for a later tick.
            if (!modal || !modal->isVisible()) return;
            // Only the first modal is recorded; a second one opened after it is closed too but
            // does not overwrite the name and title.
            if (_class.isEmpty()) {
                _class = QString::fromLatin1(modal->metaObject()->className());
                _title = modal->windowTitle();
            }
            // QMessageBox is a QDialog as well, so boxes take this branch and a question ends
            // without being accepted.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        });
        _timer.start();
    }

    // Rests on the class name, which stays empty until a visible modal has been met.
    bool seen() const { return !_class.isEmpty(); }
    QString first_class() const { return _class; }
    QString first_title() const { return _title; }

private:
    // The timer is the sender of the connection, so when the watch is destroyed the polling ends
    // and the captured this is used no more.
    QTimer _timer;
    QString _class;
    QString _title;
};

// Finds the button by its object name at any depth of the section, and gives null when there is
// none.
QPushButton* named_button(QWidget* section, const char* name) {
    return section->findChild<QPushButton*>(QString::fromLatin1(name));
}

// A click on a button as it was before the lock: an earlier refusal has already turned it off.
void click_as_before(QPushButton* button) {
    // A fatal assertion leaves only this helper: the click is skipped and the calling test runs on
    // to its own checks.
    ASSERT_NE(button, nullptr);
    // click() does nothing on a disabled button, so without this the action's own look at the lock
    // would not be reached.
    button->setEnabled(true);
    button->setVisible(true);
    button->click();
}

// isHidden() tells whether the button itself was hidden, so the answer holds even while its
// section is not the one shown. A missing button counts as no action.
bool has_action(const EmptyState* empty) {
    const auto* button = empty->findChild<QPushButton*>(QStringLiteral("empty_state_action"));
    return button && !button->isHidden();
}

class VaultPageLockTest : public UnlockedVaultFixture {
protected:
    // The base fixture comes first, because every manager made here is given its database.
    void SetUp() override {
        UnlockedVaultFixture::SetUp();
        hosts = std::make_unique<HostManager>(*database);
        snippets = std::make_unique<SnippetManager>(*database);
        known_hosts = std::make_unique<KnownHostsManager>(*database);
        history = std::make_unique<HistoryManager>(*database);
        rules = std::make_unique<PortForwardManager>(*database);
    }

    // Waits for the window to be exposed, since the tests click at positions that exist only once
    // the page is laid out. The page gets plain pointers to the fixture's managers, so it must go
    // before they do; the tests hold it in a local variable.
    std::unique_ptr<VaultPage> make_page() {
        auto page =
            std::make_unique<VaultPage>(*hosts, store.get(), identities.get(), keychain.get(), known_hosts.get(),
                                        snippets.get(), history.get(), rules.get(), nullptr, &workers);
        page->resize(1100, 800);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }

    // One record of every kind a section lists.
    void fill() {
        // The host comes first because the history entry and the tunnel rule below both refer to
        // its id. The tests that use this call it before locking the store.
        Host host;
        host.label = QStringLiteral("web");
        host.address = QStringLiteral("web.example");
        host_id = hosts->create_host(host);
        Snippet snippet;
        snippet.name = QStringLiteral("uptime");
        snippet.script = QStringLiteral("uptime");
        snippet_id = snippets->create_snippet(snippet);
        keychain->generate_key(QStringLiteral("ed25519"), 0, std::nullopt, QStringLiteral("deploy"));
        identities->create_identity(QStringLiteral("admin"), QStringLiteral("root"), QStringLiteral("password"),
                                    QStringLiteral("secret"));
        history->record_connect(host_id, QStringLiteral("web"), QStringLiteral("web.example"));
        known_hosts->add_host_key(QStringLiteral("web.example"), 22, QStringLiteral("ssh-ed25519"),
                                  QStringLiteral("SHA256:abc"));
        PortForwardRule rule;
        rule.host_id = host_id;
        rule.label = QStringLiteral("db");
        rule.local_port = 15432;
        rule.remote_host = QStringLiteral("localhost");
        rule.remote_port = 5432;
        rule_id = rules->create_rule(rule);
    }

    // Everything the sections list or change, to see that a refused action wrote nothing.
    QString stored() {
        // One row count for each table, in a fixed order and joined by commas, so a single string
        // comparison shows a row added or removed in any of them. It reads the database directly
        // and so works while the store is locked.
        QStringList parts;
        for (const char* table : {"hosts", "groups_", "snippets", "snippet_packages", "ssh_keys", "identities",
                                  "connection_history", "known_hosts", "port_forward_rules"}) {
            parts << QString::number(
                database->fetchone(std::string("SELECT COUNT(*) FROM ") + table)->values()[0].to_int());
        }
        return parts.join(QLatin1Char(','));
    }

    std::unique_ptr<HostManager> hosts;
    std::unique_ptr<SnippetManager> snippets;
    std::unique_ptr<KnownHostsManager> known_hosts;
    std::unique_ptr<HistoryManager> history;
    std::unique_ptr<PortForwardManager> rules;
    // The ids stay 0 until fill() has stored the records.
    std::int64_t host_id = 0;
    std::int64_t snippet_id = 0;
    std::int64_t rule_id = 0;
};

}  // namespace

TEST_F(VaultPageLockTest, ALockAtRunTimeIsMetWhenAnActionStartsInEverySection) {
    // The records are written while the store is still unlocked; the lock comes further down.
    fill();
    auto page = make_page();
    auto* snippets_view = qobject_cast<SnippetListView*>(page->section("snippets"));
    auto* history_view = qobject_cast<HistoryView*>(page->section("history"));
    auto* trusted_view = qobject_cast<KnownHostsView*>(page->section("known_hosts"));
    auto* tunnels_view = qobject_cast<PortForwardView*>(page->section("port_forward"));
    QWidget* keys_view = page->section("keychain");
    QWidget* identities_view = page->section("identities");
    ASSERT_TRUE(snippets_view && history_view && trusted_view && tunnels_view);
    // Both lists are settled before menus are built for their records.
    ASSERT_TRUE(marivelt::test::settle(*snippets_view));
    ASSERT_TRUE(marivelt::test::settle(*page->host_list()));
    // Menus opened before the lock, their entries chosen after it.
    const std::unique_ptr<QMenu> snippet_menu = snippets_view->build_snippet_menu(snippet_id);
    const std::unique_ptr<QMenu> host_menu = page->host_list()->build_host_menu(host_id);
    // Matches the entry's text exactly. A missing entry is reported without ending the test here,
    // and the null returned is stopped by the assertion after both lookups.
    const auto entry = [](QMenu& menu, const char* text) {
        for (QAction* action : menu.actions()) {
            if (action->text() == QLatin1String(text)) return action;
        }
        ADD_FAILURE() << "no entry " << text;
        return static_cast<QAction*>(nullptr);
    };
    QAction* snippet_delete = entry(*snippet_menu, "Delete");
    QAction* host_delete = entry(*host_menu, "Delete");
    ASSERT_TRUE(snippet_delete && host_delete);

    // Nothing calls follow_lock_state() until the cases have run, so the page has not been told of
    // the lock and each action has to ask the store for itself.
    store->lock();  // as a sync that changed the vault key does, while everything is shown unlocked
    // Taken after the lock, so the comparison in each case covers only what the actions do.
    const QString before = stored();

    struct Case {
        const char* name;
        // Kept as a closure so that the action runs in the loop, with a ModalWatch already in
        // place.
        std::function<void()> start;
        bool warns;  // a "Vault Locked" box, or nothing at all
    };
    // The trusted hosts' "Delete" is only painted: it is clicked where it shows.
    const auto click_trusted_delete = [&] {
        // The section must be the current one before the click, because the table needs a visible
        // viewport and a cell with a real width.
        page->go_to_section(QStringLiteral("known_hosts"));
        QTableView* table = trusted_view->table();
        const QModelIndex cell = trusted_view->model()->index(0, KnownHostsModel::ACTIONS);
        // Polls for up to 10 seconds until the cell is laid out. On failure only this lambda is
        // left, and the case then fails for want of its warning.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return table->viewport()->isVisible() && table->visualRect(cell).width() > 0; }, 10000));
        // There is no button widget to click, so the position comes from the delegate's own
        // button_rect(), applied to the rectangle of the cell.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          KnownHostsDelegate::button_rect(table->visualRect(cell)).center());
    };
    // The cases share one page, and a refusal may leave its button turned off, hence
    // click_as_before() for the buttons. The menu entries are triggered directly, as they were
    // created before the lock.
    const std::vector<Case> cases = {
        {"snippets: + New", [&] { click_as_before(snippets_view->new_button()); }, true},
        {"snippets: Packages", [&] { click_as_before(snippets_view->packages_button()); }, true},
        {"snippets: Delete from a menu opened before", [&] { snippet_delete->trigger(); }, true},
        {"keys: Generate Key", [&] { click_as_before(named_button(keys_view, "generateKeyBtn")); }, true},
        {"keys: Import", [&] { click_as_before(named_button(keys_view, "importBtn")); }, true},
        {"identities: New Identity", [&] { click_as_before(named_button(identities_view, "newIdentityBtn")); }, true},
        {"identities: Change Password", [&] { click_as_before(named_button(identities_view, "changePwdBtn")); }, true},
        {"activity: Clear History", [&] { click_as_before(history_view->clear_button()); }, true},
        {"trusted hosts: the painted Delete", click_trusted_delete, true},
        {"tunnels: + New Rule", [&] { click_as_before(tunnels_view->new_rule_button()); }, true},
        {"tunnels: Delete", [&] { tunnels_view->delete_rule(rule_id); }, true},
        {"hosts: New Host", [&] { page->new_host(); }, false},
        {"hosts: Delete from a menu opened before", [&] { host_delete->trigger(); }, false},
        {"hosts: a click opens no editor", [&] { emit page->host_list()->host_selected(static_cast<int>(host_id)); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch for each case, so a box met in one is not counted in the next. It must exist
        // before start(), which can block inside a modal's event loop.
        ModalWatch watch;
        c.start();
        if (c.warns) {
            // The trusted hosts' question is queued behind the click; the others open at once.
            ASSERT_TRUE(QTest::qWaitFor([&] { return watch.seen(); }, 10000));
            EXPECT_EQ(watch.first_class(), "QMessageBox") << "the lock is told before anything else opens";
            EXPECT_EQ(watch.first_title(), "Vault Locked");
        } else {
            // No wait is needed for a modal run with exec(): start() returns only after the watch
            // has closed it, so it would already be recorded.
            EXPECT_FALSE(watch.seen()) << watch.first_class().toStdString();
        }
        // These two checks hold for both kinds of case: a refusal, with a box or without, opens no
        // editor and leaves the row counts as they were.
        EXPECT_FALSE(page->editor_panel()->is_open());
        EXPECT_EQ(stored(), before);
    }

    // Each closure reads the control anew when called, so one table serves the round after the
    // lock and the round after the unlock.
    struct Control {
        const char* name;
        std::function<bool()> offered;
    };
    // The painted Delete has no widget whose state could be read, so the delegate is asked whether
    // it allows deleting.
    auto* trusted_delegate = qobject_cast<KnownHostsDelegate*>(trusted_view->table()->itemDelegate());
    ASSERT_NE(trusted_delegate, nullptr);
    // Being offered is read in the way each control shows it: most by being enabled, Clear History
    // by not being hidden, and the snippet menu by having more than two entries when it is built
    // again.
    const std::vector<Control> controls = {
        {"snippets: + New", [&] { return snippets_view->new_button()->isEnabled(); }},
        {"snippets: Packages", [&] { return snippets_view->packages_button()->isEnabled(); }},
        {"snippets: editing entries",
         [&] { return snippets_view->build_snippet_menu(snippet_id)->actions().size() > 2; }},
        {"keys: Generate Key", [&] { return named_button(keys_view, "generateKeyBtn")->isEnabled(); }},
        {"identities: Change Password", [&] { return named_button(identities_view, "changePwdBtn")->isEnabled(); }},
        {"activity: Clear History", [&] { return !history_view->clear_button()->isHidden(); }},
        {"trusted hosts: Delete", [&] { return trusted_delegate->deleting_allowed(); }},
        {"tunnels: + New Rule", [&] { return tunnels_view->new_rule_button()->isEnabled(); }},
        {"hosts: + New", [&] { return page->host_list()->new_button()->isEnabled(); }},
    };
    // The store is still locked from above, so the locked round must come first; the unlock then
    // happens on the same page, with no section built again.
    for (const bool unlocked : {false, true}) {
        SCOPED_TRACE(unlocked ? "after the unlock" : "after the lock");
        if (unlocked) {
            ASSERT_TRUE(store->unlock(MASTER));
        }
        // From here the page is told to follow the store, in contrast to the cases above, where
        // only the actions asked it.
        page->follow_lock_state();
        ASSERT_TRUE(marivelt::test::settle(*snippets_view));
        ASSERT_TRUE(marivelt::test::settle(*page->host_list()));
        // A control must be offered exactly when the store is unlocked, so one expectation covers
        // both rounds.
        for (const Control& control : controls) EXPECT_EQ(control.offered(), unlocked) << control.name;
    }
}

TEST_F(VaultPageLockTest, SectionsBuiltLockedComeAliveAfterAnUnlock) {
    // Only a trusted host is stored. Hosts, snippets and keys get no records here, so that their
    // empty states, whose action buttons are checked below, are what they show.
    known_hosts->add_host_key(QStringLiteral("web.example"), 22, QStringLiteral("ssh-ed25519"),
                              QStringLiteral("SHA256:abc"));
    // Locked before the page exists, so every section is constructed in the locked state and has
    // to gain its controls later.
    store->lock();
    auto page = make_page();
    auto* snippets_view = qobject_cast<SnippetListView*>(page->section("snippets"));
    auto* history_view = qobject_cast<HistoryView*>(page->section("history"));
    auto* trusted_view = qobject_cast<KnownHostsView*>(page->section("known_hosts"));
    auto* tunnels_view = qobject_cast<PortForwardView*>(page->section("port_forward"));
    QWidget* keys_view = page->section("keychain");
    QWidget* identities_view = page->section("identities");
    ASSERT_TRUE(snippets_view && history_view && trusted_view && tunnels_view);
    auto* trusted_delegate = qobject_cast<KnownHostsDelegate*>(trusted_view->table()->itemDelegate());
    ASSERT_NE(trusted_delegate, nullptr);

    struct Control {
        const char* name;
        std::function<bool()> offered;
    };
    // Where a pointer is tested first, a button that does not exist counts as not offered, the
    // same as one that is disabled or hidden.
    const std::vector<Control> controls = {
        {"hosts: + New", [&] { return page->host_list()->new_button()->isEnabled(); }},
        {"hosts: the empty state's + New Host", [&] { return has_action(page->host_list()->no_hosts_state()); }},
        {"snippets: + New", [&] { return snippets_view->new_button()->isEnabled(); }},
        {"snippets: the empty state's + New Snippet", [&] { return has_action(snippets_view->empty_state()); }},
        {"keys: Generate Key", [&] { return named_button(keys_view, "generateKeyBtn")->isEnabled(); }},
        {"keys: the empty state's Generate Key", [&] { return has_action(keys_view->findChild<EmptyState*>()); }},
        {"identities: Change Password",
         [&] {
             QPushButton* button = named_button(identities_view, "changePwdBtn");
             return button && button->isEnabled();
         }},
        {"activity: Clear History",
         [&] { return history_view->clear_button() && !history_view->clear_button()->isHidden(); }},
        {"trusted hosts: Delete", [&] { return trusted_delegate->deleting_allowed(); }},
        {"tunnels: + New Rule", [&] { return tunnels_view->new_rule_button()->isEnabled(); }},
    };
    // The first round reads the page just as it was built, without follow_lock_state(), so it
    // checks what the constructors did with the lock.
    for (const bool unlocked : {false, true}) {
        SCOPED_TRACE(unlocked ? "after the unlock" : "as built");
        if (unlocked) {
            ASSERT_TRUE(store->unlock(MASTER));
            // The unlock alone is not relied on to reach the sections: the page is told of it
            // here, and the same widgets must then offer their actions.
            page->follow_lock_state();
        }
        ASSERT_TRUE(marivelt::test::settle(*snippets_view));
        ASSERT_TRUE(marivelt::test::settle(*page->host_list()));
        for (const Control& control : controls) EXPECT_EQ(control.offered(), unlocked) << control.name;
    }

    // The host editor opens again, and a new host is made.
    page->new_host();
    // Read straight after new_host(), so the panel has to open within that call.
    EXPECT_TRUE(page->editor_panel()->is_open());
    // This test stores no host of its own, so the single one is the host that new_host() made.
    EXPECT_EQ(hosts->list_hosts().size(), 1u);
}
