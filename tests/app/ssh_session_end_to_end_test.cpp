// A stored SSH host opened from the command palette, through the composition root, to a
// real server on 127.0.0.1; then what the terminal's keys become at the server's side.
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "base/config.h"
#include "core/connections/connection_pool.h"
#include "core/database/database.h"
#include "core/models/host.h"
#include "core/records/history_manager.h"
#include "core/records/port_forward_manager.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "core/tunnels/tunnel_engine.h"
#include "core/tunnels/tunnel_info.h"
#include "protocols/base.h"
#include "support/page_services.h"
#include "support/sshd_suite.h"
#include "support/tcp_peers.h"
#include "terminal/modes.h"
#include "ui/command_palette.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/main_window.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"
#include "utils/worker_pool.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace marivelt;
using marivelt::test::screen_text;
using test::SshdFixture;

namespace {

constexpr int SESSION_WAIT_MS = 20000;

}  // namespace

class SshSessionEndToEnd : public test::SshdSuite {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        config = std::make_unique<ConfigManager>(dir.path());
        controller = std::make_unique<ApplicationController>(*config, workers, test::set_master_password);
        ASSERT_TRUE(test::start_core_services(*controller));
        host_id = test::add_sandbox_host(*controller, *sshd);

        window = &controller->build_main_window();
        controller->show_main_window();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        page = controller->connections_page();
    }

    void TearDown() override {
        if (controller) {
            controller.reset();
            ToastManager::instance().set_parent(nullptr);
        }
    }

    // Chooses the host in the palette the way a user does (type, Enter), answers the
    // first-connect question and waits for the shell; gives the new tab's id.
    // `on_open` sees the tab's terminal as soon as the tab exists.
    QString open_from_palette(const std::function<void(TerminalWidget&)>& on_open = {}) {
        controller->show_palette();
        CommandPalette* palette = controller->command_palette();
        if (!palette->isVisible()) return {};
        QTest::keyClicks(palette->search_field(), QStringLiteral("sandbox"));
        QListWidgetItem* chosen = palette->result_list()->currentItem();
        if (!chosen || !chosen->text().startsWith(QStringLiteral("[Host]  sandbox"))) return {};
        QTest::keyClick(palette->search_field(), Qt::Key_Return);
        if (page->session_ids().size() != 1) return {};
        const QString tab = page->session_ids().first();
        if (on_open) on_open(*terminal_of(tab));
        if (!QTest::qWaitFor([&] { return !page->host_key_dialogs().isEmpty(); }, SESSION_WAIT_MS)) return {};
        page->host_key_dialogs().first()->accept_button()->click();
        const bool up = QTest::qWaitFor(
            [&] {
                AbstractConnection* connection = page->connection(tab);
                return connection && connection->is_connected();
            },
            SESSION_WAIT_MS);
        return up ? tab : QString();
    }

    TerminalWidget* terminal_of(const QString& tab) const {
        return qobject_cast<TerminalWidget*>(page->session_widget(tab));
    }

    // Types a command line into the terminal, as keys.
    static void type_line(TerminalWidget& terminal, const QString& line) {
        QTest::keyClicks(&terminal, line);
        QTest::keyClick(&terminal, Qt::Key_Return);
    }

    static bool wait_for_text(const TerminalWidget& terminal, const QString& text) {
        return QTest::qWaitFor([&] { return screen_text(terminal).contains(text); }, SESSION_WAIT_MS);
    }

    QTemporaryDir dir;
    WorkerPool workers;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<ApplicationController> controller;
    MainWindow* window = nullptr;
    ConnectionsPage* page = nullptr;
    std::int64_t host_id = 0;
};

// Quitting with tabs open is the normal case: the clean-up's close of the connections ends their rows.
TEST_F(SshSessionEndToEnd, QuitWithAConnectedTabEndsItsHistoryRow) {
    const QString tab = open_from_palette();
    ASSERT_FALSE(tab.isEmpty());
    ASSERT_TRUE(page->history_record(tab).has_value());
    QCoro::waitFor(controller->cleanup());

    Database reopened(config->db_path());
    const std::vector<ConnectionRecord> rows = HistoryManager(reopened).list_connections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at(0).host_label, QStringLiteral("sandbox"));
    EXPECT_TRUE(rows.at(0).disconnected_at.has_value());
    ASSERT_TRUE(rows.at(0).duration_seconds.has_value());
    EXPECT_GE(*rows.at(0).duration_seconds, 0);
}

// The tunnel's own login trusts only a stored key: it starts once the tab's question was answered.
TEST_F(SshSessionEndToEnd, AnAutoStartTunnelOfAHostWhoseKeyWasJustAcceptedStartsAndCarries) {
    const test::TcpServer echo(test::TcpServer::echo);
    PortForwardRule rule;
    rule.host_id = host_id;
    rule.label = QStringLiteral("to echo");
    rule.local_port = test::free_port();
    rule.remote_host = QStringLiteral("127.0.0.1");
    rule.remote_port = echo.port();
    rule.auto_start = true;
    const std::int64_t rule_id = controller->port_forwards().create_rule(rule);
    const auto state = [&] {
        const auto info = controller->tunnel_engine().get_tunnel_info(rule_id);
        return info ? info->state : TunnelState::STOPPED;
    };

    const QString tab = open_from_palette();
    ASSERT_FALSE(tab.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return state() == TunnelState::ACTIVE || state() == TunnelState::ERROR; },
                                SESSION_WAIT_MS));
    ASSERT_EQ(state(), TunnelState::ACTIVE)
        << controller->tunnel_engine().get_tunnel_info(rule_id)->error_message.value_or(QString()).toStdString();
    EXPECT_EQ(test::exchange(rule.local_port, "through"), QByteArray("through"));
    controller->tunnel_engine().stop_all();
}

TEST_F(SshSessionEndToEnd, PaletteHostItemOpensATabOnThePageConnectedToTheServer) {
    const int shown = window->top_bar()->current_page();
    const QString tab = open_from_palette();
    ASSERT_FALSE(tab.isEmpty());
    EXPECT_FALSE(controller->command_palette()->isVisible());
    EXPECT_EQ(window->top_bar()->current_page(), shown) << "the palette leaves the page shown as it is";
    EXPECT_EQ(page->tab_bar()->active_tab(), tab);
    EXPECT_EQ(controller->connection_pool().count(), 1);
    EXPECT_EQ(controller->connection_pool().connection(tab), page->connection(tab));

    TerminalWidget* terminal = terminal_of(tab);
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text().isEmpty(); }, SESSION_WAIT_MS))
        << qPrintable(terminal->overlay_text());
    terminal->setFocus();
    type_line(*terminal, QStringLiteral("echo palette-$((6*7)) $(id -un)"));
    EXPECT_TRUE(wait_for_text(*terminal, QStringLiteral("palette-42 ") + sshd->user()))
        << qPrintable(screen_text(*terminal));

    // A second choice of the same host is a second session.
    const QList<PaletteItem> items = controller->build_palette_items();
    const auto host_item = std::find_if(items.begin(), items.end(), [](const PaletteItem& item) {
        return item.category == QStringLiteral("Host") && item.title == QStringLiteral("sandbox");
    });
    ASSERT_NE(host_item, items.end());
    host_item->action();
    ASSERT_EQ(page->session_ids().size(), 2);
    const QString second = page->session_ids().last();
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->connection(second) && page->connection(second)->is_connected(); },
                                SESSION_WAIT_MS));
    EXPECT_EQ(controller->connection_pool().count(), 2);
    EXPECT_EQ(window->top_bar()->current_page(), shown);
}

// The server side reads raw key bytes and prints them in hex: the Up arrow is ESC O A
// while the remote program has asked for application cursor keys, ESC [ A otherwise.
TEST_F(SshSessionEndToEnd, UpArrowReachesTheServerInTheCursorKeyModeTheRemoteAskedFor) {
    const QString tab = open_from_palette();
    ASSERT_FALSE(tab.isEmpty());
    TerminalWidget* terminal = terminal_of(tab);
    ASSERT_NE(terminal, nullptr);
    terminal->setFocus();

    // Each marker is printed only after the mode switch and the raw tty are in place;
    // the quotes keep the echoed command line from showing the marker itself.
    type_line(*terminal, QStringLiteral("stty raw -echo; printf '\\033[?1h'; echo 'app''-mode'; "
                                        "head -c 3 | od -An -tx1; printf '\\033[?1l'; echo 'normal''-mode'; "
                                        "head -c 3 | od -An -tx1; stty sane; echo 'keys''-done'"));

    ASSERT_TRUE(wait_for_text(*terminal, QStringLiteral("app-mode"))) << qPrintable(screen_text(*terminal));
    EXPECT_TRUE(terminal->screen().has_mode(terminal::modes::DECCKM));
    QTest::keyClick(terminal, Qt::Key_Up);
    ASSERT_TRUE(wait_for_text(*terminal, QStringLiteral("normal-mode"))) << qPrintable(screen_text(*terminal));
    EXPECT_TRUE(screen_text(*terminal).contains(QStringLiteral("1b 4f 41"))) << qPrintable(screen_text(*terminal));

    EXPECT_FALSE(terminal->screen().has_mode(terminal::modes::DECCKM));
    QTest::keyClick(terminal, Qt::Key_Up);
    ASSERT_TRUE(wait_for_text(*terminal, QStringLiteral("keys-done"))) << qPrintable(screen_text(*terminal));
    EXPECT_TRUE(screen_text(*terminal).contains(QStringLiteral("1b 5b 41"))) << qPrintable(screen_text(*terminal));
}

// The remote PTY has the grid the terminal shows: the size the terminal took while the
// connection was being made, and a later one after the window changed size.
TEST_F(SshSessionEndToEnd, RemotePtyFollowsTheTerminalGrid) {
    window->top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);
    std::unique_ptr<QSignalSpy> resized;
    const QString tab = open_from_palette(
        [&](TerminalWidget& terminal) { resized.reset(new QSignalSpy(&terminal, &TerminalWidget::size_changed)); });
    ASSERT_FALSE(tab.isEmpty());
    TerminalWidget* terminal = terminal_of(tab);
    ASSERT_NE(terminal, nullptr);
    terminal->setFocus();
    // Waits for the debounced size of the grid shown now, then asks the server.
    auto expect_remote_size = [&](const QString& marker) {
        const QVariantList grid{terminal->columns(), terminal->rows()};
        ASSERT_TRUE(QTest::qWaitFor([&] { return !resized->isEmpty() && resized->last() == grid; }, SESSION_WAIT_MS));
        type_line(*terminal,
                  QStringLiteral("echo \"%1\"-$(stty size | tr ' ' x)").arg(marker.left(1) + "\"\"" + marker.mid(1)));
        const QString expected = QStringLiteral("%1-%2x%3").arg(marker).arg(terminal->rows()).arg(terminal->columns());
        EXPECT_TRUE(wait_for_text(*terminal, expected)) << qPrintable(expected + "\n" + screen_text(*terminal));
    };
    ASSERT_NE(terminal->columns(), 80) << "the page's layout gives the terminal a grid of its own";
    expect_remote_size(QStringLiteral("first"));

    const int columns = terminal->columns();
    window->resize(window->width() + 200, window->height() + 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->columns() != columns; }, SESSION_WAIT_MS));
    expect_remote_size(QStringLiteral("second"));
}

// Full-screen programs over the real shell: less and vim draw on the alternate screen,
// take their keys, and leave the scroll-back and the shell's screen as they were.
TEST_F(SshSessionEndToEnd, FullScreenProgramsRunAndLeaveTheScrollbackAlone) {
    window->top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);
    std::unique_ptr<QSignalSpy> resized;
    const QString tab = open_from_palette(
        [&](TerminalWidget& terminal) { resized.reset(new QSignalSpy(&terminal, &TerminalWidget::size_changed)); });
    ASSERT_FALSE(tab.isEmpty());
    TerminalWidget* terminal = terminal_of(tab);
    terminal->setFocus();
    const QVariantList grid{terminal->columns(), terminal->rows()};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !resized->isEmpty() && resized->last() == grid; }, SESSION_WAIT_MS));

    type_line(*terminal, QStringLiteral("seq 7001 7100; echo 'before''-less'"));
    ASSERT_TRUE(wait_for_text(*terminal, QStringLiteral("before-less")));
    auto history_texts = [&] {
        QStringList texts;
        for (const terminal::Line& line : terminal->screen().history_top()) texts << line.text(terminal->columns());
        return texts;
    };
    const QStringList history = history_texts();
    ASSERT_FALSE(history.isEmpty());

    type_line(*terminal, QStringLiteral("seq 5001 5200 | less"));
    ASSERT_TRUE(wait_for_text(*terminal, QStringLiteral("5010"))) << qPrintable(screen_text(*terminal));
    EXPECT_TRUE(terminal->screen().alternate_active());
    EXPECT_TRUE(terminal->visible_lines().front().text(terminal->columns()).startsWith("5001"));
    QTest::keyClick(terminal, Qt::Key_Down);
    QTest::keyClick(terminal, Qt::Key_PageDown);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !screen_text(*terminal).contains(QStringLiteral("5001\n")); }, SESSION_WAIT_MS));
    QTest::keyClick(terminal, Qt::Key_Q);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !terminal->screen().alternate_active(); }, SESSION_WAIT_MS));
    // The shell's own lines may scroll on; nothing the pager showed joins them.
    const QStringList after = history_texts();
    EXPECT_EQ(after.mid(0, history.size()), history);
    for (const QString& line : after) EXPECT_FALSE(line.startsWith('5')) << qPrintable(line);
    EXPECT_TRUE(wait_for_text(*terminal, QStringLiteral("before-less")));

    const QString file = sshd->scratch_dir() + QStringLiteral("/typed.txt");
    type_line(*terminal, QStringLiteral("vim -u NONE -N %1").arg(file));
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->screen().alternate_active(); }, SESSION_WAIT_MS));
    ASSERT_TRUE(wait_for_text(*terminal, QStringLiteral("typed.txt")));
    QTest::keyClicks(terminal, QStringLiteral("ihello from vim"));
    QTest::keyClick(terminal, Qt::Key_Escape);  // the cursor steps back onto the m
    QTest::keyClick(terminal, Qt::Key_Left);
    QTest::keyClicks(terminal, QStringLiteral("iX"));
    QTest::keyClick(terminal, Qt::Key_Escape);
    type_line(*terminal, QStringLiteral(":wq"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !terminal->screen().alternate_active(); }, SESSION_WAIT_MS));
    type_line(*terminal, QStringLiteral("cat %1; echo 'after''-vim'").arg(file));
    ASSERT_TRUE(wait_for_text(*terminal, QStringLiteral("after-vim")));
    EXPECT_TRUE(screen_text(*terminal).contains(QRegularExpression(QStringLiteral("\nhello from vXim *\n"))))
        << qPrintable(screen_text(*terminal));
}
