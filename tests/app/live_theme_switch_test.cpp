// A theme chosen while the program runs looks as a fresh start in that theme does.
#include "app/application_controller.h"
#include "app/config.h"
#include "app/constants.h"
#include "app/controller_test_support.h"
#include "ui/main_window.h"

#include <QSignalSpy>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// Every widget of the window in construction order, with the sheet it styles itself with.
QStringList own_sheets(QWidget& window) {
    // findChildren walks the object tree in a fixed order, so two windows built the same way give
    // lists that can be compared entry by entry.
    QStringList sheets;
    for (QWidget* widget : window.findChildren<QWidget*>())
        sheets << QString::fromLatin1(widget->metaObject()->className()) + " " + widget->objectName() + " " +
                      widget->styleSheet();
    return sheets;
}

// Applies the palette before the window is built, as a fresh start does. The result holds plain
// strings, so it stays valid after the controller and its window end with this function.
QStringList sheets_of_a_start_in(const QString& theme) {
    Colors::apply_palette("amber", theme);
    test::StartedController started;
    started.config.set("appearance.theme", theme.toStdString());
    return own_sheets(started.controller.build_main_window());
}

}  // namespace

TEST(LiveThemeSwitch, EveryWidgetLooksAsAfterARestartInTheNewTheme) {
    for (const auto& [from, to] : {std::pair<QString, QString>{"dark", "light"}, {"light", "dark"}}) {
        SCOPED_TRACE((from + " to " + to).toStdString());
        const QStringList fresh = sheets_of_a_start_in(to);

        Colors::apply_palette("amber", from);
        test::StartedController started;
        started.config.set("appearance.theme", from.toStdString());
        MainWindow& window = started.controller.build_main_window();
        // Without this difference the comparison below would pass even if the switch changed
        // nothing.
        ASSERT_NE(own_sheets(window), fresh) << "the two themes must look different to begin with";
        // Watches from before the setting changes, so a second announcement from either of the
        // next two steps would be counted too.
        QSignalSpy changed(&window, &MainWindow::theme_changed);
        started.config.set("appearance.theme", to.toStdString());
        window.apply_appearance(started.config);

        EXPECT_EQ(changed.count(), 1);
        const QStringList live = own_sheets(window);
        // Has to stop the test on a mismatch: the loop below uses the index of one list for both.
        ASSERT_EQ(live.size(), fresh.size());
        for (qsizetype i = 0; i < live.size(); ++i) EXPECT_EQ(live[i].toStdString(), fresh[i].toStdString());
    }
    // The palette does not belong to the controllers above, so it is left in a known state for
    // whatever runs next in this process.
    Colors::apply_palette("amber", "dark");
}
