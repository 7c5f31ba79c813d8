/*
 * Checks that style sheets written under one palette are rewritten in the colours of another.
 * Colors holds the current palette for the whole process, and a snapshot keeps its values by key,
 * so translate() can work from any two snapshots whichever palette is current. One test feeds it
 * sheets as plain text, the other lets repolish() do the same to a live widget. Both tests end
 * with amber dark applied.
 */
#include "ui/themes/theme_repolisher.h"

#include "app/constants.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// The palette stays applied after the call, so the last call made decides what Colors returns from
// then on.
ThemeRepolisher::Snapshot palette_of(const char* name, const char* theme) {
    Colors::apply_palette(name, theme);
    return ThemeRepolisher::snapshot();
}

}  // namespace

// Dark violet uses #2d2845 for both BORDER and BG_HOVER, so the value alone cannot name the key:
// border-bottom leads to BORDER, background-color to BG_HOVER. Upper-case #FAFAF9 must match just
// as #fafaf9 does.
TEST(ThemeRepolisher, TranslatesEachColourByItsKeyAndTellsSharedOnesApartByUse) {
    const auto dark_violet = palette_of("violet", "dark");
    const auto light_violet = palette_of("violet", "light");
    const auto light_amber = palette_of("amber", "light");
    const auto dark_amber = palette_of("amber", "dark");
    Colors::apply_palette("amber", "dark");
    const struct {
        const char* name;
        QString sheet;
        // References to the snapshots above, which therefore have to outlive the table.
        const ThemeRepolisher::Snapshot& before;
        const ThemeRepolisher::Snapshot& after;
        QString expected;
    } cases[] = {
        {"one key each", "QLabel { color: #fafaf9; background: #1c1917; }", dark_amber, light_amber,
         QStringLiteral("QLabel { color: %1; background: %2; }")
             .arg(light_amber.at("TEXT_PRIMARY"), light_amber.at("BG_PRIMARY"))},
        {"a colour of no key stays", "QLabel { color: #123456; border: 1px solid #FAFAF9; }", dark_amber, light_amber,
         QStringLiteral("QLabel { color: #123456; border: 1px solid %1; }").arg(light_amber.at("TEXT_PRIMARY"))},
        // Dark violet gives hover backgrounds and borders one colour; light violet does not.
        {"a shared colour as a border", "QFrame { border-bottom: 1px solid #2d2845; }", dark_violet, light_violet,
         QStringLiteral("QFrame { border-bottom: 1px solid %1; }").arg(light_violet.at("BORDER"))},
        {"a shared colour as a background", "QPushButton:hover { background-color: #2d2845; }", dark_violet,
         light_violet, QStringLiteral("QPushButton:hover { background-color: %1; }").arg(light_violet.at("BG_HOVER"))},
        // Light amber gives the darkest and the hover background one colour.
        {"shared backgrounds by state",
         QStringLiteral("QPushButton { background: %1; } QPushButton:hover { background: %1; }")
             .arg(light_amber.at("BG_DARKER")),
         light_amber, dark_amber,
         QStringLiteral("QPushButton { background: %1; } QPushButton:hover { background: %2; }")
             .arg(dark_amber.at("BG_DARKER"), dark_amber.at("BG_HOVER"))},
        {"no colour at all", "QLabel { font-size: 13px; }", dark_amber, light_amber, "QLabel { font-size: 13px; }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThemeRepolisher::translate(c.sheet, c.before, c.after), c.expected) << c.name;
    }
}

TEST(ThemeRepolisher, RepolishRewritesTheSheetsOfLiveWidgets) {
    const auto dark = palette_of("amber", "dark");
    QLabel label("text");
    // The sheet has to be set while dark is current; after the next palette_of() it would already
    // hold the light colour.
    label.setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(Colors::TEXT_PRIMARY));
    const auto light = palette_of("amber", "light");
    // The label is not passed in and was never shown; repolish() has to find it by itself.
    ThemeRepolisher::repolish(dark, light);
    EXPECT_EQ(label.styleSheet(), QStringLiteral("QLabel { color: %1; }").arg(light.at("TEXT_PRIMARY")));
    Colors::apply_palette("amber", "dark");
}
