#include "app/window_placement.h"

#include "app/controller_test_support.h"
#include "ui/main_window.h"
#include "ui/widgets/toast.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace marivelt;

TEST(CentredWindowGeometry, ShrinksToTheAreaLessTheMarginAndCentres) {
    struct Case {
        QSize window;
        QRect available;
        QRect expected;
    };
    const Case cases[] = {
        // Larger than the screen less 40 px a side: shrunk to that, at the margin.
        {{1400, 900}, {0, 0, 1024, 768}, {40, 40, 944, 688}},
        // Fits: its own size, centred, odd halves rounded down.
        {{1280, 800}, {0, 0, 1921, 1081}, {320, 140, 1280, 800}},
        // A second screen's area with a panel: offsets carried over.
        {{1400, 900}, {1920, 32, 1280, 992}, {1920 + 40, 32 + 46, 1200, 900}},
        // Only one dimension too large.
        {{800, 900}, {0, 0, 1024, 768}, {112, 40, 800, 688}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(centred_window_geometry(c.window, c.available), c.expected)
            << c.window.width() << "x" << c.window.height() << " on " << c.available.width() << "x"
            << c.available.height();
    }
}

// A laptop of 1920 × 1080 at 150 % (1280 × 720 logical, a 32-px panel) or a 1600 × 1000 screen at 1.5: the
// window as built with its real pages is placed whole, its minimum included, and nothing of it is squeezed
// below what its content needs.
TEST(WindowPlacement, TheBuiltWindowFitsASmallLogicalScreen) {
    test::StartedController started;
    MainWindow& window = started.controller.build_main_window();
    window.ensurePolished();
    for (const QRect& available : {QRect(0, 32, 1280, 720 - 32), QRect(0, 0, 1066, 666)}) {
        SCOPED_TRACE(::testing::Message() << available.width() << "x" << available.height());
        const QRect placed = centred_window_geometry(window.size(), available);
        EXPECT_LE(window.minimumSize().width(), placed.width());
        EXPECT_LE(window.minimumSize().height(), placed.height());
        const QSize needed = window.minimumSizeHint();
        EXPECT_LE(needed.width(), placed.width());
        EXPECT_LE(needed.height(), placed.height());
    }
    ToastManager::instance().set_parent(nullptr);
}

// A screen smaller than the window's minimum (1280 × 720 at 150 % is 853 × 480): the minimum gives
// way, and the first placement puts the whole window on the screen.
TEST(WindowPlacement, AMinimumLargerThanTheScreenGivesWaySoTheWindowIsWhole) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setMinimumSize(available.size() + QSize(160, 120));
    window.resize(window.minimumSize());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    place_on_screen(window);
    // The platform window takes its new geometry through the event loop.
    const QRect expected = centred_window_geometry(QSize(1 << 20, 1 << 20), available);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.size() == expected.size(); }, 30000))
        << window.width() << "x" << window.height() << " on " << available.width() << "x" << available.height();
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << window.x() << "," << window.y() << " " << window.width() << "x" << window.height();
    EXPECT_LE(window.minimumWidth(), expected.width());
    EXPECT_LE(window.minimumHeight(), expected.height());
}
