// Every page is reached from the keyboard: Ctrl+1 to Ctrl+4 and the palette's page entries, from any
// page, and the keyboard moves into the page shown.
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "ui/command_palette.h"
#include "ui/main_window.h"
#include "ui/settings/keybinding_settings.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;

TEST(PageKeys, CtrlAndADigitShowEachPageAndTheKeyboardFollows) {
    test::StartedController started;
    ApplicationController& controller = started.controller;
    MainWindow& window = controller.build_main_window();
    controller.show_main_window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Indexed by page number, so page 0 is Ctrl+1 and page 3 is Ctrl+4. A fifth page would need a
    // fifth key here, as the loop below runs up to PAGE_COUNT.
    const Qt::Key digits[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4};
    // Every page from every other one, the last one first.
    for (const int from : {TopBar::PAGE_PORT_FORWARD, TopBar::PAGE_SFTP, TopBar::PAGE_CONNECTIONS}) {
        for (int to = 0; to < TopBar::PAGE_COUNT; ++to) {
            // Pressing the key of the page already shown would prove nothing, so each round has to
            // move to another page.
            if (to == from) continue;
            SCOPED_TRACE(::testing::Message() << "from " << from << " to " << to);
            window.go_to_page(from);
            QWidget* target = window.page(to);
            // The key goes to whatever holds the focus on the page being left, as a real press
            // would; the window itself takes it only when nothing has the focus.
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : &window, digits[to], Qt::ControlModifier);
            EXPECT_EQ(window.top_bar()->current_page(), to);
            EXPECT_EQ(window.page_stack()->currentWidget(), target);
            QWidget* now = QApplication::focusWidget();
            // Showing the page is not enough: the focus must have moved into it. The null test
            // comes first, so a lost focus is reported as a failure and not dereferenced.
            EXPECT_TRUE(now && target->isAncestorOf(now)) << (now ? now->metaObject()->className() : "no focus");
        }
    }

    // The palette names the pages too.
    for (const auto& [title, index] :
         {std::pair{"Tunneling", TopBar::PAGE_PORT_FORWARD}, std::pair{"SFTP", TopBar::PAGE_SFTP},
          std::pair{"Vault", TopBar::PAGE_VAULT}, std::pair{"Connections", TopBar::PAGE_CONNECTIONS}}) {
        SCOPED_TRACE(title);
        // Has no fallback for a missing focus, unlike the loop above: it relies on the focus left
        // by the round before.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        CommandPalette& palette = *controller.command_palette();
        ASSERT_TRUE(QTest::qWaitFor([&] { return palette.isVisible(); }, 10000));
        QTest::keyClicks(palette.search_field(), QString::fromUtf8(title));
        // Nothing is selected by hand: typing the title must itself make the matching entry
        // current, because Return is pressed next without moving in the list.
        ASSERT_NE(palette.result_list()->currentItem(), nullptr);
        EXPECT_TRUE(palette.result_list()->currentItem()->text().startsWith(QStringLiteral("[Page]  ") + title))
            << palette.result_list()->currentItem()->text().toStdString();
        QTest::keyClick(palette.search_field(), Qt::Key_Return);
        EXPECT_EQ(window.top_bar()->current_page(), index);
        // The palette had the keyboard; the main window has to be active again before the next
        // round sends its key to the focused widget.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The Key Bindings page lists the keys that act.
    QStringList listed;
    for (const ShownKeybinding& row : shown_keybindings({})) {
        // Rows marked unavailable are left out, so a page key that is listed but marked that way
        // fails the check below.
        if (row.available) listed << row.shortcut;
    }
    for (const char* key : {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4"}) EXPECT_TRUE(listed.contains(key)) << key;
    // The toast manager outlives this test's window, so it is detached before the controller goes
    // out of scope.
    ToastManager::instance().set_parent(nullptr);
}
