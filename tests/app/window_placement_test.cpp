#include "app/window_placement.h"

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
