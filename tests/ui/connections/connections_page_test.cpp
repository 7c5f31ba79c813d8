/*
 * Drives a ConnectionsPage the way a user does and checks the outcome from outside: the tab's
 * overlay text, the connection pool, the history rows, the known host keys and the config. The
 * first group of tests needs no server: it uses protocols that have no connection behind them and
 * a port that refuses. The second group logs in to the sshd of its fixture and is skipped when
 * that has no password. Connection attempts run on worker threads, so a test starts an action,
 * lets the event loop turn in qWaitFor until the result shows, and then reads the state. Where the
 * pending state itself is checked, a gate holds the workers first.
 */
#include "ui/connections/connections_page.h"
#include "base/config.h"
#include "base/constants.h"
#include "core/connections/connection_pool.h"
#include "core/database/database.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/records/known_hosts.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "protocols/base.h"
#include "support/page_services.h"
#include "support/reconnect_key.h"
#include "support/refusing_port.h"
#include "support/sshd_suite.h"
#include "support/worker_gate.h"
#include "ui/connections/monitoring/monitor_toggle.h"
#include "ui/connections/monitoring/session_status_bar.h"
#include "ui/connections/monitoring/status_chip.h"
#include "ui/connections/sessions/ssh_password_dialog.h"
#include "ui/connections/tabs/connection_tab_button.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/empty_state.h"
#include "ui/widgets/toast.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;
using test::SshdFixture;

namespace {

using Services = test::PageServices;

using test::screen_text;

using test::RefusingPort;

// Answers every SSH password question that runs while it lives, from inside the dialog's own
// loop: with the password it holds, or by cancelling when it holds none.
class PasswordQuestionWatcher {
public:
    // The Reconnect click that raises the question returns after the dialog has closed, so the
    // answer cannot follow the click in the test body. A timer still ticks inside the dialog's
    // loop and finds the dialog as the active modal widget.
    PasswordQuestionWatcher() {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<SshPasswordDialog*>(QApplication::activeModalWidget());
            // One dialog can still be the active modal widget on a later tick. Remembering it
            // keeps a question from being recorded and answered twice, so the length of prompts()
            // equals the number of questions.
            if (!dialog || dialog == _last) return;
            _last = dialog;
            _prompts << dialog->findChild<QLabel*>(QStringLiteral("prompt"))->text();
            // A watcher that was given no answer holds a null QString, which counts as empty, so
            // cancelling is the default. An empty password therefore cannot be typed through this
            // class.
            if (_answer.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->findChild<QLineEdit*>(QStringLiteral("password"))->setText(_answer);
            dialog->findChild<QPushButton*>(QStringLiteral("connectBtn"))->click();
        });
        _timer.start();
    }

    // The answer is read when a dialog is found, so a test can let one question be cancelled and
    // set a password for the next with the same watcher.
    void answer(const QString& password) { _answer = password; }
    QStringList prompts() const { return _prompts; }

private:
    QTimer _timer;
    // A QPointer turns null when the dialog is destroyed, so a later dialog that happens to get
    // the same address is not taken for the one already answered.
    QPointer<SshPasswordDialog> _last;
    QString _answer;
    QStringList _prompts;
};

// ---- without a server

class PageTest : public ::testing::Test {
protected:
    // Must stay above the page, which is built from these objects. Members are constructed in
    // order of declaration and destroyed in reverse, so the page is gone before its pool, workers
    // and managers.
    Services services;
    ConnectionsPage page{*services.hosts,        *services.store,      *services.identities,  *services.user_passwords,
                         *services.keychain,     services.pool,        *services.known_hosts, services.workers,
                         services.history.get(), services.config.get()};
};

// A protocol without support still gets a tab, a badge and a terminal widget, but no connection
// object. Whatever depends on a connection must cope with that: sending returns false, the session
// list is empty and the status bar stays hidden.
TEST_F(PageTest, UnsupportedProtocolOpensAPlaceholderWithoutPoolOrHistory) {
    // A spy records just the signals emitted after its construction, so it has to exist before the
    // tab is opened. The expected count is 0 even though a tab was added, because a placeholder is
    // no connection.
    QSignalSpy count(&page, &ConnectionsPage::connection_count_changed);
    page.open_connection(services.add_host(QStringLiteral("old switch"), QStringLiteral("telnet"), 23));
    ASSERT_EQ(page.session_ids().size(), 1);
    const QString tab = page.session_ids().first();
    EXPECT_EQ(page.tab_bar()->tab_button(tab)->badge()->text(), QStringLiteral("TELNET"));
    auto* terminal = qobject_cast<TerminalWidget*>(page.session_widget(tab));
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->overlay_text(), QStringLiteral("Protocol \"TELNET\" is not yet supported."));
    EXPECT_EQ(page.terminal_stack()->currentWidget(), terminal);
    EXPECT_EQ(page.connection(tab), nullptr);
    EXPECT_EQ(services.pool.count(), 0);
    EXPECT_EQ(count.count(), 0);
    EXPECT_FALSE(page.send_to_active_terminal(QStringLiteral("ls")));
    EXPECT_TRUE(page.get_terminal_sessions().isEmpty());
    EXPECT_TRUE(services.history->list_connections().empty());
    EXPECT_TRUE(page.status_bar()->isHidden());
}

// An id with no host behind it must leave the page as it was, with no tab and the empty state
// still in front, rather than open a tab that has nothing to show.
TEST_F(PageTest, UnknownHostOpensNothing) {
    page.open_connection(4242);
    EXPECT_TRUE(page.session_ids().isEmpty());
    EXPECT_EQ(page.tab_bar()->tab_count(), 0);
    EXPECT_EQ(page.terminal_stack()->currentWidget(), static_cast<QWidget*>(page.empty_state()));
}

// Opening one host three times gives three tabs with ids of their own, a, b and c, and the newest,
// c, is active. From there next wraps to a, prev wraps back to c, and a second prev steps to b.
TEST_F(PageTest, TabCyclingWrapsInVisualOrder) {
    const std::int64_t host = services.add_host(QStringLiteral("t"), QStringLiteral("serial"), 0);
    page.open_connection(host);
    const QString a = page.session_ids().at(0);
    page.next_tab();
    EXPECT_EQ(page.tab_bar()->active_tab(), a) << "one tab: nothing to cycle";
    page.open_connection(host);
    page.open_connection(host);
    const QString b = page.session_ids().at(1);
    const QString c = page.session_ids().at(2);
    ASSERT_EQ(page.tab_bar()->active_tab(), c);
    page.next_tab();
    EXPECT_EQ(page.tab_bar()->active_tab(), a);
    page.prev_tab();
    EXPECT_EQ(page.tab_bar()->active_tab(), c);
    page.prev_tab();
    EXPECT_EQ(page.tab_bar()->active_tab(), b);
}

TEST_F(PageTest, ClosingTabsThatAreNotUpNeverAsksAndSelectsTheEarliestAdded) {
    int asked = 0;
    // The first value of the answer says whether to close, the second whether to stop asking.
    // Answering yes would let the closes succeed even if the question came up, so the counter is
    // what shows that it did not.
    page.set_close_question([&](QWidget*, const QString&) {
        ++asked;
        return ConnectionsPage::CloseAnswer{true, false};
    });
    const std::int64_t host = services.add_host(QStringLiteral("t"), QStringLiteral("telnet"), 23);
    for (int i = 0; i < 3; ++i) page.open_connection(host);
    const QStringList ids = page.session_ids();
    // Closing the middle tab leaves the first and the third. Expecting the first rules out a move
    // to the right-hand neighbour or to the newest tab.
    page.tab_bar()->select_tab(ids.at(1));
    page.close_current_tab();
    EXPECT_EQ(page.tab_bar()->active_tab(), ids.at(0));
    page.close_current_tab();
    page.close_current_tab();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(page.session_ids().isEmpty());
    EXPECT_EQ(page.terminal_stack()->currentWidget(), static_cast<QWidget*>(page.empty_state()));
    // The one widget left is the empty state: closing a tab must also take its terminal out of the
    // stack, not just hide it.
    EXPECT_EQ(page.terminal_stack()->count(), 1);
    EXPECT_TRUE(page.status_bar()->isHidden());
}

// Follows one tab through a failed connect and a failed reconnect. The pool holds an entry while
// an attempt is pending and none once it has failed, so its count goes 1, 0, 1, 0.
TEST_F(PageTest, WrongPortShowsTheFailureAndLeavesNoRowNorPoolEntry) {
    const RefusingPort refusing;
    const int port = refusing.port();
    // A refused connect can end before the page awaits it; held workers keep each attempt
    // pending while the test looks at it.
    auto gate = std::make_unique<test::WorkerGate>(services.workers);
    page.open_connection(services.add_host(QStringLiteral("nobody"), QStringLiteral("ssh"), port));
    ASSERT_EQ(page.session_ids().size(), 1);
    const QString tab = page.session_ids().first();
    auto* terminal = qobject_cast<TerminalWidget*>(page.session_widget(tab));
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->overlay_text(), QStringLiteral("Connecting to 127.0.0.1:%1...").arg(port));
    // The attempt is in the pool before its outcome is known. The failure has to take it out
    // again, which is checked after the gate opens.
    EXPECT_EQ(services.pool.count(), 1);
    // Letting go of the gate frees the workers, so the attempt can run to its refusal.
    gate.reset();
    // The pending text starts with "Connecting to" and the failure with "Connection to", so this
    // prefix cannot match while the attempt is still running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().startsWith("Connection to"); }, 20000))
        << qPrintable(terminal->overlay_text());
    EXPECT_TRUE(terminal->overlay_text().startsWith(QStringLiteral("Connection to 127.0.0.1 failed: ")))
        << qPrintable(terminal->overlay_text());
    EXPECT_FALSE(terminal->reconnect_button()->isHidden());
    EXPECT_TRUE(services.history->list_connections().empty());
    EXPECT_FALSE(page.history_record(tab).has_value());
    // A failed connect is no live connection of the host.
    EXPECT_EQ(services.pool.count(), 0);
    EXPECT_TRUE(services.pool.connected_host_ids().isEmpty());

    // Reconnect registers the new attempt again; a server that was not reached refused no password.
    const PasswordQuestionWatcher questions;
    // The workers must be held before the click. Otherwise the refused attempt could be over
    // before the pending state below is read.
    gate = std::make_unique<test::WorkerGate>(services.workers);
    terminal->reconnect_button()->click();
    // A password question would have run inside the click, so the list can be checked at once
    // without waiting.
    EXPECT_TRUE(questions.prompts().isEmpty());
    EXPECT_EQ(services.pool.count(), 1);
    EXPECT_TRUE(page.is_reconnecting(tab));
    EXPECT_EQ(terminal->overlay_text(), QStringLiteral("Reconnecting to 127.0.0.1:%1...").arg(port));
    // Kept to show that a second click during the rebuild leaves this same attempt in place
    // instead of starting another.
    AbstractConnection* attempt = page.connection(tab);
    terminal->reconnect_button()->click();  // ignored while the first rebuild runs
    EXPECT_EQ(page.connection(tab), attempt);
    gate.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.is_reconnecting(tab); }, 20000));
    EXPECT_TRUE(terminal->overlay_text().startsWith(QStringLiteral("Connection to 127.0.0.1 failed: ")));
    EXPECT_EQ(services.pool.count(), 0);
}

TEST_F(PageTest, TabAndEnterOnAFailedTabReconnectIt) {
    page.resize(900, 500);
    page.show();
    // Widgets get the keyboard focus just in an active window. Without this and the wait below,
    // the hasFocus checks and the key presses would depend on which window happens to be in front.
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    const RefusingPort refusing;
    page.open_connection(services.add_host(QStringLiteral("nobody"), QStringLiteral("ssh"), refusing.port()));
    const QString tab = page.session_ids().first();
    auto* terminal = qobject_cast<TerminalWidget*>(page.session_widget(tab));
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().startsWith("Connection to"); }, 20000));
    // A failed connection stays attached to its tab until a reconnect replaces it. Comparing the
    // pointers later shows that a new object was made, not the old one started again.
    AbstractConnection* failed = page.connection(tab);
    // Held workers keep the new attempt pending while the test looks at it.
    auto gate = std::make_unique<test::WorkerGate>(services.workers);
    terminal->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->hasFocus(); }, 10000));
    // Tab reaches the button (no shell takes it now), Enter presses it.
    QTest::keyClick(terminal, Qt::Key_Tab);
    EXPECT_TRUE(terminal->reconnect_button()->hasFocus());
    QTest::keyClick(terminal->reconnect_button(), Qt::Key_Return);
    EXPECT_TRUE(page.is_reconnecting(tab));
    EXPECT_NE(page.connection(tab), failed);
    EXPECT_TRUE(terminal->overlay_text().startsWith(QStringLiteral("Reconnecting to")));
    gate.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.is_reconnecting(tab); }, 20000));
    // Enter in the terminal means Reconnect while the tab is in its failed state, so the failure
    // text has to be back before the second half of the test presses the key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().startsWith("Connection to"); }, 20000));

    // Enter in the terminal itself does the same.
    failed = page.connection(tab);
    gate = std::make_unique<test::WorkerGate>(services.workers);
    QTest::keyClick(terminal, Qt::Key_Return);
    EXPECT_TRUE(page.is_reconnecting(tab));
    EXPECT_NE(page.connection(tab), failed);
    gate.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.is_reconnecting(tab); }, 20000));
}

// The Reconnect key on a failed tab reconnects it, whether the focus is in its terminal or
// elsewhere on the page (the tab bar); on a page that is not shown it does nothing.
TEST_F(PageTest, TheReconnectKeyReconnectsAFailedTab) {
    page.resize(900, 500);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    const test::ReconnectKey key(page);
    const RefusingPort refusing;
    page.open_connection(services.add_host(QStringLiteral("nobody"), QStringLiteral("ssh"), refusing.port()));
    const QString tab = page.session_ids().first();
    auto* terminal = qobject_cast<TerminalWidget*>(page.session_widget(tab));
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().startsWith("Connection to"); }, 20000));

    // Each pass starts with a failed tab and ends by waiting for the next failure, so the tab bar
    // pass meets the same state as the terminal pass before it.
    for (QWidget* focused : {static_cast<QWidget*>(terminal), static_cast<QWidget*>(page.tab_bar())}) {
        // Adds the class name of the focused widget to a failure message, which tells the two
        // passes apart.
        SCOPED_TRACE(focused->metaObject()->className());
        AbstractConnection* failed = page.connection(tab);
        // Held workers keep the new attempt pending while the test looks at it.
        auto gate = std::make_unique<test::WorkerGate>(services.workers);
        focused->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return focused->hasFocus(); }, 10000));
        test::ReconnectKey::press(focused);
        EXPECT_TRUE(page.is_reconnecting(tab));
        EXPECT_NE(page.connection(tab), failed);
        EXPECT_TRUE(terminal->overlay_text().startsWith(QStringLiteral("Reconnecting to")));
        // While it connects, Reconnect is not offered: the key starts nothing more.
        AbstractConnection* attempt = page.connection(tab);
        // Called directly rather than through the key, so the return value can be checked: false
        // means that nothing was started.
        EXPECT_FALSE(page.reconnect_focused_session());
        EXPECT_EQ(page.connection(tab), attempt);
        gate.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.is_reconnecting(tab); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().startsWith("Connection to"); }, 20000));
    }

    // The tab is failed again here and could be reconnected, so the refusal below comes from the
    // page being hidden and not from the state of the tab.
    page.hide();
    AbstractConnection* failed = page.connection(tab);
    EXPECT_FALSE(page.reconnect_focused_session());
    EXPECT_EQ(page.connection(tab), failed);
}

// The tab keeps the id of its host. A host created after the deletion never takes that id (SQLite
// gave a new row the largest id in use plus one), so Reconnect cannot reach the new host's server.
TEST_F(PageTest, ReconnectOfADeletedHostSaysSoAndNeverReachesAHostCreatedSince) {
    // Toasts are looked up below among the children of the page, so the manager has to put them
    // there.
    ToastManager::instance().set_parent(&page);
    const RefusingPort refusing;
    const std::int64_t host = services.add_host(QStringLiteral("prod-A"), QStringLiteral("ssh"), refusing.port());
    page.open_connection(host);
    const QString tab = page.session_ids().first();
    auto* terminal = qobject_cast<TerminalWidget*>(page.session_widget(tab));
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().startsWith("Connection to"); }, 20000));
    // The text and the connection from before the click are kept for comparison: a refused
    // reconnect must leave both as they were, so the tab still shows why it failed.
    const QString failure = terminal->overlay_text();
    AbstractConnection* before = page.connection(tab);
    services.hosts->delete_host(host);
    const RefusingPort other_server;
    // Created after the deletion, so this is the host that would wrongly be reached if ids were
    // used again.
    const std::int64_t later = services.add_host(QStringLiteral("other"), QStringLiteral("ssh"), other_server.port());
    EXPECT_NE(later, host);
    terminal->reconnect_button()->click();
    EXPECT_FALSE(page.is_reconnecting(tab));
    EXPECT_EQ(page.connection(tab), before);
    EXPECT_EQ(terminal->overlay_text(), failure);
    // The messages are copied out before the manager lets go of the page. That reset has to come
    // before the end of the test, because the manager is a shared instance that outlives the page.
    QStringList toasts;
    for (ToastNotification* toast : page.findChildren<ToastNotification*>()) toasts << toast->message();
    ToastManager::instance().set_parent(nullptr);
    EXPECT_TRUE(toasts.contains(QStringLiteral("Cannot reconnect: the host of this tab was deleted from the vault.")))
        << qPrintable(toasts.join('|'));
}

// ---- against a real server

class PageSshTest : public test::SshdSuiteOver<PageTest> {
protected:
    // GTEST_SKIP in the base SetUp returns from that function alone, so this override would carry
    // on without a usable server unless it checks IsSkipped itself.
    void SetUp() override {
        SshdSuiteOver::SetUp();
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        // The identity holds the correct user and password, so tabs opened for host_id log in
        // without a password question. Tests that need a refusal create an identity of their own.
        const std::int64_t identity = services.identities->create_identity(
            QStringLiteral("test"), sshd->user(), QStringLiteral("password"), sshd->password());
        host_id = services.add_host(QStringLiteral("box"), QStringLiteral("ssh"), sshd->port(), identity);
    }

    // The question comes from a connect on a worker thread and reaches the page through the event
    // loop, which qWaitFor keeps turning. Returns null after 20 seconds without a dialog, so
    // callers test the pointer before using it.
    HostKeyDialog* wait_for_dialog() {
        if (!QTest::qWaitFor([&] { return !page.host_key_dialogs().isEmpty(); }, 20000)) return nullptr;
        return page.host_key_dialogs().first();
    }

    TerminalWidget* terminal_of(const QString& tab) { return qobject_cast<TerminalWidget*>(page.session_widget(tab)); }

    // Being connected is not enough: the history row shows that the page has handled the connect
    // too, and tests read that row straight afterwards. The connection is fetched anew on each
    // poll because a reconnect replaces the object.
    bool wait_connected(const QString& tab) {
        return QTest::qWaitFor(
            [&] {
                AbstractConnection* connection = page.connection(tab);
                return connection && connection->is_connected() && page.history_record(tab).has_value();
            },
            20000);
    }

    // Opens a tab and answers the first-connect question with Accept.
    QString open_trusting() {
        // Meant for the first connect to the server. Once the key is stored no dialog appears, and
        // the wait below would run for its full 20 seconds before the tab id is returned.
        page.open_connection(host_id);
        const QString tab = page.session_ids().last();
        if (HostKeyDialog* dialog = wait_for_dialog()) dialog->accept_button()->click();
        return tab;
    }

    // No active thread means that the connect has ended, also one that was waiting for the answer
    // to a host key question.
    bool wait_idle() {
        return QTest::qWaitFor([&] { return services.workers.thread_pool().activeThreadCount() == 0; }, 20000);
    }

    std::int64_t host_id = 0;
};

TEST_F(PageSshTest, FirstConnectAsksAcceptStoresTheKeyAndTheShellAnswers) {
    page.open_connection(host_id);
    const QString tab = page.session_ids().first();
    HostKeyDialog* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("title")), nullptr) << "a new key, not a changed one";
    // The dialog must show a key that the server really has. The server can have several, so the
    // value is looked up in its list rather than compared with one.
    const QString fingerprint = dialog->findChild<QLabel*>(QStringLiteral("fpValue"))->text();
    EXPECT_TRUE(sshd->host_key_fingerprints().contains(fingerprint));
    dialog->accept_button()->click();
    ASSERT_TRUE(wait_connected(tab));
    EXPECT_EQ(services.known_hosts->verify_host_key(QStringLiteral("127.0.0.1"), sshd->port(), QString(), fingerprint),
              HostKeyStatus::MATCH);

    TerminalWidget* terminal = terminal_of(tab);
    EXPECT_TRUE(terminal->overlay_text().isEmpty());
    EXPECT_TRUE(page.has_monitor(tab));
    EXPECT_FALSE(page.status_bar()->isHidden());
    terminal->setFocus();
    // The echoed input shows just the expression; "marker-42" appears once a shell has worked out
    // 6*7. The check thus covers the way to the server and back.
    QTest::keyClicks(terminal, QStringLiteral("echo marker-$((6*7))"));
    QTest::keyClick(terminal, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen_text(*terminal).contains("marker-42"); }, 10000))
        << qPrintable(screen_text(*terminal));

    // The next connect of the same host is silent, and gets its own id and row.
    page.open_connection(host_id);
    const QString second = page.session_ids().last();
    EXPECT_NE(second, tab);
    ASSERT_TRUE(wait_connected(second));
    EXPECT_TRUE(page.host_key_dialogs().isEmpty());
    EXPECT_EQ(services.pool.count(), 2);
    // The pool is keyed by tab id and not by host, so two tabs to one host keep separate
    // connections.
    EXPECT_NE(services.pool.connection(tab), services.pool.connection(second));
    EXPECT_EQ(services.history->list_connections().size(), 2u);
    EXPECT_NE(page.history_record(tab), page.history_record(second));
    EXPECT_EQ(page.get_terminal_sessions().size(), 2);
    // Three ids are passed and 2 comes back: an id without a session is skipped and not counted,
    // and it does not stop the others.
    EXPECT_EQ(page.send_to_terminals(QStringLiteral("true"), {tab, second, QStringLiteral("nope")}), 2);
    // Each session that came up counts for the split picker's "most used first".
    const std::optional<Host> counted = services.hosts->get_host(host_id);
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(counted->connect_count, 2);
    EXPECT_TRUE(counted->last_connected.has_value());
}

TEST_F(PageSshTest, ChangedKeyWarnsAndRejectFailsWithTheMessage) {
    // Storing another fingerprint for the same address and port before connecting makes the
    // server's key look changed, which brings up the warning form of the dialog instead of the one
    // for a new key.
    services.known_hosts->add_host_key(QStringLiteral("127.0.0.1"), sshd->port(), QStringLiteral("ssh-ed25519"),
                                       QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    page.open_connection(host_id);
    const QString tab = page.session_ids().first();
    HostKeyDialog* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("warning")), nullptr);
    EXPECT_EQ(dialog->accept_button()->text(), QStringLiteral("Connect Anyway"));
    dialog->reject_button()->click();
    TerminalWidget* terminal = terminal_of(tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().startsWith("Connection to"); }, 20000));
    EXPECT_EQ(terminal->overlay_text(),
              QStringLiteral("Connection to 127.0.0.1 failed: Host key verification rejected for 127.0.0.1:%1")
                  .arg(sshd->port()));
    // The stored fingerprint still matches, so the rejection has not replaced it with the one the
    // server offered.
    EXPECT_EQ(
        services.known_hosts->verify_host_key(QStringLiteral("127.0.0.1"), sshd->port(), QString(),
                                              QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")),
        HostKeyStatus::MATCH)
        << "a rejected key is not stored";
    EXPECT_TRUE(services.history->list_connections().empty());
    EXPECT_EQ(services.pool.count(), 0);
}

TEST_F(PageSshTest, UnansweredQuestionRejectsAfterTheLimit) {
    // Has to be set before the tab is opened, so that it applies to this question. Nobody clicks
    // in the meantime, so the rejection below comes from the limit running out.
    page.set_host_key_timeout(std::chrono::milliseconds(300));
    page.open_connection(host_id);
    const QString tab = page.session_ids().first();
    HostKeyDialog* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    TerminalWidget* terminal = terminal_of(tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().startsWith("Connection to"); }, 20000));
    EXPECT_TRUE(terminal->overlay_text().endsWith(
        QStringLiteral("Host key verification rejected for 127.0.0.1:%1").arg(sshd->port())));
    // The dialog stays open; accepting it late still trusts the key for the next time.
    ASSERT_EQ(page.host_key_dialogs().size(), 1);
    dialog->accept_button()->click();
    // Puts a long limit back before the reconnect, so 300 milliseconds can play no part in it. The
    // late acceptance has stored the key, so no second dialog is expected.
    page.set_host_key_timeout(std::chrono::seconds(120));
    terminal->reconnect_button()->click();
    ASSERT_TRUE(wait_connected(tab));
    EXPECT_TRUE(page.host_key_dialogs().isEmpty());
}

TEST_F(PageSshTest, ClosingATabDuringTheHostKeyQuestionRejectsAndDropsTheLateResult) {
    int asked = 0;
    page.set_close_question([&](QWidget*, const QString&) {
        ++asked;
        return ConnectionsPage::CloseAnswer{true, false};
    });
    QSignalSpy count(&page, &ConnectionsPage::connection_count_changed);
    page.open_connection(host_id);
    const QString tab = page.session_ids().first();
    // Closing the tab may delete the dialog, and a QPointer lets the check below tell a deleted
    // dialog from a hidden one. Either is accepted.
    QPointer<HostKeyDialog> dialog = wait_for_dialog();
    ASSERT_TRUE(dialog);
    page.close_current_tab();
    EXPECT_EQ(asked, 0) << "a connection that is not up closes without asking";
    // The worker is still waiting for an answer when the tab closes. It becomes idle in time only
    // if closing the tab rejects the question.
    ASSERT_TRUE(wait_idle());
    // The worker's result may still be queued for the page when the worker is done. Turning the
    // event loop a little longer delivers it, so the checks below cover what the page does with a
    // result for a closed tab.
    QTest::qWait(50);
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    EXPECT_TRUE(page.host_key_dialogs().isEmpty());
    EXPECT_TRUE(page.session_ids().isEmpty());
    EXPECT_FALSE(page.has_monitor(tab));
    EXPECT_EQ(services.pool.count(), 0);
    EXPECT_TRUE(services.history->list_connections().empty());
    EXPECT_EQ(services.known_hosts->list_all().size(), 0u);
    EXPECT_EQ(page.terminal_stack()->currentWidget(), static_cast<QWidget*>(page.empty_state()));
}

TEST_F(PageSshTest, PageDestroyedDuringTheHostKeyQuestionReleasesTheWorker) {
    // A second page over the same services can be destroyed in the middle of the test while the
    // pool and the workers live on to be examined. The fixture's own page goes too late for that.
    auto doomed = std::make_unique<ConnectionsPage>(
        *services.hosts, *services.store, *services.identities, *services.user_passwords, *services.keychain,
        services.pool, *services.known_hosts, services.workers, services.history.get(), services.config.get());
    doomed->open_connection(host_id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !doomed->host_key_dialogs().isEmpty(); }, 20000));
    // Nobody answers the dialog, so destroying the page has to end the question for the waiting
    // worker.
    doomed.reset();
    EXPECT_TRUE(wait_idle()) << "the worker waited on a question nobody can answer";
    EXPECT_TRUE(QTest::qWaitFor([&] { return services.pool.count() == 0; }, 10000))
        << "the closed page's connection left the pool";
}

// After the shell exits, the tab gives up its history row and monitor, while the row itself stays
// in the history with an end time. The reconnect then starts a new connection that the old object
// can no longer disturb.
TEST_F(PageSshTest, RemoteExitShowsDisconnectedAndReconnectIgnoresTheOldConnection) {
    const QString tab = open_trusting();
    ASSERT_TRUE(wait_connected(tab));
    TerminalWidget* terminal = terminal_of(tab);
    const std::int64_t first_row = *page.history_record(tab);
    // Emitting the signal by hand sends the text as if it had been typed, without needing the
    // keyboard focus.
    Q_EMIT terminal->input_ready("exit\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text() == QStringLiteral("Disconnected"); }, 10000))
        << qPrintable(terminal->overlay_text());
    EXPECT_FALSE(terminal->reconnect_button()->isHidden());
    EXPECT_FALSE(page.history_record(tab).has_value());
    EXPECT_FALSE(page.has_monitor(tab));
    ASSERT_EQ(services.history->list_connections().size(), 1u);
    EXPECT_TRUE(services.history->list_connections().at(0).disconnected_at.has_value());
    EXPECT_EQ(services.history->list_connections().at(0).id, first_row);

    // The page may delete the replaced connection once the event loop runs again, and the QPointer
    // shows whether it has. Right after the click it must still exist, since its signals are
    // emitted by hand there.
    QPointer<AbstractConnection> old = page.connection(tab);
    terminal->reconnect_button()->click();
    ASSERT_TRUE(old);
    ASSERT_NE(page.connection(tab), old.data());
    // Late signals of the replaced connection must not touch the new session.
    Q_EMIT old->disconnected();
    Q_EMIT old->error(QStringLiteral("late failure"));
    EXPECT_TRUE(terminal->overlay_text().startsWith(QStringLiteral("Reconnecting to")));
    ASSERT_TRUE(wait_connected(tab));
    // Waiting for the new session has turned the event loop, so the old connection may be gone by
    // now. If it is still there, its signals are tried against a session that is up.
    if (old) {
        Q_EMIT old->disconnected();
        Q_EMIT old->connected();
    }
    // Gives queued handlers time to run, so the checks below would see a late change and not just
    // the state before it.
    QTest::qWait(50);
    EXPECT_TRUE(terminal->overlay_text().isEmpty()) << qPrintable(terminal->overlay_text());
    EXPECT_TRUE(page.history_record(tab).has_value());
    EXPECT_EQ(services.pool.connection(tab), page.connection(tab));
    // The set holds the host once. The cast is needed because host ids are 64-bit here and the
    // pool reports int.
    EXPECT_EQ(services.pool.connected_host_ids(), QSet<int>({static_cast<int>(host_id)}));
    Q_EMIT terminal->input_ready("echo again-$((40+2))\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen_text(*terminal).contains("again-42"); }, 10000));
}

TEST_F(PageSshTest, RefusedLoginAsksForThePasswordOnReconnectAndKeepsTheTypedOne) {
    // The right user with a wrong password makes the server itself refuse the login, which is the
    // case in which Reconnect asks for a password.
    const std::int64_t identity = services.identities->create_identity(
        QStringLiteral("stale"), sshd->user(), QStringLiteral("password"), QStringLiteral("wrong"));
    const std::int64_t stale_host =
        services.add_host(QStringLiteral("stale"), QStringLiteral("ssh"), sshd->port(), identity);
    PasswordQuestionWatcher questions;
    page.open_connection(stale_host);
    const QString tab = page.session_ids().last();
    if (HostKeyDialog* dialog = wait_for_dialog()) dialog->accept_button()->click();
    TerminalWidget* terminal = terminal_of(tab);
    const QString refused =
        QStringLiteral("Connection to 127.0.0.1 failed: Login as %1 refused: the server did not accept the password.")
            .arg(sshd->user());
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().startsWith(refused); }, 30000))
        << qPrintable(terminal->overlay_text());
    const QString failure = terminal->overlay_text();
    EXPECT_FALSE(terminal->reconnect_button()->isHidden());

    // Cancelled: nothing is rebuilt, the failure and its Reconnect stay.
    terminal->reconnect_button()->click();
    // The click returned after the watcher had cancelled the dialog, so question, overlay and pool
    // can be checked without waiting.
    ASSERT_EQ(questions.prompts().size(), 1);
    EXPECT_EQ(questions.prompts().at(0), QStringLiteral("Password for %1@127.0.0.1:").arg(sshd->user()));
    EXPECT_FALSE(page.is_reconnecting(tab));
    EXPECT_EQ(terminal->overlay_text(), failure);
    EXPECT_FALSE(terminal->reconnect_button()->isHidden());
    EXPECT_EQ(services.pool.count(), 0);

    // Asked again, and the typed password logs in.
    questions.answer(sshd->password());
    // From here the watcher types the correct password. The count of 2 shows that cancelling did
    // not stop the page from asking again.
    terminal->reconnect_button()->click();
    EXPECT_EQ(questions.prompts().size(), 2);
    ASSERT_TRUE(wait_connected(tab)) << qPrintable(terminal->overlay_text());
    Q_EMIT terminal->input_ready("echo typed-$((40+2))\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen_text(*terminal).contains("typed-42"); }, 10000));
    // The typed password belongs to the tab alone: the identity still holds "wrong", so another
    // tab to this host would be refused again.
    EXPECT_EQ(services.identities->get_decrypted_password(identity), QStringLiteral("wrong"))
        << "the vault is not written";

    // A session that ended without a refusal reconnects with the typed password, unasked.
    Q_EMIT terminal->input_ready("exit\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text() == QStringLiteral("Disconnected"); }, 10000))
        << qPrintable(terminal->overlay_text());
    terminal->reconnect_button()->click();
    ASSERT_TRUE(wait_connected(tab)) << qPrintable(terminal->overlay_text());
    // Still 2, so nothing was asked. As the identity holds the wrong password, this login can have
    // worked only with the typed one that the tab kept.
    EXPECT_EQ(questions.prompts().size(), 2);
}

// A new grid for the terminal while its connection is down, once the terminal has reported it.
::testing::AssertionResult regrid(QWidget& page, TerminalWidget& terminal) {
    // The spy must be there before the resize, or the report could be missed. The page grows from
    // its present size, so repeated calls in one test keep moving to a new grid.
    QSignalSpy sized(&terminal, &TerminalWidget::size_changed);
    page.resize(page.width() + 41, page.height() + 23);
    if (QTest::qWaitFor([&] { return sized.count() > 0; }, 10000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the terminal reported no new size";
}

// The remote terminal's size as the server's `stty size` reports it matches the widget's grid.
::testing::AssertionResult remote_size_is_the_grid(TerminalWidget& terminal) {
    // The command stty size prints rows before columns, so a grid of 30 rows and 100 columns is
    // expected as "S=30 100=". The closing "=" keeps 100 from matching the start of 1001, and the
    // echoed command has "S=$(" and cannot match.
    const QString expected = QStringLiteral("S=%1 %2=").arg(terminal.rows()).arg(terminal.columns());
    Q_EMIT terminal.input_ready("echo S=$(stty size)=\n");
    if (QTest::qWaitFor([&] { return screen_text(terminal).contains(expected); }, 10000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << qPrintable(expected) << " in\n"
                                         << qPrintable(screen_text(terminal));
}

// Takes a connection down in three ways: a rejected key, an ended session and a refused login.
// Each time the terminal is resized while nothing is connected, so the new remote terminal has to
// be given the present grid and not the one of the earlier attempt.
TEST_F(PageSshTest, EveryReconnectStartsTheRemoteTerminalAtTheTerminalsGrid) {
    page.resize(1100, 520);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The status bar comes and goes with a tab's connection and resizes the terminal each time, which
    // would hide a connection that starts at the wrong size: without the tab bar it never shows.
    page.set_tab_bar_visible(false);
    PasswordQuestionWatcher questions;
    questions.answer(sshd->password());

    // A rejected key first: the Reconnect after it asks again and is accepted.
    page.open_connection(host_id);
    const QString tab = page.session_ids().last();
    // Fetched once and used throughout, because a reconnect replaces the connection of a tab and
    // keeps its terminal widget.
    TerminalWidget* terminal = terminal_of(tab);
    HostKeyDialog* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().startsWith("Connection to"); }, 20000));
    ASSERT_TRUE(regrid(page, *terminal));
    terminal->reconnect_button()->click();
    dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->accept_button()->click();
    ASSERT_TRUE(wait_connected(tab)) << qPrintable(terminal->overlay_text());
    EXPECT_TRUE(remote_size_is_the_grid(*terminal)) << "after a rejected host key";

    // After the session ended.
    Q_EMIT terminal->input_ready("exit\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text() == QStringLiteral("Disconnected"); }, 10000));
    ASSERT_TRUE(regrid(page, *terminal));
    terminal->reconnect_button()->click();
    ASSERT_TRUE(wait_connected(tab)) << qPrintable(terminal->overlay_text());
    EXPECT_TRUE(remote_size_is_the_grid(*terminal)) << "after a disconnect";

    // After a refused login and a password typed on Reconnect.
    const std::int64_t identity = services.identities->create_identity(
        QStringLiteral("stale"), sshd->user(), QStringLiteral("password"), QStringLiteral("wrong"));
    // The server's key was accepted in the first part and the address and port are the same, so
    // this connect needs no dialog and goes straight to the refused login.
    const QString stale_tab = [&] {
        page.open_connection(services.add_host(QStringLiteral("stale"), QStringLiteral("ssh"), sshd->port(), identity));
        return page.session_ids().last();
    }();
    TerminalWidget* stale = terminal_of(stale_tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stale->overlay_text().startsWith("Connection to"); }, 30000));
    ASSERT_TRUE(regrid(page, *stale));
    stale->reconnect_button()->click();
    ASSERT_TRUE(wait_connected(stale_tab)) << qPrintable(stale->overlay_text());
    // One question in the whole test: the reconnects after the rejected key and after the ended
    // session asked for no password, since no login had been refused there.
    EXPECT_EQ(questions.prompts().size(), 1);
    EXPECT_TRUE(remote_size_is_the_grid(*stale)) << "after a refused login";
}

TEST_F(PageSshTest, CloseConfirmationRules) {
    std::vector<QString> labels;
    // Starts as no to closing and yes to not asking again. The two are independent: the tab stays,
    // yet the question is switched off for the next close.
    ConnectionsPage::CloseAnswer next{false, true};
    page.set_close_question([&](QWidget*, const QString& label) {
        labels.push_back(label);
        return next;
    });
    const QString tab = open_trusting();
    ASSERT_TRUE(wait_connected(tab));
    page.close_current_tab();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels.at(0), QStringLiteral("box"));
    EXPECT_EQ(page.session_ids(), QStringList{tab}) << "No keeps the tab";
    EXPECT_FALSE(services.config->get_bool("general.confirm_close_tab", true));
    // A second manager over the same directory does not share the first one's memory, so false
    // must come from disk. The default passed is true, so a missing value would show up as a
    // failure.
    ConfigManager reread(services.config->data_dir());
    EXPECT_FALSE(reread.get_bool("general.confirm_close_tab", true)) << "saved at once";

    page.close_current_tab();
    EXPECT_EQ(labels.size(), 1u) << "no longer asked";
    EXPECT_TRUE(page.session_ids().isEmpty());
    // The close may return before the connection has left the pool, so this waits instead of
    // checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return services.pool.count() == 0; }, 10000));
    ASSERT_EQ(services.history->list_connections().size(), 1u);
    EXPECT_TRUE(services.history->list_connections().at(0).disconnected_at.has_value());
    EXPECT_TRUE(page.status_bar()->isHidden());
}

// The session status bar keeps its figures across a live theme switch and when its tab is shown
// again: the last sample stays until the next one, no dashes in between.
TEST_F(PageSshTest, TheStatusBarKeepsTheLastFiguresAcrossAThemeSwitchAndATabShownAgain) {
    const QString tab = open_trusting();
    ASSERT_TRUE(wait_connected(tab));
    SessionStatusBar* bar = page.status_bar();
    // The host chip gets its value from the first sample, so the figures saved for comparison are
    // real ones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->host_chip()->value() == QStringLiteral("127.0.0.1"); }, 10000));
    const QString cpu = bar->cpu_chip()->value();
    // A dash stands for a figure not yet known. If the value saved here were a dash, the
    // comparison after the theme switch would pass without showing anything.
    ASSERT_NE(cpu, QStringLiteral("\u2014"));

    Colors::apply_palette(QStringLiteral("amber"), QStringLiteral("light"));
    ThemeManager().apply_theme(*qApp, QStringLiteral("light"));
    // Checked with no wait after the switch, so the event loop has not been turned to bring in a
    // new sample: the same value means that the old one was kept.
    EXPECT_EQ(bar->host_chip()->value(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(bar->cpu_chip()->value(), cpu);

    page.tab_bar()->select_tab(tab);
    EXPECT_EQ(bar->host_chip()->value(), QStringLiteral("127.0.0.1")) << "the tab shown again starts from dashes";
    EXPECT_NE(bar->cpu_chip()->value(), QStringLiteral("\u2014"));

    Colors::apply_palette(QStringLiteral("amber"));
    // The style sheet belongs to the application and would outlast this test, so the one applied
    // above is cleared for the tests that follow.
    qApp->setStyleSheet(QString());
}

TEST_F(PageSshTest, MonitoringSwitchStopsAndRestartsMonitors) {
    const QString tab = open_trusting();
    ASSERT_TRUE(wait_connected(tab));
    ASSERT_TRUE(page.has_monitor(tab));
    // Switching off removes the monitor of a live session and writes the setting. Switching on
    // again must give the session a new monitor without a reconnect.
    page.status_bar()->toggle()->click();
    EXPECT_FALSE(page.has_monitor(tab));
    EXPECT_FALSE(services.config->get_bool("monitoring.enabled", true));
    page.status_bar()->toggle()->click();
    EXPECT_TRUE(page.has_monitor(tab));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return page.status_bar()->host_chip()->value() == QStringLiteral("127.0.0.1"); }, 10000));
}

}  // namespace

TEST_F(PageTest, TheCurrentSessionTakesTheFocusWhenThePageComesToTheFront) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* stack = new QStackedWidget(&window);
    layout->addWidget(stack);
    auto* other_page = new QWidget;
    auto* search = new QLineEdit(other_page);
    stack->addWidget(other_page);
    page.setParent(nullptr);
    // Adding the page makes the stack its parent, although the page is a member of the fixture and
    // not on the heap. It has to be taken out again before the window goes.
    stack->addWidget(&page);
    window.resize(900, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // The tab opens while another page is in front, as from the palette.
    search->setFocus();
    page.open_connection(services.add_host(QStringLiteral("old switch"), QStringLiteral("telnet"), 23));
    auto* terminal = qobject_cast<TerminalWidget*>(page.session_widget(page.session_ids().first()));
    ASSERT_NE(terminal, nullptr);
    // The first round brings the page forward with a tab that was opened behind it, the second
    // returns to a tab that had the focus before.
    for (int round = 0; round < 2; ++round) {
        stack->setCurrentWidget(&page);
        // Checked straight after the switch, so the terminal must take the focus during it and not
        // at some later turn of the event loop.
        EXPECT_TRUE(terminal->hasFocus()) << "round " << round;
        stack->setCurrentWidget(other_page);
        search->setFocus();
        // With the focus on the window, outside both pages, the stack has no focus to pass from
        // one page to the other. In the next round the page must claim it by itself.
        window.setFocus();
    }
    // Taking a widget out of a QStackedWidget leaves the stack as its parent, so the parent is
    // cleared as well. Otherwise the window would delete the page as a child, and the fixture
    // would destroy it a second time.
    stack->removeWidget(&page);
    page.setParent(nullptr);
}
