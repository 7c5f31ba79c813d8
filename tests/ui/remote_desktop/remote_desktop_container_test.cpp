/*
 * Drives the container around a remote display by clicking the buttons of its side panel and
 * checking what reaches the connection. For VNC the connection is a recorder, so the order of key
 * presses and releases can be compared exactly, and with it the panel's idea of which modifiers
 * are held. The other tests cover the swap to a new connection, the RDP variant, the sliding panel
 * and a paste typed key by key, which needs a live Xvnc server.
 */
#include "ui/remote_desktop/remote_desktop_container.h"

#include "protocols/clipboard_bridge.h"
#include "protocols/rdp/connection.h"
#include "protocols/vnc/vnc_test_support.h"
#include "support/xvnc_fixture.h"
#include "ui/remote_desktop/rdp_widget.h"
#include "ui/remote_desktop/remote_control_panel.h"
#include "ui/remote_desktop/vnc_widget.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace marivelt {
namespace {

// X11 keysyms, the form in which VNC carries keys.
constexpr std::uint32_t kCtrl = 0xFFE3, kAlt = 0xFFE9, kWin = 0xFFEB, kDel = 0xFFFF, kTab = 0xFF09;

// Records the key events the panel sends instead of writing them to a server.
class KeyRecorder : public VNCConnection {
public:
    // The default port serves tests that never connect; the paste test passes the port of a
    // running server.
    KeyRecorder(WorkerPool& workers, int port = 5900) : VNCConnection(workers, "127.0.0.1", port) {}
    void send_key_event(bool down, std::uint32_t keysym) override { keys.emplace_back(down, keysym); }
    std::vector<std::pair<bool, std::uint32_t>> keys;
};

using Keys = std::vector<std::pair<bool, std::uint32_t>>;

// The pool is a fixture member, so it outlives the connections and containers that the test bodies
// create on the stack.
class RemoteDesktopContainerTest : public ::testing::Test {
protected:
    void click(RemoteDesktopContainer& container, const char* name) { container.panel()->button(name)->click(); }
    WorkerPool workers{2};
};

// A click on a modifier sends a press alone and leaves it held, while Tab sends press and release
// at once. The key combination presses Ctrl, Alt and Del and lets them go in reverse order.
TEST_F(RemoteDesktopContainerTest, HeldCtrlCombinesWithTabAndCtrlAltDelReleasesIt) {
    KeyRecorder connection(workers);
    auto* display = new VNCWidget(&connection);
    RemoteDesktopContainer container(display, &connection, "vnc", nullptr, false);
    click(container, "ctrl");
    click(container, "tab");
    EXPECT_EQ(connection.keys, (Keys{{true, kCtrl}, {true, kTab}, {false, kTab}}));
    EXPECT_TRUE(container.panel()->is_held("ctrl"));

    connection.keys.clear();
    click(container, "win");
    click(container, "cad");
    EXPECT_EQ(
        connection.keys,
        (Keys{{true, kWin}, {true, kCtrl}, {true, kAlt}, {true, kDel}, {false, kDel}, {false, kAlt}, {false, kCtrl}}));
    // The combination ended with Ctrl released on the server, so the panel must drop its own hold
    // too. Win took no part in it and stays held.
    EXPECT_FALSE(container.panel()->is_held("ctrl"));
    EXPECT_FALSE(container.panel()->is_held("alt"));
    EXPECT_TRUE(container.panel()->is_held("win"));
    // The white in the style sheet is what marks a held button.
    EXPECT_FALSE(container.panel()->button("ctrl")->styleSheet().contains("#fff"));
    EXPECT_TRUE(container.panel()->button("win")->styleSheet().contains("#fff"));
}

TEST_F(RemoteDesktopContainerTest, NewConnectionReleasesHeldModifiersAndReplacesTheBridge) {
    KeyRecorder first(workers), second(workers);
    auto* display = new VNCWidget(&first);
    RemoteDesktopContainer container(display, &first, "vnc", nullptr, true);
    ASSERT_NE(container.clipboard_bridge(), nullptr);
    click(container, "ctrl");
    ASSERT_TRUE(container.panel()->is_held("ctrl"));

    // The last argument is false here and was true in the constructor, so the clipboard bridge
    // must be gone afterwards.
    container.set_connection(&second, "vnc", false);
    EXPECT_FALSE(container.panel()->is_held("ctrl"));
    EXPECT_FALSE(container.panel()->button("ctrl")->styleSheet().contains("#fff"));
    EXPECT_EQ(container.clipboard_bridge(), nullptr);
    click(container, "tab");
    EXPECT_EQ(second.keys, (Keys{{true, kTab}, {false, kTab}}));
    // The hold is dropped in the panel alone: the old connection gets no release for Ctrl, and the
    // new one sees just the Tab.
    EXPECT_EQ(first.keys, (Keys{{true, kCtrl}}));
}

TEST_F(RemoteDesktopContainerTest, RdpTabHidesPasteAndKeysDoNothing) {
    RDPConnection connection("server", 3389, QStringLiteral("u"), QStringLiteral("p"));
    auto* display = new RDPWidget(&connection);
    RemoteDesktopContainer container(display, &connection, "rdp", nullptr, false);
    // Until the container is shown every child counts as not visible, and the check on the paste
    // button would pass for the wrong reason.
    container.show();
    EXPECT_FALSE(container.panel()->button("paste")->isVisible());
    click(container, "ctrl");
    EXPECT_FALSE(container.panel()->is_held("ctrl"));
    QSignalSpy fullscreen(&container, &RemoteDesktopContainer::fullscreen_requested);
    click(container, "fullscreen");
    EXPECT_EQ(fullscreen.count(), 1);
    QSignalSpy reconnect(&container, &RemoteDesktopContainer::reconnect_requested);
    // The overlay is requested with its reconnect button; a click on that button in the display
    // has to come out as the container's own signal.
    container.show_overlay("Disconnected", std::nullopt, true);
    ASSERT_NE(display->reconnect_button(), nullptr);
    display->reconnect_button()->click();
    EXPECT_EQ(reconnect.count(), 1);
    EXPECT_FALSE(display->focus_button()->isEnabled());
#ifndef Q_OS_WIN
    // The client's window cannot be raised from here: no button that could never work.
    EXPECT_TRUE(display->focus_button()->isHidden());
    EXPECT_FALSE(display->focus_button()->isVisible());
#endif
}

TEST_F(RemoteDesktopContainerTest, PanelSlidesAndToggleFollows) {
    KeyRecorder connection(workers);
    RemoteDesktopContainer container(new VNCWidget(&connection), &connection, "vnc", nullptr, false);
    container.resize(800, 600);
    container.show();
    // The toggle sits at x = 48 while the panel is open and at x = 0 once it is closed.
    EXPECT_EQ(container.toggle_button()->pos(), QPoint(48, 72));
    container.toggle_button()->click();
    EXPECT_EQ(container.toggle_button()->text(), "›");
    // The arrow changes at once but the position is animated, hence the polling.
    QTRY_COMPARE_WITH_TIMEOUT(container.toggle_button()->pos(), QPoint(0, 72), 10000);
    EXPECT_FALSE(container.is_panel_shown());
}

TEST_F(RemoteDesktopContainerTest, ClickDuringPasteAsTypingCancelsIt) {
    if (!test::XvncServer::available()) GTEST_SKIP() << "Xvnc not installed";
    test::XvncServer server;
    QString failure;
    ASSERT_TRUE(server.start(&failure)) << failure.toStdString();
    KeyRecorder connection(workers, server.port());
    ASSERT_EQ(test::connect_and_wait(connection), std::nullopt);
    RemoteDesktopContainer container(new VNCWidget(&connection), &connection, "vnc", nullptr, false);
    QPushButton* paste = container.panel()->button("paste");

    // With an empty clipboard there is nothing to type, so the label stays as it was and no key is
    // sent.
    QApplication::clipboard()->setText(QString());
    paste->click();
    EXPECT_EQ(paste->text(), "Wklej");
    EXPECT_TRUE(connection.keys.empty());

    QApplication::clipboard()->setText(QString(200, QLatin1Char('a')));
    paste->click();
    // Four events are two typed characters, which shows that the typing is under way.
    QTRY_VERIFY_WITH_TIMEOUT(connection.keys.size() >= 4, 10000);
    EXPECT_TRUE(paste->text().endsWith('%'));
    paste->click();
    EXPECT_EQ(paste->text(), "Wklej");
    const size_t typed = connection.keys.size();
    QTest::qWait(100);
    EXPECT_LE(connection.keys.size(), typed + 2);  // at most the key in flight
    // 200 characters make 400 events, a press and a release each, so a smaller count proves that
    // the typing stopped early.
    EXPECT_LT(connection.keys.size(), 400u);
    EXPECT_EQ(paste->text(), "Wklej");
    connection.close();
}

}  // namespace
}  // namespace marivelt
