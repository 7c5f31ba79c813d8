// The window's fixed shortcuts while a terminal has the keyboard focus: the shortcut
// runs, and the terminal emits nothing for the shell.
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "base/config.h"
#include "core/models/host.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "ui/command_palette.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/main_window.h"
#include "ui/settings/keybinding_settings.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QShortcut>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;  // what a keyboard layout gives with the press
};

const Qt::KeyboardModifiers CTRL = Qt::ControlModifier;
const Qt::KeyboardModifiers CTRL_SHIFT = Qt::ControlModifier | Qt::ShiftModifier;

}  // namespace

// Every key of the window's fixed table, the split keys included: none is held back by
// the terminal, whatever the terminal itself would make of it.
TEST(ShortcutsOverTerminal, EveryFixedKeyReachesItsShortcutAndNothingReachesTheShell) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* terminal = new TerminalWidget;
    layout->addWidget(terminal);
    window.resize(640, 400);

    struct Case {
        QList<QKeySequence> keys;
        Press press;
        QString name;
    };
    const QList<Case> cases = {
        {{QKeySequence("Ctrl+Shift+K")}, {Qt::Key_K, CTRL_SHIFT, "\x0b"}, "palette"},
        {{QKeySequence("Ctrl+,")}, {Qt::Key_Comma, CTRL, ","}, "settings"},
        {{QKeySequence("Ctrl+Shift+W")}, {Qt::Key_W, CTRL_SHIFT, "\x17"}, "close tab"},
        {{QKeySequence("Ctrl+Tab")}, {Qt::Key_Tab, CTRL, "\t"}, "next tab"},
        {{QKeySequence("Ctrl+Shift+Tab"), QKeySequence("Ctrl+Shift+Backtab")},
         {Qt::Key_Tab, CTRL_SHIFT, "\t"},
         "previous tab"},
        // X11 turns Shift+Tab into Backtab.
        {{}, {Qt::Key_Backtab, CTRL_SHIFT, ""}, "previous tab"},
        {{QKeySequence(Qt::Key_F11)}, {Qt::Key_F11, Qt::NoModifier, ""}, "full screen"},
        {{QKeySequence("Ctrl+Shift+E")}, {Qt::Key_E, CTRL_SHIFT, "\x05"}, "split vertical"},
        {{QKeySequence("Ctrl+Shift+O")}, {Qt::Key_O, CTRL_SHIFT, "\x0f"}, "split horizontal"},
        {{QKeySequence("Ctrl+Shift+B")}, {Qt::Key_B, CTRL_SHIFT, "\x02"}, "broadcast"},
        {{QKeySequence("Ctrl+Shift+R")}, {Qt::Key_R, CTRL_SHIFT, "\x12"}, "reconnect"},
        {{QKeySequence(Qt::CTRL | Qt::Key_Backslash)}, {Qt::Key_Backslash, CTRL, "\x1c"}, "split picker"},
    };
    QStringList calls;
    std::vector<ApplicationController::FixedShortcut> shortcuts;
    for (const Case& c : cases) {
        if (c.keys.isEmpty()) continue;
        shortcuts.push_back({c.keys, [&calls, name = c.name] { calls << name; }});
    }
    ApplicationController::install_shortcuts(window, shortcuts);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    terminal->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->hasFocus(); }));

    QSignalSpy sent(terminal, &TerminalWidget::input_ready);
    for (const Case& c : cases) {
        calls.clear();
        QTest::keyClick(terminal, c.press.key, c.press.modifiers);
        EXPECT_EQ(calls, QStringList{c.name}) << c.name.toStdString();
        EXPECT_TRUE(terminal->hasFocus()) << c.name.toStdString();
    }
    EXPECT_EQ(sent.count(), 0);

    // The same keys with no shortcut installed do go to the shell: the terminal is not
    // simply deaf to them.
    QWidget bare;
    auto* bare_layout = new QVBoxLayout(&bare);
    auto* bare_terminal = new TerminalWidget;
    bare_layout->addWidget(bare_terminal);
    bare.show();
    bare.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bare));
    bare_terminal->setFocus();
    QSignalSpy bare_sent(bare_terminal, &TerminalWidget::input_ready);
    QTest::keyClick(bare_terminal, Qt::Key_Tab, CTRL);
    QTest::keyClick(bare_terminal, Qt::Key_F11);
    QTest::keyClick(bare_terminal, Qt::Key_E, CTRL_SHIFT);
    ASSERT_EQ(bare_sent.count(), 3);
    EXPECT_EQ(bare_sent.at(0).at(0).toByteArray(), QByteArray("\t"));
    EXPECT_EQ(bare_sent.at(1).at(0).toByteArray(), QByteArray("\x1b[23~"));
    EXPECT_EQ(bare_sent.at(2).at(0).toByteArray(), QByteArray("\x05"));
}

// The controller's own wiring: with the focus in a terminal tab of the page, each key
// runs the page's operation.
TEST(ShortcutsOverTerminal, WiredKeysRunThePageOperationsFromInsideATerminalTab) {
    test::StartedController started;
    ApplicationController& controller = started.controller;
    Host host;
    host.label = "console";
    host.address = QString("127.0.0.1");
    host.protocol = "telnet";  // a placeholder tab: a terminal without a connection
    const std::int64_t host_id = controller.vault().hosts().create_host(host);
    MainWindow& window = controller.build_main_window();
    controller.show_main_window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);

    ConnectionsPage& page = *controller.connections_page();
    for (int i = 0; i < 3; ++i) page.open_connection(host_id);
    const QStringList tabs = page.session_ids();
    ASSERT_EQ(tabs.size(), 3);

    QList<QSignalSpy*> sent;
    for (const QString& tab : tabs)
        sent << new QSignalSpy(qobject_cast<TerminalWidget*>(page.session_widget(tab)), &TerminalWidget::input_ready);
    // Puts the focus into the terminal of the tab shown, as a click into it would.
    auto focused_terminal = [&]() -> QWidget* {
        QWidget* terminal = page.terminal_stack()->currentWidget();
        terminal->setFocus();
        if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == terminal; })) return nullptr;
        return terminal;
    };
    auto active = [&] { return page.tab_bar()->active_tab().value_or(QString()); };
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* terminal = focused_terminal();
        ASSERT_NE(terminal, nullptr);
        ASSERT_NE(qobject_cast<TerminalWidget*>(terminal), nullptr);
        QTest::keyClick(terminal, key, modifiers);
    };

    page.tab_bar()->select_tab(tabs.at(0));
    press(Qt::Key_Tab, CTRL);
    EXPECT_EQ(active(), tabs.at(1));
    press(Qt::Key_Tab, CTRL_SHIFT);
    EXPECT_EQ(active(), tabs.at(0));
    press(Qt::Key_Backtab, CTRL_SHIFT);
    EXPECT_EQ(active(), tabs.at(2));

    press(Qt::Key_F11, Qt::NoModifier);
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_FALSE(page.tab_bar()->isVisible());
    press(Qt::Key_F11, Qt::NoModifier);
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_TRUE(page.tab_bar()->isVisible());

    press(Qt::Key_K, CTRL_SHIFT);
    CommandPalette* palette = controller.command_palette();
    ASSERT_TRUE(QTest::qWaitFor([&] { return palette->isVisible(); }));
    ASSERT_GE(palette->result_list()->count(), 1);
    EXPECT_TRUE(palette->result_list()->item(0)->text().startsWith(QStringLiteral("[Host]  console")));
    QTest::keyClick(palette->search_field(), Qt::Key_Escape);
    EXPECT_FALSE(palette->isVisible());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Tabs that are not connected close without a question.
    press(Qt::Key_W, CTRL_SHIFT);
    EXPECT_EQ(page.session_ids(), (QStringList{tabs.at(0), tabs.at(1)}));

    for (QSignalSpy* spy : sent) {
        EXPECT_EQ(spy->count(), 0);
        delete spy;
    }
    ToastManager::instance().set_parent(nullptr);
}

// The Key Bindings page offers no key that does nothing: every action it lists as available
// has its key installed on the main window, or, for copy and paste, taken by the terminal.
TEST(ShortcutsOverTerminal, EveryKeyTheKeyBindingsPageOffersActs) {
    test::StartedController started;
    ApplicationController& controller = started.controller;
    Host host;
    host.label = "console";
    host.address = QString("127.0.0.1");
    host.protocol = "telnet";
    const std::int64_t host_id = controller.vault().hosts().create_host(host);
    MainWindow& window = controller.build_main_window();
    controller.show_main_window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);
    ConnectionsPage& page = *controller.connections_page();
    page.open_connection(host_id);
    auto* terminal = qobject_cast<TerminalWidget*>(page.terminal_stack()->currentWidget());
    ASSERT_NE(terminal, nullptr);

    QList<QKeySequence> installed;
    for (const QShortcut* shortcut : window.findChildren<QShortcut*>()) {
        if (shortcut->isEnabled()) installed << shortcut->keys();
    }
    int offered = 0;
    for (const ShownKeybinding& row : shown_keybindings({})) {
        if (!row.available) continue;
        ++offered;
        const QKeySequence key(row.shortcut);
        if (row.action == QStringLiteral("Copy") || row.action == QStringLiteral("Paste")) continue;
        EXPECT_TRUE(installed.contains(key)) << row.action.toStdString() << " " << row.shortcut.toStdString();
    }
    EXPECT_GT(offered, 0);

    // Copy and paste are the terminal's own keys: a selection goes to the clipboard, the
    // clipboard goes to the shell.
    terminal->feed(QByteArray("copied text\r\n"));
    terminal->select_all();
    terminal->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->hasFocus(); }));
    QApplication::clipboard()->clear();
    QTest::keyClick(terminal, Qt::Key_C, CTRL_SHIFT);
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("copied text")));
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    QSignalSpy sent(terminal, &TerminalWidget::input_ready);
    QTest::keyClick(terminal, Qt::Key_V, CTRL_SHIFT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sent.isEmpty(); }, 10000));
    EXPECT_TRUE(sent.at(0).at(0).toByteArray().contains("pasted"));
    ToastManager::instance().set_parent(nullptr);
}
