/*
 * Tests the tunnel row, the page that lists the rows and the rule editor, using a real rule store
 * and tunnel engine. Rules are created in the store, the page builds rows from them, a click on a
 * row's button reaches the engine, and the engine's state comes back to the row's badge. Part of
 * that way back is asynchronous, so tests poll for the outcome. Where a tunnel has to stay in its
 * starting state, its host points at a local listener that leaves the connect pending. The last
 * tests follow the rule for non-loopback addresses: warned about in the editor, marked on the
 * page, and refused until accepted.
 */
#include "ui/port_forward/port_forward_page.h"

#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_auto_start.h"
#include "core/tunnels/tunnel_engine.h"
#include "support/page_services.h"
#include "support/tcp_peers.h"
#include "support/timer_mark.h"
#include "ui/dialogs/rule_editor_dialog.h"
#include "ui/port_forward/tunnel_row.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/empty_state.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace marivelt;

TEST(TunnelRow, PortTextByDirection) {
    struct Case {
        QString direction;
        int local_port;
        QString remote_host;
        std::optional<int> remote_port;
        QString text;
    };
    // A remote rule reads the other way round, since the server's port is the listening end: port
    // 2222 comes first and the local 8080 is the target. An empty host shows as localhost and a
    // missing remote port as "?". A dynamic rule shows no target.
    const Case cases[] = {
        {"local", 8080, "db", 3306, "LOCAL  :8080 → db:3306"},
        {"remote", 8080, "", 2222, "REMOTE  :2222 ← localhost:8080"},
        {"remote", 8080, "box", std::nullopt, "REMOTE  :? ← box:8080"},
        {"dynamic", 1080, "", std::nullopt, "DYNAMIC  :1080 (SOCKS5)"},
    };
    for (const Case& c : cases) {
        TunnelRow row(1, "", "host", c.direction, c.local_port, c.remote_host, c.remote_port);
        EXPECT_EQ(row.route_text(), c.text) << c.text.toStdString();
    }
}

// The row names the local address: a rule that listens on every interface says so.
TEST(TunnelRow, PortTextNamesTheBindAddress) {
    struct Case {
        QString direction;
        QString bind_address;
        QString text;
    };
    const Case cases[] = {
        {"local", "127.0.0.1", "LOCAL  127.0.0.1:8080 → db:3306"},
        {"local", "0.0.0.0", "LOCAL  0.0.0.0:8080 → db:3306"},
        {"remote", "127.0.0.1", "REMOTE  :2222 ← 127.0.0.1:8080"},
        {"dynamic", "192.168.1.5", "DYNAMIC  192.168.1.5:8080 (SOCKS5)"},
    };
    for (const Case& c : cases) {
        TunnelRow row(1, "", "host", c.direction, 8080, "db", c.direction == "local" ? 3306 : 2222);
        // The address is not a constructor argument, so the route text has to follow a change made
        // after the row was built.
        row.set_bind_address(c.bind_address);
        EXPECT_EQ(row.route_text(), c.text) << c.text.toStdString();
    }
}

TEST(TunnelRow, BadgeAndButtonFollowTheState) {
    struct Case {
        TunnelState state;
        QString badge;
        QString button;
        bool enabled;
    };
    // The button is disabled in both passing states, so a tunnel on its way up or down cannot be
    // given a second order from the row.
    const Case cases[] = {
        {TunnelState::STOPPED, "Stopped", "Start", true},       {TunnelState::STARTING, "Starting...", "Stop", false},
        {TunnelState::ACTIVE, "Active", "Stop", true},          {TunnelState::ERROR, "Error", "Start", true},
        {TunnelState::STOPPING, "Stopping...", "Start", false},
    };
    // One row goes through the states in turn, so each state must overwrite the text and the
    // enabled flag left by the previous one.
    TunnelRow row(7, "", "host", "local", 1, "x", 2);
    QSignalSpy starts(&row, &TunnelRow::start_requested);
    QSignalSpy stops(&row, &TunnelRow::stop_requested);
    for (const Case& c : cases) {
        row.set_state(c.state);
        EXPECT_EQ(row.badge()->text(), c.badge);
        EXPECT_EQ(row.action_button()->text(), c.button);
        EXPECT_EQ(row.action_button()->isEnabled(), c.enabled);
    }
    // The same button asks for a stop or a start depending on the state at the time of the click.
    // Counts of exactly one also show that set_state() emitted neither request during the loop.
    row.set_state(TunnelState::ACTIVE);
    row.action_button()->click();
    row.set_state(TunnelState::ERROR);
    row.action_button()->click();
    EXPECT_EQ(stops.count(), 1);
    EXPECT_EQ(starts.count(), 1);
}

// The services are declared first because the store and the engine are built from them; in reverse
// order they are also destroyed last. Pages are locals of the tests and so go before the engine
// they use.
class PortForwardPageTest : public ::testing::Test {
protected:
    test::PageServices services;
    PortForwardManager rules{services.db};
    TunnelEngine engine{*services.hosts,    *services.store,       *services.identities,
                        *services.keychain, *services.known_hosts, services.workers};

    // Stores a rule directly, without the editor, and returns its new id. The remote target is
    // filled in for each direction, so a dynamic rule carries one too, although it has no use for
    // it.
    std::int64_t add_rule(const QString& direction, std::int64_t host_id, int local_port = 8080) {
        PortForwardRule rule;
        rule.host_id = host_id;
        rule.direction = direction;
        rule.local_port = local_port;
        rule.remote_host = QStringLiteral("db");
        rule.remote_port = 3306;
        return rules.create_rule(rule);
    }
};

TEST_F(PortForwardPageTest, EmptyStateLeadsToTheVault) {
    PortForwardPage page(rules, engine, *services.hosts);
    // The page is never shown, so isVisible() would be false for each of its children. isHidden()
    // tells whether the widget itself was hidden.
    EXPECT_FALSE(page.empty_state()->isHidden());
    // A picture, as every other empty state has.
    const auto* icon = page.empty_state()->findChild<QLabel*>(QStringLiteral("empty_state_icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    QSignalSpy to_vault(&page, &PortForwardPage::navigate_to_vault);
    // Emitting the widget's own signal checks the page's forwarding without having to find the
    // button inside it.
    Q_EMIT page.empty_state()->action_clicked();
    EXPECT_EQ(to_vault.count(), 1);
}

TEST_F(PortForwardPageTest, ADynamicRuleShowsTheRefusalOnItsBadge) {
    const std::int64_t host = services.add_host("box", "ssh", 22);
    const std::int64_t rule_id = add_rule("dynamic", host, 1080);
    PortForwardPage page(rules, engine, *services.hosts);
    ASSERT_EQ(page.row_count(), 1);
    EXPECT_TRUE(page.empty_state()->isHidden());
    page.row(rule_id)->action_button()->click();
    // The refusal arrives after the click, so the badge is polled. The row is looked up by id each
    // time, so the check does not rely on the widget staying the same.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.row(rule_id)->badge()->text() == "Error"; }, 10000))
        << "the refused start's badge reads Error, not " << page.row(rule_id)->badge()->text().toStdString();
    EXPECT_EQ(page.row(rule_id)->badge()->toolTip(), "SOCKS5 dynamic forwarding is not yet supported.");
    // A refused start leaves nothing in the engine, so a page filled again from its state goes
    // back to Stopped and the error text is gone.
    page.refresh();
    EXPECT_EQ(page.row(rule_id)->badge()->text(), "Stopped") << "a refusal leaves no record";
}

TEST_F(PortForwardPageTest, ASavedEditStopsARunningRuleForGoodACancelledOneLeavesItRunning) {
    const int silent = test::listen_loopback();  // the connect stays pending
    const std::int64_t host = services.add_host("silent", "ssh", test::port_of(silent));
    const std::int64_t rule_id = add_rule("local", host, test::free_port());
    PortForwardPage page(rules, engine, *services.hosts);
    int edits = 0;
    bool saves = false;
    // Replaces the modal dialog: the returned bool tells the page whether the edit was saved. The
    // check inside proves that the tunnel is not stopped merely because the editor opened.
    page.set_rule_editor([&](std::int64_t, QWidget*) {
        ++edits;
        EXPECT_TRUE(engine.is_running(rule_id)) << "still running while the editor is open";
        return saves;
    });
    page.row(rule_id)->action_button()->click();
    // Read directly after the click, without waiting: the row must show the start at once, with
    // its button already disabled.
    EXPECT_EQ(page.row(rule_id)->badge()->text(), "Starting...");
    EXPECT_EQ(page.row(rule_id)->action_button()->text(), "Stop");
    EXPECT_FALSE(page.row(rule_id)->action_button()->isEnabled());
    page.edit_rule(rule_id);  // cancelled
    EXPECT_EQ(edits, 1);
    EXPECT_TRUE(engine.is_running(rule_id));
    saves = true;
    // A saved edit has to stop the tunnel, since the running one still uses the old values. It is
    // not started again by itself.
    page.edit_rule(rule_id);
    EXPECT_EQ(edits, 2);
    // Until the stop has come through, then a while for a restart that must not come.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !engine.is_running(rule_id) && page.row(rule_id)->badge()->text() == "Stopped"; }, 10000))
        << "the edited rule's tunnel stopped";
    // The absence of a restart can only be seen by letting time pass, so state and badge are
    // checked again after 200 ms.
    ASSERT_TRUE(test::wait_past(std::chrono::milliseconds(200)));
    EXPECT_FALSE(engine.is_running(rule_id));
    EXPECT_EQ(page.row(rule_id)->badge()->text(), "Stopped");
    page.delete_rule(rule_id);
    // Removing the last rule must also bring the empty state back, not just leave an empty list.
    EXPECT_EQ(page.row_count(), 0);
    EXPECT_FALSE(page.empty_state()->isHidden());
    ::close(silent);
}

// A rule made in the Vault after the page loaded, its tunnel started on its own when a session
// came up: the page shows it and the top bar hears the count, without a Stop and Start here.
TEST_F(PortForwardPageTest, ATunnelStartedOnItsOwnForARuleMadeElsewhereIsShownAndCounted) {
    const int silent = test::listen_loopback();  // the connect stays pending
    const std::int64_t host = services.add_host("silent", "ssh", test::port_of(silent));
    PortForwardPage page(rules, engine, *services.hosts);
    ASSERT_EQ(page.row_count(), 0);
    QSignalSpy counts(&page, &PortForwardPage::tunnel_count_changed);
    // Added after the page has loaded and without a refresh, so the page does not know this rule
    // yet.
    const std::int64_t rule_id = add_rule("local", host, test::free_port());
    // Goes to the engine directly, past the page's buttons: the page can learn of the rule only
    // from the engine's news.
    engine.start_tunnel(*rules.get_rule(rule_id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return counts.count() > 0; }, 10000)) << "the count reaching the top bar";
    ASSERT_NE(page.row(rule_id), nullptr);
    EXPECT_EQ(page.row(rule_id)->badge()->text(), "Starting...");
    // Compares with the engine's own count, so the last value announced must match its current
    // state, whatever was announced before.
    EXPECT_EQ(counts.last().at(0).toInt(), engine.active_count());
    engine.stop_tunnel(rule_id);
    // The stop is asynchronous; waiting for it lets the tunnel finish before its listener is
    // closed and the engine is destroyed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.is_running(rule_id); }, 10000)) << "the stop";
    ::close(silent);
}

TEST(RuleEditorDialog, UntouchedFormStoresTheDefaultsForTheFirstHost) {
    test::PageServices services;
    PortForwardManager rules(services.db);
    const std::int64_t host = services.add_host("box", "ssh", 22);
    RuleEditorDialog dialog(rules, *services.hosts);
    EXPECT_EQ(dialog.windowTitle(), "New Port Forward Rule");
    dialog.bind_field()->clear();
    // The dialog is not run with exec(), so the click is handled directly and result() can be read
    // on the next line.
    dialog.save_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const std::vector<PortForwardRule> stored = rules.list_rules();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].host_id, host);
    EXPECT_EQ(stored[0].direction, "local");
    EXPECT_EQ(stored[0].bind_address, "127.0.0.1");
    EXPECT_EQ(stored[0].local_port, 8080);
    EXPECT_EQ(stored[0].remote_host, "localhost");
    EXPECT_EQ(stored[0].remote_port, 3306);
    EXPECT_TRUE(stored[0].auto_start);

    // Loading: port 0 shows as 1, no remote port as 3306.
    PortForwardRule odd = stored[0];
    // Values the form cannot show are written straight to the store: the port box starts at 1, and
    // a missing remote port needs a number to display.
    odd.local_port = 0;
    odd.remote_port.reset();
    rules.update_rule(odd);
    // The id as third argument makes the dialog edit that rule instead of creating one, which the
    // window title confirms.
    RuleEditorDialog edit(rules, *services.hosts, *odd.id);
    EXPECT_EQ(edit.windowTitle(), "Edit Rule");
    EXPECT_EQ(edit.local_port_box()->value(), 1);
    EXPECT_EQ(edit.remote_port_box()->value(), 3306);
}

// A long label or host name ends in an ellipsis rather than mid-letter, and reads whole in its tool tip.
TEST(TunnelRow, ALongLabelEndsInAnEllipsisAndIsWholeInItsToolTip) {
    const QString label = QStringLiteral("Reporting database of the accounting department");
    const QString host = QStringLiteral("reporting-db-primary.example.org");
    TunnelRow row(7, label, host, "local", 15432, "127.0.0.1", 5432);
    // Even 900 pixels must be too narrow for these texts. The row is shown because the labels get
    // their real width, and so their ellipsis, from the layout.
    row.resize(900, 56);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    for (const QString& whole : {label, host}) {
        ElidedLabel* shown = nullptr;
        // Finds each label by its unshortened text, since text() holds the cut version once it has
        // been elided.
        for (ElidedLabel* candidate : row.findChildren<ElidedLabel*>())
            if (candidate->full_text() == whole) shown = candidate;
        ASSERT_NE(shown, nullptr) << whole.toStdString();
        EXPECT_TRUE(shown->text().endsWith(QStringLiteral("…"))) << shown->text().toStdString();
        EXPECT_EQ(shown->toolTip(), whole);
    }
}

// A dynamic rule has no target of its own: its remote host and port cannot be edited.
TEST(RuleEditorDialog, ADynamicRuleLeavesRemoteHostAndPortDisabled) {
    test::PageServices services;
    PortForwardManager rules(services.db);
    services.add_host("box", "ssh", 22);
    RuleEditorDialog dialog(rules, *services.hosts);
    // Dynamic comes first so that the two later choices also prove that the fields are enabled
    // again.
    for (const QString& choice : {QStringLiteral("dynamic"), QStringLiteral("remote"), QStringLiteral("local")}) {
        dialog.direction_box()->setCurrentText(choice);
        const bool has_target = choice != QStringLiteral("dynamic");
        EXPECT_EQ(dialog.remote_host_field()->isEnabled(), has_target) << choice.toStdString();
        EXPECT_EQ(dialog.remote_port_box()->isEnabled(), has_target) << choice.toStdString();
    }
}

TEST(RuleEditorDialog, ASaveWithoutHostsIsRefusedAndTheDialogStaysOpen) {
    test::PageServices services;
    PortForwardManager rules(services.db);
    RuleEditorDialog dialog(rules, *services.hosts);
    dialog.show();
    // With no host to attach the rule to, saving must neither close the dialog nor store anything;
    // the reason appears in the dialog itself.
    dialog.save_button()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.error_line()->isHidden());
    EXPECT_EQ(dialog.error_line()->text(), "Add a host to the vault first.");
    EXPECT_TRUE(rules.list_rules().empty());
}

TEST(RuleEditorDialog, AnAddressThatIsNotLoopbackIsNamedInAWarningAndSavingWithItAcceptsIt) {
    test::PageServices services;
    PortForwardManager rules(services.db);
    services.add_host("box", "ssh", 22);
    struct Case {
        QString bind;
        QString direction;
        QString warning;  // empty: no warning line
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "local", ""},
        {"localhost", "remote", ""},
        {"::1", "local", ""},
        {"0.0.0.0", "local", "0.0.0.0 is not a loopback address: other machines on the network can use this tunnel."},
        {"192.168.1.20", "remote",
         "192.168.1.20 is not a loopback address: the server reaches it through this computer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind.toStdString());
        RuleEditorDialog dialog(rules, *services.hosts);
        dialog.show();
        // Measured while no warning is shown, as the base for checking that the dialog grows and
        // does not squeeze the new line in.
        const int plain_height = dialog.height();
        dialog.direction_box()->setCurrentText(c.direction);
        dialog.bind_field()->setText(c.bind);
        // Nothing has been saved yet: the warning must follow the text of the field.
        EXPECT_EQ(dialog.exposure_warning()->isVisible(), !c.warning.isEmpty()) << "shown as it is typed";
        if (!c.warning.isEmpty()) {
            EXPECT_EQ(dialog.exposure_warning()->text(), c.warning);
            EXPECT_GT(dialog.height(), plain_height) << "the line gets its room";
        }
        dialog.save_button()->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        const PortForwardRule saved = rules.list_rules().back();
        // Holds for the loopback rows as well, which need no acceptance.
        EXPECT_TRUE(TunnelAutoStart::exposure_accepted(saved)) << "seen and saved here, so it may start";
        // Leaves the list empty for the next round, so back() is sure to be the rule just saved.
        rules.delete_rule(*saved.id);
    }

    // A rule that arrived without the warning ever shown here: opening and saving it accepts it.
    PortForwardRule arrived;
    arrived.host_id = services.hosts->list_hosts()[0].id.value();
    arrived.direction = QStringLiteral("local");
    arrived.bind_address = QStringLiteral("0.0.0.0");
    arrived.local_port = 18080;
    // Created in the store directly, past the dialog, so no acceptance has been recorded for its
    // address.
    const std::int64_t id = rules.create_rule(arrived);
    // Noted before the dialog saves, to compare with the time stamp afterwards. Saving the
    // unchanged rule may record the acceptance but must not make the rule look edited.
    const QString stamped = rules.get_rule(id)->updated_at.value_or(QString());
    ASSERT_FALSE(TunnelAutoStart::exposure_accepted(*rules.get_rule(id)));
    RuleEditorDialog edit(rules, *services.hosts, id);
    edit.show();
    EXPECT_TRUE(edit.exposure_warning()->isVisible()) << "shown as the rule opens";
    // The trailing space makes sure that the address stands as a whole word at the start of the
    // sentence.
    EXPECT_TRUE(edit.exposure_warning()->text().startsWith("0.0.0.0 "));
    edit.save_button()->click();
    EXPECT_TRUE(TunnelAutoStart::exposure_accepted(*rules.get_rule(id)));
    EXPECT_EQ(rules.get_rule(id)->updated_at.value_or(QString()), stamped) << "an acceptance is no edit to sync";
}

TEST_F(PortForwardPageTest, ARowWhoseAddressIsNotLoopbackIsMarkedAndStartsOnlyOnceAccepted) {
    const std::int64_t host = services.add_host("box", "ssh", test::free_port());
    const std::int64_t safe = add_rule("local", host, test::free_port());
    PortForwardRule open_rule = *rules.get_rule(add_rule("local", host, test::free_port()));
    open_rule.bind_address = QStringLiteral("0.0.0.0");
    // Changing the address through the store shows no warning and records no acceptance, which
    // leaves the rule exposed but not accepted.
    rules.update_rule(open_rule);
    const std::int64_t open = *open_rule.id;
    PortForwardPage page(rules, engine, *services.hosts);
    EXPECT_TRUE(page.row(safe)->exposure_mark()->isHidden());
    ASSERT_FALSE(page.row(open)->exposure_mark()->isHidden());
    EXPECT_TRUE(page.row(open)->exposure_mark()->toolTip().contains("0.0.0.0"));
    EXPECT_TRUE(page.row(open)->exposure_mark()->toolTip().contains("Not accepted on this device"));

    page.row(open)->action_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.row(open)->badge()->text() == "Error"; }, 10000));
    EXPECT_TRUE(page.row(open)->badge()->toolTip().contains("0.0.0.0"));
    // The refusal must come before a tunnel exists, not just colour the badge.
    EXPECT_FALSE(engine.is_running(open));

    rules.confirm_exposure(open, QStringLiteral("0.0.0.0"));
    // The store was changed behind the page's back, so the row's mark and tool tip need a refresh
    // to catch up.
    page.refresh();
    // Accepting permits the start but does not make the address private, so the mark stays and
    // only the "Not accepted" part goes.
    EXPECT_FALSE(page.row(open)->exposure_mark()->isHidden()) << "still marked once accepted";
    EXPECT_FALSE(page.row(open)->exposure_mark()->toolTip().contains("Not accepted"));
    page.row(open)->action_button()->click();
    EXPECT_NE(page.row(open)->badge()->text(), "Error");
    // The accepted rule may now have a tunnel under way; it is stopped before the page and the
    // engine are destroyed.
    engine.stop_all();
}
