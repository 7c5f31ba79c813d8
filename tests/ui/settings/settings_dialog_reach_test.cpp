// The settings dialog from the keyboard alone and at the largest interface font: every
// page and every control on it can be reached.
#include "base/config.h"
#include "build_paths.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/settings_test_support.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/toggle_switch.h"
#include "utils/worker_pool.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace marivelt;
using namespace marivelt::test;

namespace {

const QString REACH_DEFAULTS = QStringLiteral(MARIVELT_RUNTIME_DIR "/resources/default_config.json");

// Each test gets its own folder with an empty settings object, so the dialog starts from the
// shipped defaults and nothing carries over in the file.
struct ReachFixture : ::testing::Test {
    QTemporaryDir dir;
    WorkerPool workers;
    std::unique_ptr<ConfigManager> config;
    QString saved_sheet;

    void SetUp() override {
        // The style sheet belongs to the whole application, so it is kept before a test can
        // replace it; without TearDown putting it back, the size 20 sheet would stay on for later
        // tests.
        saved_sheet = qApp->styleSheet();
        write_bytes(dir.filePath("config.json"), "{}");
        config = std::make_unique<ConfigManager>(dir.path(), REACH_DEFAULTS);
    }
    void TearDown() override { qApp->setStyleSheet(saved_sheet); }

    // The wait matters because keyboard focus is given only in an active window. It is an EXPECT
    // since an ASSERT needs a function returning void, so a failed wait is reported and the dialog
    // is returned anyway.
    std::unique_ptr<SettingsDialog> shown_dialog() {
        auto dialog = std::make_unique<SettingsDialog>(*config, workers);
        dialog->show();
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return dialog;
    }
};

// What a keyboard user operates: switches, spin boxes, lists and buttons.
QList<QWidget*> controls_of(QWidget* page) {
    QList<QWidget*> controls;
    for (QWidget* child : page->findChildren<QWidget*>()) {
        // The casts go by base class, so QSpinBox and push buttons count through QAbstractSpinBox
        // and QAbstractButton.
        const bool control = qobject_cast<ToggleSwitch*>(child) || qobject_cast<QAbstractSpinBox*>(child) ||
                             qobject_cast<QComboBox*>(child) || qobject_cast<QAbstractButton*>(child);
        // isVisibleTo asks about visibility relative to the page, so hidden parts of it are left
        // out. Disabled controls are skipped because Tab passes over them.
        if (control && child->isVisibleTo(page) && child->isEnabled()) controls << child;
    }
    return controls;
}

}  // namespace

TEST_F(ReachFixture, TheKeyboardAloneReachesEveryPageAndEveryControlOnIt) {
    auto dialog = shown_dialog();
    QListWidget* sidebar = dialog->sidebar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->hasFocus(); }, 10000)) << "the sidebar takes the focus first";

    for (int row = 0; row < SettingsDialog::ROW_COUNT; ++row) {
        SCOPED_TRACE(row);
        // Row 0 is current when the dialog opens, so the first Down comes with row 1 and each
        // press moves exactly one page on.
        if (row > 0) QTest::keyClick(sidebar, Qt::Key_Down);
        ASSERT_EQ(dialog->pages()->currentIndex(), row) << "Down shows the next page";
        QWidget* page = dialog->page(SettingsDialog::Row(row));
        // Tab through the page until the focus comes back to the sidebar.
        QSet<QWidget*> reached;
        // The limit of 80 ends the walk when focus gets stuck or circles without the sidebar; the
        // check after the loop then fails instead of the test hanging.
        for (int step = 0; step < 80; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            if (focused == sidebar) break;
            // The parents are noted as well, so a control counts as reached when the focus lands
            // on a widget inside it.
            for (QWidget* widget = focused; widget; widget = widget->parentWidget()) reached << widget;
        }
        EXPECT_EQ(QApplication::focusWidget(), sidebar) << "Tab comes back round to the sidebar";
        for (QWidget* control : controls_of(page))
            EXPECT_TRUE(reached.contains(control))
                << control->metaObject()->className() << " " << control->objectName().toStdString();
    }
    QTest::keyClick(sidebar, Qt::Key_Home);
    EXPECT_EQ(dialog->pages()->currentIndex(), SettingsDialog::GENERAL);
}

TEST_F(ReachFixture, SpaceFlipsTheSwitchThatTabReached) {
    auto dialog = shown_dialog();
    auto* confirm = dialog->page(SettingsDialog::GENERAL)->findChild<ToggleSwitch*>("general.confirm_close_app");
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(confirm->is_checked());
    // Stops as soon as the switch has the focus, or after ten presses, in which case the next
    // assertion fails.
    for (int step = 0; step < 10 && QApplication::focusWidget() != confirm; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), confirm);
    QTest::keyClick(confirm, Qt::Key_Space);
    EXPECT_FALSE(confirm->is_checked());
    // The fallback is true, the opposite of what is expected, so a missing key cannot pass for a
    // saved false.
    EXPECT_FALSE(config->get_bool("general.confirm_close_app", true));
}

TEST_F(ReachFixture, AtTheLargestFontEachPageScrollsToEveryControl) {
    const QString sheet = ThemeManager().load_theme("dark");
    ASSERT_FALSE(sheet.isEmpty());
    // 20 is the largest size the font box accepts. The sheet is set before the dialog is built, so
    // the pages are laid out with it from the start.
    qApp->setStyleSheet(ThemeManager::render_style_sheet(sheet, "Inter", 20));
    auto dialog = shown_dialog();
    for (int row = 0; row < SettingsDialog::ROW_COUNT; ++row) {
        SCOPED_TRACE(row);
        dialog->sidebar()->setCurrentRow(row);
        QWidget* page = dialog->page(SettingsDialog::Row(row));
        auto* scroll = qobject_cast<QScrollArea*>(dialog->pages()->currentWidget());
        ASSERT_NE(scroll, nullptr);
        ASSERT_EQ(scroll->widget(), page);
        // Lets the pending layout work finish, or the heights below could be those from before the
        // page was shown.
        QApplication::processEvents();
        EXPECT_GE(page->height(), page->minimumSizeHint().height()) << "the page is not squeezed";
        // A page 900 high in a viewport of 600 must scroll by 300; one that fits gives 0, not a
        // negative range.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), std::max(0, page->height() - scroll->viewport()->height()))
            << "the scroll range covers the whole page";
        for (QWidget* control : controls_of(page)) {
            scroll->ensureWidgetVisible(control, 0, 0);
            QApplication::processEvents();
            // The control's rectangle is taken in viewport coordinates after scrolling, and it
            // must lie wholly inside: a partly cut control fails.
            const QRect shown(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
                << control->metaObject()->className() << " " << control->objectName().toStdString();
        }
    }
}
