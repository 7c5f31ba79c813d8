// The interface font size stepped by key presses faster than the program restyles itself: every
// press moves the box, and the application takes the last size once the presses pause.

#include "base/config.h"
#include "build_paths.h"
#include "ui/main_window.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/settings_test_support.h"
#include "ui/themes/interface_font.h"
#include "utils/worker_pool.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace marivelt;
using namespace marivelt::test;

namespace {

const QString FONT_SIZE_DEFAULTS = QStringLiteral(MARIVELT_RUNTIME_DIR "/resources/default_config.json");

struct FontSizePresses : ::testing::Test {
    QTemporaryDir dir;
    WorkerPool workers;
    std::unique_ptr<ConfigManager> config;
    LiveTheme theme;

    void SetUp() override {
        write_bytes(dir.filePath("config.json"), R"({"appearance": {"ui_font_size": 10, "theme": "dark"}})");
        config = std::make_unique<ConfigManager>(dir.path(), FONT_SIZE_DEFAULTS);
    }
    void TearDown() override { InterfaceFont::set_size(0); }
};

// Thirty presses queued at once, as a fast typist's reach the program while it is busy: each
// counts, up to the box's maximum, and the sheet follows the last value.
TEST_F(FontSizePresses, EveryQueuedPressStepsTheBoxAndTheLastSizeIsApplied) {
    MainWindow window;
    window.resize(900, 600);
    window.show();
    window.apply_appearance(*config);
    SettingsDialog dialog(*config, workers);
    QObject::connect(&dialog, &SettingsDialog::appearance_settings_changed, &window,
                     [&] { window.schedule_appearance(*config); });
    dialog.sidebar()->setCurrentRow(SettingsDialog::APPEARANCE);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* box = dialog.page(SettingsDialog::APPEARANCE)->findChild<QSpinBox*>("appearance.ui_font_size");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->value(), 10);
    box->setFocus();

    constexpr int PRESSES = 30;
    for (int i = 0; i < PRESSES; ++i) {
        QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier));
        QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier));
    }
    const int expected = std::min(10 + PRESSES, box->maximum());
    // The presses are handled one after another without a restyle between them: the box never
    // waits for the whole program to be restyled before it takes the next press.
    QCoreApplication::sendPostedEvents(box);
    EXPECT_EQ(box->value(), expected);
    EXPECT_EQ(config->get_int("appearance.ui_font_size", 0), expected);
    EXPECT_EQ(InterfaceFont::size(), 10) << "restyled while the presses were being handled";
    QTRY_COMPARE_WITH_TIMEOUT(InterfaceFont::size(), expected, 10000);
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("font-size: %1px;").arg(expected)));
    EXPECT_EQ(box->value(), expected);
}

// Steps one at a time, each handled before the next: each one counts too, and the program takes
// the last size after them.
TEST_F(FontSizePresses, PressesInTurnEachCountAndTheSizeFollowsTheLast) {
    MainWindow window;
    window.apply_appearance(*config);
    SettingsDialog dialog(*config, workers);
    QObject::connect(&dialog, &SettingsDialog::appearance_settings_changed, &window,
                     [&] { window.schedule_appearance(*config); });
    auto* box = dialog.page(SettingsDialog::APPEARANCE)->findChild<QSpinBox*>("appearance.ui_font_size");
    ASSERT_NE(box, nullptr);
    for (int i = 0; i < 5; ++i) QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(box->value(), 15);
    EXPECT_EQ(config->get_int("appearance.ui_font_size", 0), 15);
    QTRY_COMPARE_WITH_TIMEOUT(InterfaceFont::size(), 15, 10000);
}

}  // namespace
