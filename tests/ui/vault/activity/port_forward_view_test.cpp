// The vault's tunnels section: the rule table, its menu and editor, the locked state and,
// with the tunnel engine, the tunnel of an edited or deleted rule.
#include "ui/vault/activity/port_forward_view.h"
#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_engine.h"
#include "support/page_services.h"
#include "support/sshd_suite.h"
#include "support/tcp_peers.h"
#include "support/timer_mark.h"
#include "ui/dialogs/rule_editor_dialog.h"
#include "ui/vault/vault_page.h"

#include "ui/vault/vault_view_support.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

using namespace marivelt;

namespace {

using RuleColumn = PortForwardView::Column;

QStringList row_texts(const PortForwardView& view, int row) {
    QStringList texts;
    for (int column = 0; column < view.table()->columnCount(); ++column) {
        const QTableWidgetItem* item = view.table()->item(row, column);
        texts << (item ? item->text() : QString("<none>"));
    }
    return texts;
}

// The point is in viewport coordinates, which is what a table's customContextMenuRequested
// carries.
QPoint centre_of(const PortForwardView& view, int row, int column = RuleColumn::LABEL) {
    return view.table()->visualItemRect(view.table()->item(row, column)).center();
}

// Asks for the menu of a cell as a right-click there does.
void request_menu(PortForwardView& view, int row) {
    // The slots run inside this emit, so a handler for the menu has to be registered before the
    // call, and the results can be checked right after it.
    Q_EMIT view.table()->customContextMenuRequested(centre_of(view, row));
}

// Saves the rule editor that opens next, leaving its form as loaded.
void save_next_editor(bool* seen = nullptr) {
    // This only arms a handler, so it has to come before the step that opens the dialog. The
    // `seen` flag is written when the dialog appears and must outlive it; a caller checks it
    // because a handler that never ran would otherwise go unnoticed.
    marivelt::testing::on_next_modal([seen](QWidget* modal) {
        auto* editor = qobject_cast<RuleEditorDialog*>(modal);
        ASSERT_NE(editor, nullptr);
        if (seen) *seen = true;
        editor->save_button()->click();
    });
}

// Fixture for the view without a running tunnel. The rule manager and the host manager work on the
// same database, so a rule can refer to the hosts stored in SetUp.
class PortForwardViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        rules = std::make_unique<PortForwardManager>(services.db);
        db_host = services.add_host("db-box", "ssh", 22);
        Host unnamed;
        unnamed.address = "10.9.9.9";
        unnamed_host = services.hosts->create_host(unnamed);
    }

    // An empty remote_port stores a rule without one. Direction and bind address keep the defaults
    // of PortForwardRule, and the local port is the same for every rule, which is fine because
    // these tests start no tunnel.
    std::int64_t add_rule(const QString& label, std::int64_t host, const QString& remote_host,
                          std::optional<int> remote_port, bool auto_start = true) {
        PortForwardRule rule;
        rule.label = label;
        rule.host_id = host;
        rule.local_port = 15432;
        rule.remote_host = remote_host;
        rule.remote_port = remote_port;
        rule.auto_start = auto_start;
        return rules->create_rule(rule);
    }

    // Written past the host reference, as a second connection without foreign keys can.
    void add_rule_of_missing_host(const QString& label) {
        sqlite3* second = nullptr;
        ASSERT_EQ(sqlite3_open(services.dir.filePath("marivelt.db").toUtf8().constData(), &second), SQLITE_OK);
        const QString sql = QString(
                                "PRAGMA foreign_keys = OFF;"
                                "INSERT INTO port_forward_rules (vault_id, host_id, label, direction, bind_address, "
                                "local_port, remote_host, remote_port, auto_start, sync_uuid) "
                                "VALUES (1, 999, '%1', 'remote', '127.0.0.1', 9000, 'cache', 6379, 0, '%2');")
                                .arg(label, new_sync_uuid());
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(second, sql.toUtf8().constData(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        // SQLite allocates the message, so it goes back through sqlite3_free, which accepts the
        // null left by a successful call.
        sqlite3_free(error);
        sqlite3_close(second);
    }

    // Rules that a test stores directly are added before this call, so that the new view shows
    // them. The exposure check is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::unique_ptr<PortForwardView> make_view(bool locked = false, TunnelEngine* engine = nullptr) {
        auto view = std::make_unique<PortForwardView>(*rules, *services.hosts, locked, engine);
        view->resize(900, 500);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    // Declared before the rule manager and so destroyed after it, since the manager works on
    // services.db.
    test::PageServices services;
    std::unique_ptr<PortForwardManager> rules;
    std::int64_t db_host = 0;
    std::int64_t unnamed_host = 0;
};

TEST_F(PortForwardViewTest, RowsShowHostNamesAndRemoteTargetsByLabel) {
    // Stored before "a no port" although it sorts after it, so a table in order of insertion would
    // fail the row checks.
    const std::int64_t with_port = add_rule("b postgres", db_host, "db", 5432);
    add_rule("a no port", unnamed_host, "db", std::nullopt, false);
    add_rule_of_missing_host("c orphan");
    auto view = make_view();
    ASSERT_EQ(view->table()->rowCount(), 3);
    // Without a remote port the target is the bare host, "db", where the next row joins both parts
    // to "db:5432".
    EXPECT_EQ(row_texts(*view, 0), QStringList({"a no port", "10.9.9.9", "local", "15432", "db", "No"}));
    EXPECT_EQ(row_texts(*view, 1), QStringList({"b postgres", "db-box", "local", "15432", "db:5432", "Yes"}));
    EXPECT_EQ(row_texts(*view, 2), QStringList({"c orphan", "?", "remote", "9000", "cache:6379", "No"}));
    // Every cell of the row carries the rule's id, not just the label cell, so the rule can be
    // found from whichever column is clicked.
    for (int column = 0; column < view->table()->columnCount(); ++column) {
        EXPECT_EQ(view->table()->item(1, column)->data(PortForwardView::RULE_ID_ROLE).toLongLong(), with_port);
    }
    EXPECT_FALSE(view->table()->item(0, RuleColumn::LABEL)->flags() & Qt::ItemIsEditable);
}

TEST_F(PortForwardViewTest, RowsWhoseAddressIsNotLoopbackAreMarkedAndSayWhetherTheyAreAccepted) {
    struct Case {
        const char* label;
        QString bind;
        bool accepted;
        QString mark;  // the label cell's text
        QString note;  // part of every cell's tooltip, empty for none
    };
    // The labels start with a, b and c so that the table's order by label matches the order of the
    // cases; the loop below uses one index for both.
    const std::vector<Case> cases = {
        {"a loopback", "127.0.0.1", false, "a loopback", ""},
        {"b open", "0.0.0.0", false, "⚠ b open", "Not accepted on this device"},
        {"c accepted", "0.0.0.0", true, "⚠ c accepted", "Listens on 0.0.0.0, not on loopback"},
    };
    for (const Case& c : cases) {
        // add_rule takes no bind address, so the rule is stored first, read back with its id and
        // then updated. The acceptance names the same address that was just stored.
        PortForwardRule rule = *rules->get_rule(add_rule(c.label, db_host, "db", 5432));
        rule.bind_address = c.bind;
        rules->update_rule(rule);
        if (c.accepted) rules->confirm_exposure(*rule.id, c.bind);
    }
    auto view = make_view();
    ASSERT_EQ(view->table()->rowCount(), static_cast<int>(cases.size()));
    for (int row = 0; row < static_cast<int>(cases.size()); ++row) {
        const Case& c = cases[static_cast<size_t>(row)];
        SCOPED_TRACE(c.label);
        EXPECT_EQ(view->table()->item(row, RuleColumn::LABEL)->text(), c.mark);
        for (int column = 0; column < view->table()->columnCount(); ++column) {
            const QString tip = view->table()->item(row, column)->toolTip();
            if (c.note.isEmpty()) {
                EXPECT_TRUE(tip.isEmpty()) << tip.toStdString();
            } else {
                EXPECT_TRUE(tip.contains(c.note)) << tip.toStdString();
                // For "b open" the tooltip has "Not accepted" and accepted is false, so both sides
                // are true. For "c accepted" the phrase must be absent, so both are false.
                EXPECT_EQ(tip.contains("Not accepted"), !c.accepted) << tip.toStdString();
            }
        }
    }
}

TEST_F(PortForwardViewTest, NewRuleEditAndDeleteGoThroughTheEditorAndTheMenu) {
    auto view = make_view();
    EXPECT_EQ(view->table()->rowCount(), 0);
    save_next_editor();
    view->new_rule_button()->click();
    ASSERT_EQ(view->table()->rowCount(), 1);
    // These are the editor's own defaults, saved untouched. The preselected host is the one
    // without a label, although db-box was stored first.
    EXPECT_EQ(row_texts(*view, 0), QStringList({"", "10.9.9.9", "local", "8080", "localhost:3306", "Yes"}));

    bool edited = false;
    marivelt::testing::on_next_popup([&](QMenu* menu) {
        EXPECT_EQ(marivelt::testing::entries(menu), QStringList({"Edit", "Delete"}));
        // Armed inside the popup handler and before the choice, because choosing Edit is what
        // opens the editor.
        save_next_editor(&edited);
        marivelt::testing::choose(menu, "Edit");
    });
    request_menu(*view, 0);
    EXPECT_TRUE(edited);

    marivelt::testing::on_next_popup([](QMenu* menu) { marivelt::testing::choose(menu, "Delete"); });
    request_menu(*view, 0);
    EXPECT_EQ(view->table()->rowCount(), 0);
    EXPECT_TRUE(rules->list_rules().empty());
    // Deleting through the menu leaves exactly one tombstone, the record by which a sync learns
    // that the rule is gone.
    EXPECT_EQ(services.db.fetchone("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'port_forward_rules'")
                  ->values()[0]
                  .to_int(),
              1);
}

TEST_F(PortForwardViewTest, BuiltLockedOffersNoNewRuleAndNoMenu) {
    add_rule("postgres", db_host, "db", 5432);
    auto view = make_view(true);
    EXPECT_FALSE(view->new_rule_button()->isEnabled());
    EXPECT_EQ(view->new_rule_button()->toolTip(), "Vault is locked — enter master password at startup");
    bool opened = false;
    // Looks for a popup from a timer because a menu could hold request_menu until it closes.
    // Closing it here lets the test go on and fail instead of hanging.
    test::TimerMark look(std::chrono::milliseconds(30), [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            opened = true;
            menu->close();
        }
    });
    request_menu(*view, 0);
    // Waits until the look has happened; before that, `opened` would be false whether or not a
    // menu came up.
    ASSERT_TRUE(look.wait());
    EXPECT_FALSE(opened);
    EXPECT_EQ(rules->list_rules().size(), 1u);
}

TEST_F(PortForwardViewTest, TheTunnelsSectionIsThisView) {
    add_rule("postgres", db_host, "db", 5432);
    VaultPage page(*services.hosts, services.store.get(), services.identities.get(), nullptr, nullptr, nullptr, nullptr,
                   rules.get());
    // The cast shows that the section is this very view, and the row count below that the page
    // handed its rule manager on to it.
    auto* view = qobject_cast<PortForwardView*>(page.section("port_forward"));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->new_rule_button()->isEnabled());
    EXPECT_EQ(view->table()->rowCount(), 1);
}

// With a real engine over the test sshd: a rule's running tunnel goes before the rule
// changes or goes.
class PortForwardViewTunnelTest : public test::SshdSuiteOver<> {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        // A skip in the base SetUp returns from that function only, so this one has to leave by
        // itself before it uses sshd.
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        services = std::make_unique<test::PageServices>();
        rules = std::make_unique<PortForwardManager>(services->db);
        const std::int64_t host = services->add_sshd_host(*sshd).host;
        engine = std::make_unique<TunnelEngine>(*services->hosts, *services->store, *services->identities,
                                                *services->keychain, *services->known_hosts, services->workers);
        QObject::connect(engine.get(), &TunnelEngine::tunnel_state_changed, engine.get(),
                         [this](std::int64_t, const QString& state) { states << state; });
        PortForwardRule rule;
        rule.label = "echo";
        rule.host_id = host;
        rule.local_port = test::free_port();
        rule.remote_host = "127.0.0.1";
        rule.remote_port = echo.port();
        rule_id = rules->create_rule(rule);
        // The rule is read back because the local copy was never given the id that create_rule
        // returned.
        engine->start_tunnel(*rules->get_rule(rule_id));
        // The list keeps every state reported so far, so "active" is found even if another state
        // follows it before the check.
        ASSERT_TRUE(QTest::qWaitFor([&] { return states.contains("active"); }, 20000))
            << states.join(", ").toStdString();
        local_port = rule.local_port;
        view = std::make_unique<PortForwardView>(*rules, *services->hosts, false, engine.get());
        view->resize(900, 500);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // The view holds a pointer to the engine and goes first. The zero wait then lets pending
    // events run while the services still exist. After a skipped SetUp both pointers are null,
    // which reset accepts.
    void TearDown() override {
        view.reset();
        engine.reset();
        QTest::qWait(0);
    }

    // Tries a real connection: a descriptor of zero or more means something accepted it, and it is
    // closed at once so the probe leaves nothing open.
    bool port_refuses() const {
        const int fd = test::connect_loopback(local_port);
        if (fd >= 0) ::close(fd);
        return fd < 0;
    }
    // Checks the stop from three sides: the engine's own record, the reported state and the
    // socket. The rule's row may still exist, as it does after an edit.
    void expect_stopped() {
        EXPECT_FALSE(engine->is_running(rule_id));
        EXPECT_TRUE(states.contains("stopped")) << states.join(", ").toStdString();
        EXPECT_TRUE(port_refuses()) << "nothing listens on the rule's port any more";
    }

    test::TcpServer echo{test::TcpServer::echo};
    std::unique_ptr<test::PageServices> services;
    std::unique_ptr<PortForwardManager> rules;
    std::unique_ptr<TunnelEngine> engine;
    std::unique_ptr<PortForwardView> view;
    std::int64_t rule_id = 0;
    int local_port = 0;
    // Filled by the engine's signal. Members are destroyed in reverse order, so this list would go
    // before the engine if TearDown did not reset the engine first.
    QStringList states;
};

TEST_F(PortForwardViewTunnelTest, DeletingARuleStopsItsTunnel) {
    // Proves that the port was open before the deletion, without which the later refusal would
    // mean nothing.
    ASSERT_FALSE(port_refuses());
    marivelt::testing::on_next_popup([](QMenu* menu) { marivelt::testing::choose(menu, "Delete"); });
    request_menu(*view, 0);
    EXPECT_EQ(view->table()->rowCount(), 0);
    expect_stopped();
}

TEST_F(PortForwardViewTunnelTest, EditingARuleStopsItsTunnel) {
    ASSERT_FALSE(port_refuses());
    bool edited = false;
    marivelt::testing::on_next_popup([&](QMenu* menu) {
        save_next_editor(&edited);
        marivelt::testing::choose(menu, "Edit");
    });
    request_menu(*view, 0);
    EXPECT_TRUE(edited);
    // The rule itself survives the save; only its tunnel goes, and the edit does not leave it
    // running on the old values.
    EXPECT_EQ(view->table()->rowCount(), 1);
    expect_stopped();
}

TEST_F(PortForwardViewTunnelTest, ACancelledEditLeavesTheTunnelRunning) {
    bool edited = false;
    marivelt::testing::on_next_popup([&](QMenu* menu) {
        marivelt::testing::on_next_modal([&](QWidget* modal) {
            auto* editor = qobject_cast<RuleEditorDialog*>(modal);
            ASSERT_NE(editor, nullptr);
            edited = true;
            // Opening the editor must not stop the tunnel yet, since the user may still cancel.
            // The check has to sit in this handler, while the dialog is open.
            EXPECT_TRUE(engine->is_running(rule_id)) << "still running while the editor is open";
            editor->reject();
        });
        marivelt::testing::choose(menu, "Edit");
    });
    request_menu(*view, 0);
    EXPECT_TRUE(edited);
    EXPECT_TRUE(engine->is_running(rule_id));
    EXPECT_FALSE(states.contains("stopped")) << states.join(", ").toStdString();
    EXPECT_FALSE(port_refuses());
}

}  // namespace
