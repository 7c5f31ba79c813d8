#include "base/constants.h"
#include "sync_test_support.h"
#include "ui/themes/theme_manager.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

// How many pixels of the button are drawn close to the colour.
int pixels_near(QWidget& widget, const QColor& colour) {
    const QImage image = widget.grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) <
                24)
                ++count;
        }
    }
    return count;
}

TEST(SyncDisconnectLook, DisconnectLooksDisabledWhileThePageSaysNotConnected) {
    const QString saved_sheet = qApp->styleSheet();
    ThemeManager().apply_theme(*qApp, "dark");
    {
        test::SyncPageFixture fixture;
        fixture.started.config.set("sync.provider", "OneDrive");
        SyncSettings& page = fixture.open_page();
        ASSERT_EQ(page.status_label()->text(), "Not connected to OneDrive");
        QPushButton& disconnect = *page.disconnect_button();
        ASSERT_FALSE(disconnect.isEnabled());
        EXPECT_EQ(pixels_near(disconnect, QColor(Colors::DANGER)), 0);

        // Enabled, the same button is drawn in the danger colour.
        disconnect.setEnabled(true);
        EXPECT_GT(pixels_near(disconnect, QColor(Colors::DANGER)), 10);
    }
    qApp->setStyleSheet(saved_sheet);
}

}  // namespace
}  // namespace marivelt
