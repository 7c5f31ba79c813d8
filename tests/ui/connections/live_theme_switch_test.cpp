// A theme switched while the connections page is open gives its tabs, splits, picker, detached
// windows and status bar the look a fresh start in that theme gives them.

#include "base/constants.h"
#include "support/switched_looks.h"
#include "ui/connections/monitoring/session_status_bar.h"
#include "ui/connections/monitoring/status_chip.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_picker.h"
#include "ui/connections/tabs/detached_window.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/terminal/terminal_widget.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

// One arrangement to check. open is a factory, not a ready widget, so each call builds a new one
// under the theme in force at that moment.
struct Opened {
    const char* name;
    std::function<QWidget*()> open;
};

// Each split panel needs a terminal of its own, since a widget can have only one parent.
TerminalWidget* small_terminal() {
    return new TerminalWidget(80, 24, QStringLiteral("JetBrains Mono"), 13, 100, 3);
}

// The lambdas run only when open is called. The table itself is initialised before the tests
// start, and Qt allows no QWidget before the QApplication exists.
const Opened OPENED[] = {
    {"tab bar with an active and two inactive tabs",
     [] {
         auto* bar = new ConnectionTabBar;
         bar->add_tab(QStringLiteral("t1"), QStringLiteral("web-01"), QStringLiteral("SSH"), QStringLiteral("#22c55e"),
                      true);
         bar->add_tab(QStringLiteral("t2"), QStringLiteral("db-01"), QStringLiteral("SSH"));
         bar->add_tab(QStringLiteral("t3"), QStringLiteral("desk-01"), QStringLiteral("RDP"));
         // Selected after all three are added, so db-01 is the active tab and web-01, the one
         // given a colour, is seen inactive.
         bar->select_tab(QStringLiteral("t2"));
         return bar;
     }},
    {"split picker over a host, horizontal chosen",
     [] {
         auto* picker = new SplitPickerDialog;
         SplitPickerHost host;
         host.id = 1;
         host.label = QStringLiteral("web-01");
         host.address = QStringLiteral("10.0.0.1");
         host.color = QStringLiteral("#22c55e");
         picker->set_hosts({host});
         picker->set_orientation(QStringLiteral("horizontal"));
         return picker;
     }},
    {"two split panels in broadcast",
     [] {
         auto* splits = new SplitContainer(small_terminal(), nullptr, 1, QStringLiteral("web-01"));
         splits->split(Qt::Horizontal, small_terminal(), nullptr, 2, QStringLiteral("db-01"));
         splits->set_broadcast(true);
         return splits;
     }},
    {"detached window",
     [] {
         return new DetachedTabWindow(QStringLiteral("t1"), QStringLiteral("web-01"), QStringLiteral("ssh"),
                                      QStringLiteral("#22c55e"), nullptr);
     }},
};

TEST(LiveThemeSwitch, ConnectionWidgetsLookAsAFreshStartInTheNewTheme) {
    // Named so that it lives to the end of the test; an unnamed temporary would be destroyed on
    // this very line.
    const LookRestore restore;
    for (const Opened& opened : OPENED) {
        for (const auto& [from, to] : {std::pair{"dark", "light"}, std::pair{"light", "dark"}}) {
            SCOPED_TRACE(std::string(opened.name) + ": " + from + " to " + to);
            const SwitchedLooks looks = looks_across_a_switch(opened.open, QStringLiteral("amber"),
                                                              QString::fromLatin1(from), QString::fromLatin1(to));
            // The widgets build their look from the theme at all, or there is nothing to follow.
            EXPECT_NE(looks.before, looks.fresh);
            // A differing count ends the whole test here, because the loop below indexes switched
            // by the positions of fresh and could run past its end.
            ASSERT_EQ(looks.switched.size(), looks.fresh.size());
            for (qsizetype i = 0; i < looks.fresh.size(); ++i)
                EXPECT_EQ(looks.switched[i].toStdString(), looks.fresh[i].toStdString()) << "widget " << i;
        }
    }
}

TEST(LiveThemeSwitch, StatusBarFiguresTakeTheNewThemesColours) {
    const LookRestore restore;
    apply_look(QStringLiteral("azure"), QStringLiteral("dark"));
    SessionStatusBar bar;
    apply_look(QStringLiteral("azure"), QStringLiteral("light"));
    // Colors::ACCENT is read after the second apply_look, so the expected colour is the light one
    // although the bar was built under dark. A chip that kept its first colour fails wherever the
    // two themes differ.
    EXPECT_EQ(bar.host_chip()->icon_color(), Colors::ACCENT);
    EXPECT_EQ(bar.user_chip()->value_color(), Colors::TEXT_SECONDARY);
}

}  // namespace
