// Windows held to the screen they are on, on a desktop of two screens of different sizes: a small
// one on the left and a large one on its right. The process's platform is set up before the
// application exists, so these tests have a main of their own.

#include "ui/widgets/screen_fit.h"

#include "base/config.h"
#include "base/constants.h"
#include "ui/settings/settings_dialog.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_manager.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMainWindow>
#include <QMoveEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace marivelt;

namespace {

const QRect SMALL(0, 0, 1280, 720);
const QRect LARGE(1280, 0, 1920, 1080);
constexpr int WAIT_MS = 30000;

QScreen* screen_with(const QRect& geometry) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry() == geometry) return screen;
    }
    return nullptr;
}

// Places a shown window with its top-left corner at `corner` and waits until it is there.
::testing::AssertionResult place(QWidget& window, QPoint corner) {
    window.move(corner);
    if (!QTest::qWaitFor([&] { return window.frameGeometry().topLeft() == corner; }, WAIT_MS))
        return ::testing::AssertionFailure() << "the window never reached " << corner.x() << ',' << corner.y();
    return ::testing::AssertionSuccess();
}

class ScreenFitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(screen_with(SMALL), nullptr) << "the small screen is configured";
        ASSERT_NE(screen_with(LARGE), nullptr) << "the large screen is configured";
        ScreenFit::keep_windows_on_screen(*qApp);
    }
    void TearDown() override { ScreenFit::set_frame_probe({}); }
};

// A window opened on the small screen, larger than it, is held to it; dragged to the large screen it
// may grow there as far as that screen allows, and full screen fills that screen.
TEST_F(ScreenFitTest, AWindowMovedToALargerScreenGrowsThereAndFullScreenFillsIt) {
    QMainWindow window;
    window.resize(1600, 1000);
    window.move(SMALL.topLeft());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return SMALL.contains(window.frameGeometry()); }, WAIT_MS))
        << "held to the small screen: " << window.frameGeometry().width() << 'x' << window.frameGeometry().height();

    ASSERT_TRUE(place(window, LARGE.topLeft() + QPoint(40, 40)));
    window.resize(1700, 1000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.size() == QSize(1700, 1000); }, WAIT_MS))
        << "on the large screen it is " << window.width() << 'x' << window.height();
    EXPECT_TRUE(LARGE.contains(window.frameGeometry()));

    window.showFullScreen();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.geometry() == LARGE; }, WAIT_MS))
        << "full screen on the large screen is " << window.width() << 'x' << window.height();
}

// Full screen fills the whole screen, not the area a framed window may take of it.
TEST_F(ScreenFitTest, FullScreenFillsTheScreenItOpensOn) {
    QMainWindow window;
    window.resize(1600, 1000);
    window.move(SMALL.topLeft());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return SMALL.contains(window.frameGeometry()); }, WAIT_MS));
    window.showFullScreen();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.geometry() == SMALL; }, WAIT_MS))
        << "full screen on the small screen is " << window.width() << 'x' << window.height();
    window.showNormal();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !window.isFullScreen() && SMALL.contains(window.frameGeometry()); }, WAIT_MS))
        << "back from full screen it is " << window.frameGeometry().width() << 'x' << window.frameGeometry().height();
}

// Limits the window's own code set: a minimum the small screen lowers comes back on the large one,
// and a maximum of its own is kept wherever it goes.
TEST_F(ScreenFitTest, TheWindowsOwnLimitsComeBackOnAScreenWithRoomForThem) {
    QMainWindow window;
    window.setMinimumSize(1500, 800);
    window.setMaximumSize(1800, 1000);
    window.move(SMALL.topLeft());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return SMALL.contains(window.frameGeometry()); }, WAIT_MS));
    EXPECT_LT(window.minimumWidth(), SMALL.width());
    EXPECT_LT(window.minimumHeight(), SMALL.height());

    ASSERT_TRUE(place(window, LARGE.topLeft()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.minimumSize() == QSize(1500, 800); }, WAIT_MS))
        << "minimum on the large screen " << window.minimumWidth() << 'x' << window.minimumHeight();
    EXPECT_EQ(window.maximumSize(), QSize(1800, 1000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.width() >= 1500 && window.height() >= 800; }, WAIT_MS));

    // Back on the small screen, and once more on the large one: nothing of the small screen stays.
    ASSERT_TRUE(place(window, SMALL.topLeft()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return SMALL.contains(window.frameGeometry()); }, WAIT_MS));
    ASSERT_TRUE(place(window, LARGE.topLeft()));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.minimumSize() == QSize(1500, 800) && window.maximumSize() == QSize(1800, 1000); },
        WAIT_MS));
}

// The Settings dialog at the largest font on the small screen, where it is taller than the screen: before the window
// manager has told its frame, room is left for one; once the frame is known, the dialog and its frame fit on the
// screen.
TEST_F(ScreenFitTest, TheSettingsDialogLeavesRoomForAFrameUntilItIsKnownAndFitsWithIt) {
    std::optional<QMargins> frame;
    ScreenFit::set_frame_probe([&frame](const QWidget&) { return frame; });

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ConfigManager config(dir.filePath(QStringLiteral("config")));
    WorkerPool workers;
    Colors::apply_palette(QStringLiteral("amber"), QStringLiteral("dark"));
    ThemeManager().apply_theme(*qApp, QStringLiteral("dark"), QStringLiteral("Inter"), 20);

    const QRect area = screen_with(SMALL)->availableGeometry();
    auto dialog = std::make_unique<SettingsDialog>(config, workers, SettingsServices{});
    // Built before it is shown, with no frame known yet.
    EXPECT_LE(dialog->height() + ScreenFit::ASSUMED_FRAME.top() + ScreenFit::ASSUMED_FRAME.bottom(), area.height());
    EXPECT_LE(dialog->width() + ScreenFit::ASSUMED_FRAME.left() + ScreenFit::ASSUMED_FRAME.right(), area.width());

    dialog->move(SMALL.topLeft());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // The window manager frames the window and tells its margins, and the window moves into its frame.
    frame = QMargins(6, 52, 6, 6);
    QMoveEvent framed(dialog->pos(), dialog->pos());
    QApplication::sendEvent(dialog.get(), &framed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->height() + 52 + 6 <= area.height(); }, WAIT_MS))
        << "the dialog is " << dialog->height() << " px high with a 58 px frame on a screen of " << area.height();
    EXPECT_LE(dialog->width() + 12, area.width());

    dialog.reset();
    qApp->setStyleSheet(QString());
    InterfaceFont::set_size(0);
}

}  // namespace

int main(int argc, char** argv) {
    // Two screens side by side; the platform draws a thin frame around each window.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"({"screens": [
        {"name": "Small", "x": 0, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "Large", "x": 1280, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
