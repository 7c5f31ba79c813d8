/*
 * Opens the settings dialog from the top bar and then from the palette, and checks that changes
 * reach the window and an open terminal while the dialog is still up, and that stored values are
 * used later. The dialog runs modally and holds its caller, so a polling timer is started first
 * and works from inside that modal loop. What it sees comes back through captured variables and a
 * QPointer.
 */
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "base/config.h"
#include "core/models/host.h"
#include "core/records/vault.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/main_window.h"
#include "ui/settings/settings_dialog.h"
#include "ui/top_bar.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace marivelt;

namespace {

// Runs `use` on the settings dialog once it runs modally, then closes it.
void when_settings_open(std::function<void(SettingsDialog*)> use, QPointer<SettingsDialog>* seen) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, use = std::move(use), seen] {
        auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before the dialog is used, so events processed during that work cannot start it
        // a second time.
        timer->stop();
        timer->deleteLater();
        *seen = dialog;
        use(dialog);
        // Ends the modal loop, which lets the click or palette action that opened the dialog
        // return.
        dialog->reject();
    });
    timer->start();
}

}  // namespace

TEST(SettingsWiring, TheTopBarAndThePaletteOpenSettingsWhoseChangesReachWindowAndTerminals) {
    test::StartedController started;
    ApplicationController& controller = started.controller;
    Host host;
    host.label = "serial line";
    host.address = QString("10.0.0.1");
    host.protocol = "telnet";  // no connection: a placeholder tab with a terminal
    const std::int64_t host_id = controller.vault().hosts().create_host(host);
    MainWindow& window = controller.build_main_window();
    controller.show_main_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    controller.connections_page()->open_connection(host_id);
    auto* open_terminal = qobject_cast<TerminalWidget*>(
        controller.connections_page()->session_widget(controller.connections_page()->session_ids().first()));
    ASSERT_NE(open_terminal, nullptr);

    QPointer<SettingsDialog> first;
    double opacity_while_open = 0;
    int font_while_open = 0;
    // Set up before the click, which returns only after the dialog has closed.
    when_settings_open(
        [&](SettingsDialog* dialog) {
            dialog->page(SettingsDialog::APPEARANCE)->findChild<QSlider*>("appearance.opacity")->setValue(70);
            // Read before the dialog closes: a slider value of 70 must already show as an opacity
            // of about 0.7.
            opacity_while_open = window.windowOpacity();
            auto* terminal = dialog->page(SettingsDialog::TERMINAL);
            terminal->findChild<QSpinBox*>("terminal.font_size")->setValue(17);
            terminal->findChild<QSpinBox*>("terminal.scrollback")->setValue(2000);
            font_while_open = open_terminal->font_point_size();
        },
        &first);
    window.top_bar()->settings_button()->click();
    // The pointer turns null when the dialog is deleted. It must still be set here, as the release
    // comes later, while the wait below processes events.
    ASSERT_FALSE(first.isNull()) << "the dialog did not open";
    EXPECT_NEAR(opacity_while_open, 0.7, 0.01);
    EXPECT_EQ(font_while_open, 17);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 10000)) << "released after it closed";

    // New terminals take the stored history size; the open one keeps its own.
    EXPECT_EQ(open_terminal->history_limit(), 10000);
    // Opening the same host again adds a second tab, and the last session id is the new one.
    controller.connections_page()->open_connection(host_id);
    auto* new_terminal = qobject_cast<TerminalWidget*>(
        controller.connections_page()->session_widget(controller.connections_page()->session_ids().last()));
    ASSERT_NE(new_terminal, nullptr);
    EXPECT_EQ(new_terminal->history_limit(), 2000);

    QPointer<SettingsDialog> second;
    int shown_opacity = 0;
    when_settings_open(
        [&](SettingsDialog* dialog) {
            shown_opacity =
                dialog->page(SettingsDialog::APPEARANCE)->findChild<QSlider*>("appearance.opacity")->value();
        },
        &second);
    for (const PaletteItem& item : controller.build_palette_items()) {
        if (item.title == "Settings") item.action();
    }
    ASSERT_FALSE(second.isNull());
    // The first dialog was closed by reject(), yet its 70 is shown again: changes are kept as they
    // are made, not on acceptance.
    EXPECT_EQ(shown_opacity, 70);
}
