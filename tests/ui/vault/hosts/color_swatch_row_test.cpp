// The colour swatches of the host, group and tag editors.
#include "ui/vault/hosts/color_swatch_row.h"

#include "base/constants.h"
#include "ui/themes/theme_manager.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

std::vector<QSize> swatch_sizes(const ColorSwatchRow& row) {
    std::vector<QSize> sizes;
    if (row.none_button()) sizes.push_back(row.none_button()->size());
    for (const QPushButton* button : row.buttons()) sizes.push_back(button->size());
    return sizes;
}

// Every restyle restates the swatch size in the sheet: it must restate the size the row was
// made with, not the one the previous sheet gave the button, or each choice grows the buttons.
TEST(ColorSwatchRowTest, SwatchesKeepTheirSizeThroughChoicesAndThemeChanges) {
    ColorSwatchRow row({{"#ef4444", "Red"}, {"#22c55e", "Green"}}, 24, 12, true);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    const std::vector<QSize> first = swatch_sizes(row);

    for (int round = 0; round < 3; ++round) {
        for (QPushButton* button : row.buttons()) {
            QTest::mouseClick(button, Qt::LeftButton);
            QApplication::processEvents();
        }
        QTest::mouseClick(row.none_button(), Qt::LeftButton);
        QApplication::processEvents();
    }
    EXPECT_EQ(swatch_sizes(row), first);

    for (const char* theme : {"light", "dark"}) {
        Colors::apply_palette(QStringLiteral("amber"), QString::fromLatin1(theme));
        ThemeManager().apply_theme(*qApp, QString::fromLatin1(theme));
        QApplication::processEvents();
    }
    EXPECT_EQ(swatch_sizes(row), first);
    qApp->setStyleSheet(QString());
}

}  // namespace
