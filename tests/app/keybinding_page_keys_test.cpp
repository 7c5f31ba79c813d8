// The Key Bindings page against the running program: every shortcut it lists as
// available does what its row says.
#include "app/application_controller.h"
#include "app/config.h"
#include "app/controller_test_support.h"
#include "core/models/host.h"
#include "core/vault.h"
#include "support/refusing_port.h"
#include "ui/command_palette.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/split_picker.h"
#include "ui/connections/tab_bar.h"
#include "ui/connections/terminal_widget.h"
#include "ui/main_window.h"
#include "ui/settings/keybinding_settings.h"
#include "ui/settings/settings_dialog.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace marivelt;

// Walks the rows of the settings table, looks up a check by the row's action name and hands it a
// function that presses the row's shortcut in the active terminal. The rows run one after another
// in the same window, so each check sets up the state it needs and clears away what it opened.
TEST(KeyBindingsPage, EveryShortcutListedAsAvailableDoesWhatItsRowSays) {
    test::StartedController started;
    ApplicationController& controller = started.controller;
    const test::RefusingPort refusing;
    Host host;
    host.label = "alpha";
    host.address = QString("127.0.0.1");
    // The checks work on tabs and terminals alone, so no SSH server has to answer on this port.
    host.ssh_port = refusing.port();
    const std::int64_t host_id = controller.vault().hosts().create_host(host);
    MainWindow& window = controller.build_main_window();
    controller.show_main_window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);
    ConnectionsPage& page = *controller.connections_page();
    // Three sessions, because Close Tab removes one and the Next Tab and Previous Tab checks still
    // need positions 0 and 1.
    for (int i = 0; i < 3; ++i) page.open_connection(host_id);
    ASSERT_EQ(page.session_ids().size(), 3);

    // Gives the terminal on show once it has the keyboard focus, or null when the current page is
    // not a terminal or the focus does not arrive within 10 seconds. The window is activated again
    // on each call because a dialog or the palette may have taken the focus in an earlier row.
    auto terminal = [&]() -> TerminalWidget* {
        auto* shown = qobject_cast<TerminalWidget*>(page.terminal_stack()->currentWidget());
        if (!shown) return nullptr;
        window.activateWindow();
        shown->setFocus();
        if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == shown; }, 10000)) return nullptr;
        return shown;
    };
    // With no active tab this is an empty string, so a comparison with a session id fails cleanly.
    auto active = [&] { return page.tab_bar()->active_tab().value_or(QString()); };
    auto toasts = [&] {
        QStringList messages;
        for (ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
        return messages;
    };

    // What each available row's key must bring about, pressed in the active terminal.
    using Check = std::function<void(const std::function<void()>& press)>;
    // The keys must match the text in the table's first column exactly.
    const std::map<QString, Check> checks = {
        {"Command Palette",
         [&](const auto& press) {
             press();
             CommandPalette* palette = controller.command_palette();
             ASSERT_TRUE(QTest::qWaitFor([&] { return palette->isVisible(); }, 10000));
             // Closed again so that the palette does not take the keys of the next row.
             QTest::keyClick(palette->search_field(), Qt::Key_Escape);
             EXPECT_FALSE(palette->isVisible());
         }},
        {"Settings",
         [&](const auto& press) {
             bool opened = false;
             QTimer closer;
             closer.setInterval(5);
             QObject::connect(&closer, &QTimer::timeout, [&] {
                 if (auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget())) {
                     opened = true;
                     dialog->reject();
                 }
             });
             // Started before the key press: a modal dialog can run its own event loop inside
             // press(), which would then not return until the timer has rejected the dialog.
             closer.start();
             press();
             EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, 10000));
         }},
        {"Close Tab",
         [&](const auto& press) {
             const qsizetype before = page.session_ids().size();
             press();
             EXPECT_EQ(page.session_ids().size(), before - 1);
         }},
        {"Next Tab",
         [&](const auto& press) {
             // Starting from the first tab makes the result definite: the next one is position 1,
             // whichever tab was active before.
             page.tab_bar()->select_tab(page.session_ids().at(0));
             press();
             EXPECT_EQ(active(), page.session_ids().at(1));
         }},
        {"Previous Tab",
         [&](const auto& press) {
             page.tab_bar()->select_tab(page.session_ids().at(1));
             press();
             EXPECT_EQ(active(), page.session_ids().at(0));
         }},
        {"Copy",
         [&](const auto& press) {
             // Emptied first, so that text left from earlier cannot make the check pass.
             QGuiApplication::clipboard()->clear();
             TerminalWidget* shown = terminal();
             ASSERT_NE(shown, nullptr);
             shown->feed("copied by key\r\n");
             // The fed line has to be selected, since the shortcut copies the selection.
             shown->select_all();
             press();
             EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("copied by key"));
         }},
        {"Paste",
         [&](const auto& press) {
             QGuiApplication::clipboard()->setText("pasted by key");
             TerminalWidget* shown = terminal();
             ASSERT_NE(shown, nullptr);
             // Connected before the key press so that the signal cannot be missed.
             QSignalSpy typed(shown, &TerminalWidget::input_ready);
             press();
             ASSERT_TRUE(QTest::qWaitFor([&] { return typed.count() > 0; }, 10000));
             // Looks for the text within the bytes, so marks around it, such as those of bracketed
             // paste, do not matter.
             EXPECT_TRUE(typed.at(0).at(0).toByteArray().contains("pasted by key"));
         }},
        {"Toggle Fullscreen",
         [&](const auto& press) {
             press();
             EXPECT_TRUE(window.isFullScreen());
             // The second press tests the way back and also leaves a normal window for the rows
             // that follow.
             press();
             EXPECT_FALSE(window.isFullScreen());
         }},
        {"Split Vertical",
         [&](const auto& press) {
             // Set to the opposite orientation first, so the check below proves that the key
             // changed it. The picker may not exist before its first use, hence the test for null.
             if (page.split_picker()) page.split_picker()->set_orientation(QStringLiteral("horizontal"));
             press();
             ASSERT_NE(page.split_picker(), nullptr);
             EXPECT_TRUE(page.split_picker()->isVisible());
             EXPECT_EQ(page.split_picker()->orientation(), QStringLiteral("vertical"));
             page.split_picker()->hide();
         }},
        {"Split Horizontal",
         [&](const auto& press) {
             if (page.split_picker()) page.split_picker()->set_orientation(QStringLiteral("vertical"));
             press();
             ASSERT_NE(page.split_picker(), nullptr);
             EXPECT_TRUE(page.split_picker()->isVisible());
             EXPECT_EQ(page.split_picker()->orientation(), QStringLiteral("horizontal"));
             // Hidden without a choice being made, so the terminal stays unsplit, which the
             // Broadcast Mode check relies on.
             page.split_picker()->hide();
         }},
        {"Broadcast Mode",
         [&](const auto& press) {
             press();
             // Nothing is split in this test, so the visible effect of the key is this message.
             EXPECT_TRUE(toasts().contains("Split the terminal first to use Broadcast Mode."));
         }},
    };

    // Reads the same config as the running controller, so the table and the program work from the
    // same settings.
    KeybindingSettings listing(started.config);
    int available = 0;
    for (int row = 0; row < listing.table()->rowCount(); ++row) {
        const QString action = listing.table()->item(row, 0)->text();
        const QString shortcut = listing.table()->item(row, 1)->text();
        if (shortcut == "not available") continue;
        SCOPED_TRACE(action.toStdString() + " " + shortcut.toStdString());
        ++available;
        const auto check = checks.find(action);
        // A shortcut newly listed as available fails here until a check for it is added above.
        ASSERT_NE(check, checks.end()) << "listed as available, but this test does not know what it does";
        const QKeySequence sequence(shortcut, QKeySequence::PortableText);
        // Only the first key combination is pressed below, so a sequence of several, such as
        // "Ctrl+K, Ctrl+C", must stop the test.
        ASSERT_EQ(sequence.count(), 1);
        const QKeyCombination key = sequence[0];
        check->second([&] {
            // Looked up at each press, because the check may have switched tabs or moved the focus
            // since the last one.
            TerminalWidget* shown = terminal();
            ASSERT_NE(shown, nullptr);
            QTest::keyClick(shown, key.key(), key.keyboardModifiers());
        });
    }
    // Without this, a table with no available rows would pass with nothing checked.
    EXPECT_GT(available, 0);
    // The toast manager is reached through a global instance, so it must let go of this window
    // before the controller is destroyed.
    ToastManager::instance().set_parent(nullptr);
}
