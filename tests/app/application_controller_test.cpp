/*
 * Checks ApplicationController against real Qt widgets and key events, from its static helpers for
 * shortcuts and palette rows up to whole controllers with a main window. The first controller test
 * walks the start-up by hand, in order: database, vault, credential store, password prompt, core
 * services, window. The later ones begin with test::StartedController and build only the window
 * themselves. Tests that open sessions aim them at the port of a RefusingPort, so tabs and widgets
 * come up with no server behind them.
 */
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "base/config.h"
#include "core/models/host.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "protocols/base.h"
#include "protocols/clipboard_bridge.h"
#include "support/refusing_port.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/splits/split_picker.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/main_window.h"
#include "ui/remote_desktop/remote_desktop_container.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"
#include "utils/worker_pool.h"

#include <QFile>
#include <QTemporaryDir>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace marivelt;

// The presses go to a focused line edit, not to the window, so a sequence passes only if its
// shortcut still fires when a child could take the key. Each action appends one word to calls to
// show that it ran.
TEST(FixedShortcuts, EachSequenceReachesItsActionWithFocusInAChild) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    QStringList calls;
    ApplicationController::install_shortcuts(
        window, {
                    {{QKeySequence("Ctrl+Tab")}, [&] { calls << "next"; }},
                    {{QKeySequence("Ctrl+Shift+Tab"), QKeySequence("Ctrl+Shift+Backtab")}, [&] { calls << "prev"; }},
                    {{QKeySequence(Qt::Key_F11)}, [&] { calls << "fullscreen"; }},
                    {{QKeySequence("Ctrl+Shift+K")}, [&] { calls << "palette"; }},
                });
    window.show();
    window.activateWindow();
    // Keyboard focus and Qt's window shortcuts both depend on the window being active, so no key
    // is sent before that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();

    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString expected;
    };
    const Press presses[] = {
        {Qt::Key_Tab, Qt::ControlModifier, "next"},
        {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, "prev"},
        // X11 turns Shift+Tab into Backtab.
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "prev"},
        {Qt::Key_F11, Qt::NoModifier, "fullscreen"},
        {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "palette"},
    };
    for (const Press& press : presses) {
        // Starting from an empty list and comparing the whole of it also catches an action that
        // fires twice or a second action set off by the same key.
        calls.clear();
        QTest::keyClick(field, press.key, press.modifiers);
        EXPECT_EQ(calls, QStringList{press.expected}) << press.expected.toStdString();
    }
}

TEST(PaletteHostItems, LabelOrAddressAddressAndPortAndConnectThroughTheOpener) {
    // Each host takes a different path: the label "web" wins over the address, the host without a
    // label is titled by its address, and the one without an id is dropped, so three hosts give
    // two items.
    std::vector<Host> hosts(3);
    hosts[0].id = 7;
    hosts[0].label = "web";
    hosts[0].address = QString("10.0.0.5");
    hosts[0].ssh_port = 2222;
    // No port is set here, so the 22 expected in "db.local:22" has to come from the defaults.
    hosts[1].id = 9;
    hosts[1].address = QString("db.local");
    hosts[2].address = QString("unsaved");  // no id: not offered
    std::vector<std::int64_t> opened;
    const QList<PaletteItem> items =
        ApplicationController::host_palette_items(hosts, [&](std::int64_t id) { opened.push_back(id); });
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].title, "web");
    EXPECT_EQ(items[0].subtitle, "10.0.0.5:2222");
    EXPECT_EQ(items[0].category, "Host");
    EXPECT_EQ(items[1].title, "db.local");
    EXPECT_EQ(items[1].subtitle, "db.local:22");
    // Run in reverse order, so the list must read 9, then 7. It also shows that each action keeps
    // its own host's id and that building the items opened nothing.
    items[1].action();
    items[0].action();
    EXPECT_EQ(opened, (std::vector<std::int64_t>{9, 7}));
}

// Each host shows the port its own protocol connects to.
TEST(PaletteHostItems, TheSubtitleShowsThePortOfTheHostsProtocol) {
    const struct {
        const char* protocol;
        const char* subtitle;
    } cases[] = {
        {"ssh", "h:2222"}, {"rdp", "h:3390"}, {"vnc", "h:5901"}, {"telnet", "h:2323"}, {"serial", "h"},
    };
    // All four ports are set on every host and all differ, so a subtitle built from another
    // protocol's field shows up as a wrong number. A serial host has no port to show and gives the
    // bare address.
    for (const auto& c : cases) {
        Host host;
        host.id = 1;
        host.address = QStringLiteral("h");
        host.protocol = QString::fromLatin1(c.protocol);
        host.ssh_port = 2222;
        host.rdp_port = 3390;
        host.vnc_port = 5901;
        host.telnet_port = 2323;
        const QList<PaletteItem> items = ApplicationController::host_palette_items({host}, [](std::int64_t) {});
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].subtitle, QString::fromLatin1(c.subtitle)) << c.protocol;
    }
    Host defaults;
    defaults.id = 2;
    defaults.address = QStringLiteral("v");
    defaults.protocol = QStringLiteral("vnc");
    // With the port emptied, the subtitle must fall back to 5900, the standard VNC port, rather
    // than drop the port or show 0.
    defaults.vnc_port.reset();
    EXPECT_EQ(ApplicationController::host_palette_items({defaults}, [](std::int64_t) {}).at(0).subtitle,
              QStringLiteral("v:5900"));
}

TEST(ApplicationController, SkippedPasswordLeavesTheStoreLockedAndF11TwiceRestoresTheWindow) {
    QTemporaryDir dir;
    ConfigManager config(dir.path());
    WorkerPool workers;
    int asked = 0;
    // The prompt callback returns false, as when the user skips the password, and counts its calls
    // so that the test can tell it was asked exactly once.
    ApplicationController controller(config, workers, [&](CredentialStore&) {
        ++asked;
        return false;
    });
    controller.open_database();
    controller.initialise_vault();
    controller.create_credential_store();
    EXPECT_FALSE(controller.ask_master_password());
    EXPECT_EQ(asked, 1);
    controller.create_core_services();
    Host host;
    host.label = "backup";
    host.address = QString("127.0.0.1");
    // The id given by the store is kept because the palette row must carry the same one in its
    // data.
    const std::int64_t host_id = controller.vault().hosts().create_host(host);
    MainWindow& window = controller.build_main_window();
    controller.show_main_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Start-up goes on to a visible window after the skipped prompt, with the store still locked.
    // That is also why "Unlock Vault" is expected among the palette items below.
    EXPECT_FALSE(controller.credential_store().is_unlocked());
    EXPECT_TRUE(QFile::exists(dir.filePath("marivelt.db")));

    ConnectionsPage* page = controller.connections_page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window.page(TopBar::PAGE_CONNECTIONS), page);
    const QList<PaletteItem> items = controller.build_palette_items();
    // The host, the two actions, "Unlock Vault" while locked, then the four pages.
    ASSERT_EQ(items.size(), 8);
    EXPECT_EQ(items[0].title, "backup");
    EXPECT_EQ(items[0].data.toLongLong(), host_id);
    EXPECT_EQ(items[1].title, "Settings");
    EXPECT_EQ(items[1].category, "Action");
    EXPECT_EQ(items[2].title, "New Host");
    EXPECT_EQ(items[2].category, "Action");
    EXPECT_EQ(items[3].title, "Unlock Vault");
    EXPECT_EQ(items[4].title, "Vault");
    EXPECT_EQ(items[4].category, "Page");

    // Full screen swaps the bars: the tab bar and top bar go, the hint bar appears, and the
    // current page must remain the connections page.
    controller.toggle_fullscreen();
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_FALSE(page->tab_bar()->isVisible());
    EXPECT_FALSE(window.top_bar()->isVisible());
    EXPECT_TRUE(window.fullscreen_bar()->isVisible());
    EXPECT_EQ(window.top_bar()->current_page(), TopBar::PAGE_CONNECTIONS);
    // Emitting the signal by hand takes the path of the bar's button, and this second toggle must
    // undo the first.
    Q_EMIT window.fullscreen_toggled();  // the hint bar's Exit
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_TRUE(window.top_bar()->isVisible());
    EXPECT_FALSE(window.fullscreen_bar()->isVisible());
    // A widget counts as visible only when its ancestors are too, so the connections page is
    // brought to the front before its tab bar is checked.
    window.top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);
    EXPECT_TRUE(page->tab_bar()->isVisible());
    // Asking for a new tab opens no session by itself; it leads to the vault page, where the hosts
    // are.
    Q_EMIT page->new_tab_requested();
    EXPECT_EQ(window.top_bar()->current_page(), TopBar::PAGE_VAULT);
    // The toast manager is a singleton shared by the tests, so its parent is cleared before this
    // test's window goes away.
    ToastManager::instance().set_parent(nullptr);
}

TEST(ApplicationController, SplitShortcutsReachThePageAndNotTheTerminal) {
    test::StartedController started;
    ApplicationController& controller = started.controller;
    const test::RefusingPort refusing;
    const int port = refusing.port();
    for (const char* label : {"alpha", "beta"}) {
        Host host;
        host.label = label;
        host.address = QString("127.0.0.1");
        host.ssh_port = port;
        controller.vault().hosts().create_host(host);
    }
    MainWindow& window = controller.build_main_window();
    controller.show_main_window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ConnectionsPage* page = controller.connections_page();
    page->open_connection(controller.vault().hosts().list_hosts().front().id.value());
    window.top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);
    // The cast gives null for any other kind of session widget, so the assertion below also proves
    // that the host opened as a terminal.
    auto* terminal = qobject_cast<TerminalWidget*>(page->session_widget(page->session_ids().first()));
    ASSERT_NE(terminal, nullptr);
    terminal->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->hasFocus(); }, 10000));
    // Records whatever the terminal would send to the shell. It is read once, at the end, so a
    // single key that leaks through in any of the presses fails the test.
    QSignalSpy typed(terminal, &TerminalWidget::input_ready);

    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* orientation;
    };
    const Press presses[] = {
        {Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, "vertical"},
        {Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, "horizontal"},
        {Qt::Key_Backslash, Qt::ControlModifier, "vertical"},
    };
    for (const Press& press : presses) {
        // Turns an existing picker the wrong way first, so the key itself has to set the
        // orientation. Before Ctrl+Shift+O, for example, it is put to "vertical" and must come out
        // "horizontal". The check skips this while there is no picker yet.
        if (page->split_picker())
            page->split_picker()->set_orientation(
                press.orientation == QString("vertical") ? QStringLiteral("horizontal") : QStringLiteral("vertical"));
        QTest::keyClick(terminal, press.key, press.modifiers);
        ASSERT_NE(page->split_picker(), nullptr) << press.orientation;
        EXPECT_TRUE(page->split_picker()->isVisible());
        EXPECT_EQ(page->split_picker()->orientation(), QString(press.orientation));
        // Hiding the picker makes the next visibility check meaningful, and the focus goes back to
        // the terminal so that each press starts from there.
        page->split_picker()->hide();
        terminal->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->hasFocus(); }, 10000));
    }
    // The terminal has not been split, since the picker was only shown and hidden, so broadcast
    // must answer with a hint. The list is searched rather than compared because other toasts may
    // be up as well.
    QTest::keyClick(terminal, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    QStringList messages;
    for (ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
    EXPECT_TRUE(messages.contains("Split the terminal first to use Broadcast Mode."));
    EXPECT_EQ(typed.count(), 0) << "no shortcut reached the shell";
    ToastManager::instance().set_parent(nullptr);
}

TEST(ApplicationController, SnippetRunFindsTheActiveTerminalAndBroadcastAsksForTargets) {
    test::StartedController started;
    ApplicationController& controller = started.controller;
    MainWindow& window = controller.build_main_window();
    ConnectionsPage* page = controller.connections_page();
    auto toasts = [&] {
        QStringList messages;
        for (ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
        return messages;
    };
    // Deletes at once instead of through the event loop, so the next toasts() call sees only
    // messages raised after this point.
    auto drop_toasts = [&] { qDeleteAll(window.findChildren<ToastNotification*>()); };

    std::vector<QList<QPair<QString, QString>>> offered;
    std::optional<QStringList> pick;
    // Replaces the target dialog: it records the sessions offered and returns whatever pick holds
    // at that moment. Because pick is captured by reference, each case below can change the answer
    // without setting a new prompt.
    controller.set_snippet_target_prompt([&](const QList<QPair<QString, QString>>& sessions, QWidget* parent) {
        EXPECT_EQ(parent, &window);
        offered.push_back(sessions);
        return pick;
    });

    // With no session open, broadcast must warn without calling the prompt, and a plain run must
    // warn without leaving the vault page.
    controller.on_snippet_broadcast(QStringLiteral("uptime"));
    EXPECT_TRUE(offered.empty()) << "nothing to choose from";
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("No active terminals — connect to a host first.")});
    drop_toasts();
    window.top_bar()->navigate_to(TopBar::PAGE_VAULT);
    controller.on_snippet_run(QStringLiteral("uptime"));
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("No active terminal — connect to a host first.")});
    EXPECT_EQ(window.top_bar()->current_page(), TopBar::PAGE_VAULT) << "stays where the snippet was run";
    drop_toasts();

    // Two SSH tabs towards a closed port: sessions with connections, sends dropped quietly.
    const test::RefusingPort refusing;
    const int port = refusing.port();
    Host host;
    host.label = "box";
    host.address = QString("127.0.0.1");
    host.protocol = "ssh";
    host.ssh_port = port;
    const std::int64_t host_id = controller.vault().hosts().create_host(host);
    // Opening one host twice must give two sessions with their own ids. Both are named "box", so
    // only the ids tell them apart in the picks below.
    page->open_connection(host_id);
    page->open_connection(host_id);
    const QStringList ids = page->session_ids();
    ASSERT_EQ(ids.size(), 2);
    // Back to the vault page, so that a change to the connections page can only come from the run.
    window.top_bar()->navigate_to(TopBar::PAGE_VAULT);

    controller.on_snippet_run(QStringLiteral("uptime"));
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_EQ(window.top_bar()->current_page(), TopBar::PAGE_CONNECTIONS) << "a run shows the terminal it went to";
    window.top_bar()->navigate_to(TopBar::PAGE_VAULT);

    struct Case {
        const char* name;
        std::optional<QStringList> pick;
        QStringList toasts;
    };
    // An empty optional means the dialog was cancelled, an empty list that it was accepted with
    // nothing ticked. Both must send nothing, show no toast and stay on the vault page.
    const std::vector<Case> cases = {
        {"cancelled", std::nullopt, {}},
        {"all cleared", QStringList{}, {}},
        {"the second only", QStringList{ids.at(1)}, {QStringLiteral("Snippet sent to 1 terminal(s).")}},
        {"both", ids, {QStringLiteral("Snippet sent to 2 terminal(s).")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offered.clear();
        pick = c.pick;
        controller.on_snippet_broadcast(QStringLiteral("uptime"));
        // offered was cleared for this case, so a size of 1 means the prompt came up exactly once.
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered.at(0), (QList<QPair<QString, QString>>{{ids.at(0), "box"}, {ids.at(1), "box"}}));
        EXPECT_EQ(toasts(), c.toasts);
        // The page follows the toast: a case that sent something ends on the connections page, the
        // others stay put.
        EXPECT_EQ(window.top_bar()->current_page(), c.toasts.isEmpty() ? TopBar::PAGE_VAULT : TopBar::PAGE_CONNECTIONS);
        drop_toasts();
        window.top_bar()->navigate_to(TopBar::PAGE_VAULT);
    }
    ToastManager::instance().set_parent(nullptr);
}

TEST(ApplicationController, PaletteHostItemOpensAVncHostAsARemoteDesktopTab) {
    test::StartedController started;
    ApplicationController& controller = started.controller;
    const test::RefusingPort refusing;
    const int closed_port = refusing.port();
    Host host;
    host.label = "desk";
    host.address = QString("127.0.0.1");
    host.protocol = "vnc";
    host.vnc_port = closed_port;
    controller.vault().hosts().create_host(host);
    // The window is built but never shown; opening a tab from the palette does not need it on
    // screen.
    controller.build_main_window();

    const QList<PaletteItem> items = controller.build_palette_items();
    ASSERT_EQ(items.size(), 8);
    // The host's row comes first, so running its action takes the same path as choosing it in the
    // palette.
    items[0].action();
    ConnectionsPage* page = controller.connections_page();
    ASSERT_EQ(page->session_ids().size(), 1);
    // A VNC host must get the remote desktop container; a terminal widget here would make the cast
    // null.
    auto* container = qobject_cast<RemoteDesktopContainer*>(page->session_widget(page->session_ids().first()));
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(page->connection(page->session_ids().first())->protocol(), QStringLiteral("vnc"));
    ToastManager::instance().set_parent(nullptr);
}
