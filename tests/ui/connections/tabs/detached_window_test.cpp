/*
 * Tests for the window that a session tab moves into when it is detached, first by itself and then
 * as the connections page uses it. The page tests emit the tab bar's detach request, look the
 * window up by its tab id, and then press its dock button or close it. Docking must bring back the
 * same widget and leave the session running, while closing the window ends the session, after a
 * question if the connection is live. The last group repeats this over SSH against a test server.
 * Logins, monitor values and the deletion of windows arrive through the event loop, so those
 * checks wait with a time limit.
 */
#include "ui/connections/tabs/detached_window.h"
#include "base/config.h"
#include "core/connections/connection_pool.h"
#include "core/database/database.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/records/known_hosts.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "protocols/base.h"
#include "support/page_services.h"
#include "support/sshd_suite.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/monitoring/monitor_toggle.h"
#include "ui/connections/monitoring/session_status_bar.h"
#include "ui/connections/monitoring/status_chip.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/tabs/tab_bar_icon_button.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/widgets/empty_state.h"
#include "utils/worker_pool.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSize>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;
using test::SshdFixture;

namespace {

using test::screen_text;

// ---- the window alone

TEST(DetachedTabWindow, BuildsTitleStripContentAndStatusBarAndHandsTheWidgetBack) {
    // Both widgets are created without a parent and handed to the window; only the content can be
    // taken out again, through dock_back().
    auto* content = new QLabel(QStringLiteral("session"));
    auto* bar = new SessionStatusBar;
    // The QPointer turns null when the window is deleted, which is how the test sees the deletion
    // without touching a dangling pointer.
    QPointer<DetachedTabWindow> window =
        new DetachedTabWindow(QStringLiteral("ab12cd34"), QStringLiteral("web"), QStringLiteral("ssh"),
                              QStringLiteral("#ff0000"), content, nullptr, bar);
    window->show();
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Marivelt — SSH web"));
    EXPECT_EQ(window->minimumSize(), QSize(640, 480));
    // The badge and the title show the protocol in capitals, while protocol() further down still
    // returns "ssh" as it was passed in.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("protocolBadge"))->text(), QStringLiteral("SSH"));
    EXPECT_NE(window->findChild<QLabel*>(QStringLiteral("colorDot")), nullptr);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("tabLabel"))->text(), QStringLiteral("web"));
    EXPECT_TRUE(content->isVisible());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(window->label_text(), QStringLiteral("web"));
    EXPECT_EQ(window->protocol(), QStringLiteral("ssh"));
    EXPECT_EQ(window->color(), QStringLiteral("#ff0000"));

    QSignalSpy dock(window.data(), &DetachedTabWindow::dock_requested);
    QSignalSpy closed(window.data(), &DetachedTabWindow::closed);
    // The button only emits the request with the tab id. The content stays in the window until
    // somebody calls dock_back().
    window->dock_button()->click();
    ASSERT_EQ(dock.count(), 1);
    EXPECT_EQ(dock.at(0).at(0).toString(), QStringLiteral("ab12cd34"));

    // The widget comes back without a parent, so it survives the window and the caller owns it. A
    // second call has nothing left and returns null.
    QWidget* back = window->dock_back();
    EXPECT_EQ(back, content);
    EXPECT_EQ(back->parent(), nullptr);
    EXPECT_EQ(window->dock_back(), nullptr) << "nothing left to hand back";
    // This way of closing leaves out the closed signal, so a listener that ends the session on
    // closed is not triggered by a dock.
    window->close_for_dock();
    EXPECT_EQ(closed.count(), 0) << "a dock is no close";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000)) << "a closed window is deleted";
    // After dock_back() no parent deletes the widget, so the test has to.
    delete back;

    // Without a colour there is no dot.
    DetachedTabWindow plain(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("vnc"), std::nullopt, nullptr);
    // This window lives on the stack, so closing it must not make Qt delete it.
    plain.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("colorDot")), nullptr);
}

// F11 and the button lead to the same full screen state, in which the title strip and the status
// bar are hidden. The window must have left that state by the time it reports that it closed.
TEST(DetachedTabWindow, FullScreenHidesTheChromeAndClosingReturnsToNormalFirst) {
    auto* bar = new SessionStatusBar;
    QPointer<DetachedTabWindow> window = new DetachedTabWindow(
        QStringLiteral("t1"), QStringLiteral("db"), QStringLiteral("ssh"), std::nullopt, nullptr, nullptr, bar);
    window->show();
    // Qt matches window shortcuts only in the active window, so the key is sent once the window is
    // exposed and active.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    QTest::keyClick(window, Qt::Key_F11);
    EXPECT_TRUE(window->isFullScreen());
    // isHidden() reads the widget's own flag and, unlike isVisible(), does not depend on whether
    // its parents are shown.
    EXPECT_TRUE(window->title_strip()->isHidden());
    EXPECT_TRUE(bar->isHidden());
    QTest::keyClick(window, Qt::Key_F11);
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_FALSE(window->title_strip()->isHidden());
    EXPECT_FALSE(bar->isHidden());

    window->fullscreen_button()->click();
    ASSERT_TRUE(window->isFullScreen());
    QSignalSpy closed(window.data(), &DetachedTabWindow::closed);
    // The spy keeps only the signal's arguments, so a second listener records the window's state
    // at the moment of the signal. The window still exists then, because its deletion comes later
    // from the event loop.
    std::vector<bool> full_screen_at_close;
    QObject::connect(window.data(), &DetachedTabWindow::closed,
                     [&] { full_screen_at_close.push_back(window->isFullScreen()); });
    window->close();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.at(0).at(0).toString(), QStringLiteral("t1"));
    // The expected list holds one element, so this checks both that full screen was off and that
    // the signal came once.
    EXPECT_EQ(full_screen_at_close, std::vector<bool>{false});
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
}

// The guard is asked with the tab id on an ordinary close, and its false makes close() return
// false and leaves the window as it was.
TEST(DetachedTabWindow, ARefusingGuardKeepsTheWindowOpen) {
    QPointer<DetachedTabWindow> window = new DetachedTabWindow(QStringLiteral("t2"), QStringLiteral("db"),
                                                               QStringLiteral("ssh"), std::nullopt, new QWidget);
    bool allow = false;
    QStringList asked;
    window->set_close_guard([&](const QString& id) {
        asked << id;
        return allow;
    });
    QSignalSpy closed(window.data(), &DetachedTabWindow::closed);
    window->show();
    EXPECT_FALSE(window->close());
    // Lets the event loop run, so that a deletion scheduled by mistake would happen before the
    // null check.
    QTest::qWait(10);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(closed.count(), 0);
    // A dock never asks.
    allow = false;
    // The guard would still refuse here. The window goes all the same, and the list of questions
    // keeps its single entry from the close() above.
    window->close_for_dock();
    EXPECT_EQ(asked, QStringList{QStringLiteral("t2")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
}

// ---- on the page

using Services = test::PageServices;

// A shown page with its own set of services. The services are declared before the page because its
// constructor takes references to them, and because members are destroyed in reverse order, so the
// page goes first.
class DetachPageTest : public ::testing::Test {
protected:
    Services services;
    ConnectionsPage page{*services.hosts,        *services.store,      *services.identities,  *services.user_passwords,
                         *services.keychain,     services.pool,        *services.known_hosts, services.workers,
                         services.history.get(), services.config.get()};
    int asked = 0;
    // The first field is the reply itself: true lets the close go on, false keeps the session and
    // its window.
    ConnectionsPage::CloseAnswer answer{true, false};

    void SetUp() override {
        page.resize(800, 500);
        page.show();
        // Replies at once in place of a user and counts the questions, so a test can also prove
        // that none was asked.
        page.set_close_question([this](QWidget*, const QString&) {
            ++asked;
            return answer;
        });
    }
    // Emits the bar's own signal, which skips the mouse drag and leaves only the page's reaction
    // under test.
    void detach(const QString& tab) { Q_EMIT page.tab_bar()->tab_detach_requested(tab); }
};

TEST(TerminalNeedsRedraw, OnlyATerminalWithNothingButBlanksInView) {
    struct Case {
        const char* name;
        QByteArray fed;
        bool blank;
    };
    // What counts is the visible content, not whether anything ever arrived. In the last case
    // "hello" is written, then the screen is erased and the cursor sent home, so the terminal is
    // blank again.
    const std::vector<Case> cases = {
        {"nothing written", "", true},
        {"only blanks", "   \r\n  \t ", true},
        {"a prompt", "$ ", false},
        {"text cleared again", "hello\x1b[2J\x1b[H", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalWidget terminal;
        terminal.resize(400, 200);
        terminal.feed(c.fed);
        EXPECT_EQ(ConnectionsPage::terminal_needs_redraw(&terminal), c.blank);
    }
    // Anything that is not a terminal, a null pointer included, gives false, so callers need not
    // check the widget's type first.
    QLabel other(QStringLiteral(""));
    EXPECT_FALSE(ConnectionsPage::terminal_needs_redraw(&other));
    EXPECT_FALSE(ConnectionsPage::terminal_needs_redraw(nullptr));
}

TEST_F(DetachPageTest, DetachingTheOnlyTabShowsTheEmptyStateAndDockBringsItBackAtTheRightEnd) {
    // The colour is given so that its way from the host to the window and back to the docked tab
    // can be followed.
    const std::int64_t serial = services.add_host(QStringLiteral("console"), QStringLiteral("serial"), 0, std::nullopt,
                                                  QStringLiteral("#00ff00"));
    page.open_connection(serial);
    const QString tab = page.session_ids().first();
    QWidget* widget = page.session_widget(tab);

    detach(tab);
    QPointer<DetachedTabWindow> window = page.detached_window(tab);
    ASSERT_TRUE(window);
    // The bar and the stack lose the tab, while the session list and the widget lookup still know
    // it under the same id.
    EXPECT_EQ(page.tab_bar()->tab_count(), 0);
    EXPECT_EQ(page.terminal_stack()->currentWidget(), static_cast<QWidget*>(page.empty_state()));
    EXPECT_EQ(page.terminal_stack()->indexOf(widget), -1);
    EXPECT_TRUE(page.status_bar()->isHidden());
    EXPECT_EQ(page.session_ids(), QStringList{tab}) << "a detached tab keeps its session";
    EXPECT_EQ(page.session_widget(tab), widget);
    EXPECT_TRUE(window->isAncestorOf(widget));
    EXPECT_EQ(window->status_bar(), nullptr) << "no status bar without an SSH connection";
    EXPECT_EQ(window->color(), QStringLiteral("#00ff00"));
    // The host was added as "serial"; the page hands the protocol on in capitals.
    EXPECT_EQ(window->protocol(), QStringLiteral("SERIAL"));
    detach(tab);  // not on the bar any more: ignored
    EXPECT_EQ(page.detached_window(tab), window.data());

    // Another tab opens meanwhile; the docked one comes back after it, selected.
    page.open_connection(serial);
    // The same host opened again gets a session and a tab id of its own. It is last in the list
    // because the detached session, opened earlier, is still in it.
    const QString other = page.session_ids().last();
    window->dock_button()->click();
    EXPECT_EQ(page.detached_window(tab), nullptr);
    // The docked tab is added at the right end, not put back where it was: it was opened first but
    // now stands after the other one.
    EXPECT_EQ(page.tab_bar()->ordered_tab_ids(), (QStringList{other, tab}));
    EXPECT_EQ(page.tab_bar()->active_tab(), tab);
    EXPECT_EQ(page.terminal_stack()->currentWidget(), widget);
    // The window carried the label and the colour, so the new tab looks like the one that was
    // detached.
    EXPECT_EQ(page.tab_bar()->tab_info(tab)->label, QStringLiteral("console"));
    EXPECT_EQ(page.tab_bar()->tab_info(tab)->color, QStringLiteral("#00ff00"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000)) << "the window goes after a dock";
}

// The close question is for live sessions. This serial session is not connected, so closing its
// window ends it directly.
TEST_F(DetachPageTest, ClosingTheWindowOfATabThatIsNotUpEndsItWithoutAsking) {
    page.open_connection(services.add_host(QStringLiteral("console"), QStringLiteral("serial"), 0));
    page.open_connection(services.add_host(QStringLiteral("other"), QStringLiteral("telnet"), 23));
    const QString tab = page.session_ids().first();
    const QString kept = page.session_ids().last();
    // A second QPointer follows the session widget, which must be deleted along with the window
    // that holds it.
    QPointer<QWidget> widget = page.session_widget(tab);
    detach(tab);
    QPointer<DetachedTabWindow> window = page.detached_window(tab);
    ASSERT_TRUE(window);
    EXPECT_EQ(page.tab_bar()->active_tab(), kept);
    window->close();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(page.session_ids(), QStringList{kept});
    EXPECT_EQ(page.detached_window(tab), nullptr);
    EXPECT_EQ(page.tab_bar()->ordered_tab_ids(), QStringList{kept}) << "the bar is untouched";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull() && widget.isNull(); }, 10000));
}

// The empty state depends on the tabs left on the bar, not on the sessions left: one session is
// still alive in its window while the stack shows the empty state.
TEST_F(DetachPageTest, ClosingTheLastDockedTabWhileAnotherIsDetachedShowsTheEmptyState) {
    const std::int64_t host = services.add_host(QStringLiteral("t"), QStringLiteral("telnet"), 23);
    page.open_connection(host);
    page.open_connection(host);
    const QString detached = page.session_ids().first();
    detach(detached);
    // The first tab is in its own window, so the current tab is the second one, the last on the
    // bar.
    page.close_current_tab();
    EXPECT_EQ(page.tab_bar()->tab_count(), 0);
    EXPECT_EQ(page.terminal_stack()->currentWidget(), static_cast<QWidget*>(page.empty_state()));
    EXPECT_TRUE(page.status_bar()->isHidden());
    EXPECT_TRUE(page.tab_bar()->broadcast_button()->isHidden());
    EXPECT_NE(page.detached_window(detached), nullptr);
    EXPECT_EQ(page.session_ids(), QStringList{detached});
}

TEST_F(DetachPageTest, DestroyingThePageTakesItsWindowsAlong) {
    // A page of its own on the heap can be destroyed in the middle of the test, while the
    // fixture's services live on.
    auto doomed = std::make_unique<ConnectionsPage>(
        *services.hosts, *services.store, *services.identities, *services.user_passwords, *services.keychain,
        services.pool, *services.known_hosts, services.workers, services.history.get(), services.config.get());
    doomed->open_connection(services.add_host(QStringLiteral("t"), QStringLiteral("telnet"), 23));
    const QString tab = doomed->session_ids().first();
    // The fixture's detach() works on the fixture's page, so the signal is emitted here by hand.
    Q_EMIT doomed->tab_bar()->tab_detach_requested(tab);
    QPointer<DetachedTabWindow> window = doomed->detached_window(tab);
    ASSERT_TRUE(window);
    doomed.reset();
    // No waiting here: the windows must be gone when the page's destructor returns, since a window
    // left behind would outlive the page it reports to.
    EXPECT_TRUE(window.isNull());
}

// ---- against a real server

class DetachSshTest : public test::SshdSuiteOver<DetachPageTest> {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to notice it
        // and stop as well.
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        const std::int64_t identity = services.identities->create_identity(
            QStringLiteral("test"), sshd->user(), QStringLiteral("password"), sshd->password());
        host_id = services.add_host(QStringLiteral("box"), QStringLiteral("ssh"), sshd->port(), identity);
    }

    // The cast gives null if the tab's widget is missing or is no terminal.
    TerminalWidget* terminal_of(const QString& tab) { return qobject_cast<TerminalWidget*>(page.session_widget(tab)); }

    // Opens a tab, trusts the server's key and waits until the shell is up.
    QString open_connected() {
        // Failures in here are reported with EXPECT, because an ASSERT cannot be used in a
        // function that returns a value. Callers that go on to use the connection need a check of
        // their own.
        page.open_connection(host_id);
        const QString tab = page.session_ids().last();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The host key dialog appears only after the server has sent its key, so each pass
                // of the wait accepts whatever dialogs are open by then.
                for (HostKeyDialog* dialog : page.host_key_dialogs()) dialog->accept_button()->click();
                AbstractConnection* connection = page.connection(tab);
                // Being connected is not enough: the tests also read the history row, so the wait
                // covers both.
                return connection && connection->is_connected() && page.history_record(tab).has_value();
            },
            20000))
            << "the tab connected and has its history row";
        return tab;
    }

    bool shell_answers(TerminalWidget* terminal, const QByteArray& marker) {
        // The sum tells the shell's answer from the echo of the typed line. For the marker
        // "docked" the echo shows "docked-$((40+2))", and only a shell that ran the command prints
        // "docked-42".
        Q_EMIT terminal->input_ready("echo " + marker + "-$((40+2))\n");
        return QTest::qWaitFor([&] { return screen_text(*terminal).contains(marker + "-42"); }, 10000);
    }

    std::int64_t host_id = 0;
};

TEST_F(DetachSshTest, DetachAndDockKeepTheSessionAndItsStatusBar) {
    const QString tab = open_connected();
    // Stops the test if the login failed, since open_connected() reports that but carries on.
    ASSERT_TRUE(page.connection(tab) && page.connection(tab)->is_connected());
    TerminalWidget* terminal = terminal_of(tab);
    // Kept to compare addresses later: the very same connection must serve the tab before the
    // detach, in the window and after the dock.
    AbstractConnection* connection = page.connection(tab);
    const std::optional<std::int64_t> row = page.history_record(tab);
    ASSERT_TRUE(page.has_monitor(tab));

    detach(tab);
    DetachedTabWindow* window = page.detached_window(tab);
    ASSERT_NE(window, nullptr);
    SessionStatusBar* bar = window->status_bar();
    ASSERT_NE(bar, nullptr);
    // The window gets a bar of its own, known to the page by tab id, and the page's bar is hidden
    // because no tab is left on it.
    EXPECT_EQ(page.detached_status_bar(tab), bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(page.status_bar()->isHidden());
    EXPECT_EQ(page.connection(tab), connection);
    EXPECT_EQ(services.pool.connection(tab), connection);
    EXPECT_EQ(page.history_record(tab), row);
    EXPECT_TRUE(page.has_monitor(tab));
    // The monitor now feeds the window's bar, and the shell answers in the window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->host_chip()->value() == QStringLiteral("127.0.0.1"); }, 15000));
    EXPECT_TRUE(shell_answers(terminal, "detached"));
    // After the refresh the grid follows the window's size and the server agrees. On a loaded
    // machine the new window may still be settling when the server answers: the question is
    // asked again whenever the grid has moved since, until an answer matches the grid.
    QSize asked;
    const bool agreed = QTest::qWaitFor(
        [&] {
            // An empty QSize has the size -1 by -1, so the first pass differs from the real grid
            // and sends the first question.
            const QSize grid(terminal->columns(), terminal->rows());
            // stty prints rows before columns, so the height comes first: 80 columns and 24 rows
            // give "size-24x80". The echoed command reads "size-$(" at that place and cannot
            // match.
            if (screen_text(*terminal).contains(QStringLiteral("size-%1x%2").arg(grid.height()).arg(grid.width())))
                return true;
            // One question for each new grid, not one for each poll, which would flood the shell
            // with commands.
            if (grid != asked) {
                asked = grid;
                Q_EMIT terminal->input_ready("echo size-$(stty size | tr ' ' x)\n");
            }
            return false;
        },
        10000);
    EXPECT_TRUE(agreed) << terminal->rows() << "x" << terminal->columns() << "\n" << qPrintable(screen_text(*terminal));
    const QList<QPair<QString, QString>> sessions = page.get_terminal_sessions();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.at(0).first, tab);
    EXPECT_EQ(sessions.at(0).second, window->label_text()) << "listed under its label, not its id";
    EXPECT_NE(sessions.at(0).second, tab);
    // The return value counts the terminals that were reached; a detached one is still among them.
    EXPECT_EQ(page.send_to_terminals(QStringLiteral("true"), {tab}), 1);

    // Switching monitoring off in the window's bar switches it off for the page and is saved.
    bar->toggle()->click();
    EXPECT_FALSE(page.has_monitor(tab));
    EXPECT_FALSE(page.status_bar()->monitoring_enabled());
    // A fresh manager on the same directory reads what was saved. The default passed is true, so a
    // missing entry would fail the check.
    EXPECT_FALSE(ConfigManager(services.config->data_dir()).get_bool("monitoring.enabled", true));
    bar->toggle()->click();
    EXPECT_TRUE(page.has_monitor(tab));
    EXPECT_TRUE(page.status_bar()->monitoring_enabled());

    // The raw window pointer dangles once the dock has deleted the window, so a QPointer is taken
    // before the click.
    QPointer<DetachedTabWindow> gone = window;
    window->dock_button()->click();
    EXPECT_EQ(page.detached_window(tab), nullptr);
    EXPECT_EQ(page.detached_status_bar(tab), nullptr);
    EXPECT_EQ(page.tab_bar()->active_tab(), tab);
    EXPECT_EQ(page.terminal_stack()->currentWidget(), terminal);
    EXPECT_EQ(page.connection(tab), connection);
    // The pool still holds one connection, so the dock neither closed it nor opened another.
    EXPECT_EQ(services.pool.count(), 1);
    EXPECT_FALSE(page.status_bar()->isHidden());
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 10000));
    // Empties the bar first, so that a host value shown after this must have come from the
    // monitor.
    page.status_bar()->clear();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return page.status_bar()->host_chip()->value() == QStringLiteral("127.0.0.1"); }, 15000))
        << "the monitor feeds the page's bar again";
    EXPECT_TRUE(shell_answers(terminal, "docked"));
}

TEST_F(DetachSshTest, ABlankTerminalIsAskedToRedrawAfterTheDetach) {
    const QString tab = open_connected();
    TerminalWidget* terminal = terminal_of(tab);
    // cat prints what reaches the remote terminal; the tty echoes a form feed as "^L".
    Q_EMIT terminal->input_ready("stty echo echoctl; echo rea''dy; cat\n");
    // The quotes in the command keep its echo from matching: the typed line shows rea''dy, and
    // only the output of echo reads "ready".
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_text(*terminal).contains("ready"); }, 10000));
    // "ready" is printed just before cat starts, so this gives cat a moment to take over the
    // terminal.
    QTest::qWait(100);
    // Fed straight into the widget, this clears the local screen only. The remote side knows
    // nothing of it, which makes the terminal blank in the page's eyes.
    terminal->feed("\x1b[2J\x1b[H");
    ASSERT_TRUE(ConnectionsPage::terminal_needs_redraw(terminal));
    detach(tab);
    // The echoed "^L" proves that the page sent a form feed, the usual request to a terminal
    // program to redraw its screen.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen_text(*terminal).contains("^L"); }, 10000))
        << qPrintable(screen_text(*terminal));
    Q_EMIT terminal->input_ready("\x04");
}

TEST_F(DetachSshTest, ClosingTheWindowOfALiveSessionAsksTheCloseQuestion) {
    QStringList labels;
    // Replaces the fixture's question, so the labels are collected here and the asked counter
    // stays out of use.
    page.set_close_question([&](QWidget* parent, const QString& label) {
        labels << label;
        EXPECT_TRUE(qobject_cast<DetachedTabWindow*>(parent)) << "asked over the window";
        return answer;
    });
    QSignalSpy count(&page, &ConnectionsPage::connection_count_changed);
    const QString tab = open_connected();
    detach(tab);
    QPointer<DetachedTabWindow> window = page.detached_window(tab);
    ASSERT_TRUE(window);

    // The first field false stands for No: the window, the connection and the pool entry must all
    // be as before.
    answer = {false, false};
    EXPECT_FALSE(window->close());
    EXPECT_EQ(labels, QStringList{QStringLiteral("box")});
    // As with the guard test above, a deletion scheduled by mistake gets the chance to show
    // itself.
    QTest::qWait(10);
    ASSERT_FALSE(window.isNull()) << "No keeps the window";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(page.detached_window(tab), window.data());
    EXPECT_TRUE(page.connection(tab)->is_connected());
    EXPECT_EQ(services.pool.count(), 1);

    answer = {true, false};
    // Drops the signals from connecting, so the last one seen below must come from the close.
    count.clear();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(labels.size(), 2);
    EXPECT_TRUE(page.session_ids().isEmpty());
    EXPECT_FALSE(page.has_monitor(tab));
    EXPECT_EQ(services.pool.count(), 0);
    ASSERT_FALSE(count.isEmpty());
    EXPECT_EQ(count.last().at(0).toInt(), 0);
    // The session has one history row from start to end, and closing the window fills in its time
    // of disconnection.
    ASSERT_EQ(services.history->list_connections().size(), 1u);
    EXPECT_TRUE(services.history->list_connections().at(0).disconnected_at.has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000)) << "a closed window is deleted";
}

// A live session whose widget is gone cannot be put back on the bar. The dock then ends it,
// without a question, so that no connection stays open with nothing to show it.
TEST_F(DetachSshTest, ADockWithoutAWidgetEndsTheTab) {
    const QString tab = open_connected();
    detach(tab);
    QPointer<DetachedTabWindow> window = page.detached_window(tab);
    ASSERT_TRUE(window);
    QPointer<AbstractConnection> connection = page.connection(tab);
    // Deleting a widget takes it out of its parent, so the window's container is empty and
    // dock_back() has nothing to return.
    delete page.session_widget(tab);
    ASSERT_EQ(window->content_container()->findChildren<QWidget*>().size(), 0);

    window->dock_button()->click();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(page.session_ids().isEmpty()) << "no unreachable live session is left";
    EXPECT_EQ(page.tab_bar()->tab_count(), 0);
    EXPECT_EQ(page.detached_window(tab), nullptr);
    EXPECT_FALSE(page.has_monitor(tab));
    EXPECT_EQ(services.pool.count(), 0);
    // The connection may be deleted at once or only later, so either a null pointer or a closed
    // connection will do.
    EXPECT_TRUE(connection.isNull() || !connection->is_connected());
    ASSERT_EQ(services.history->list_connections().size(), 1u);
    EXPECT_TRUE(services.history->list_connections().at(0).disconnected_at.has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
}

}  // namespace
