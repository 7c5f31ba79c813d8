/*
 * Checks which colours Colors holds after apply_palette, what it falls back to for a name or theme
 * it does not know, and that the palette tables behind it are complete. The applied palette is
 * shared by the whole process, so the fixture puts amber dark back after each of its tests. The
 * table test only reads and needs no fixture.
 */
#include "base/constants.h"
#include "base/palettes.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

struct ColorsFixture : ::testing::Test {
    void TearDown() override { Colors::apply_palette("amber", "dark"); }
};

}  // namespace

TEST_F(ColorsFixture, StartsWithTheAmberDarkPalette) {
    // Nothing has applied a palette in this process before the first test runs.
    for (const QString& key : PALETTE_KEYS)
        EXPECT_EQ(Colors::value(key), PALETTES.at("amber").at(key)) << key.toStdString();
    EXPECT_EQ(Colors::CONNECTED, "#22c55e");
    EXPECT_EQ(Colors::DISCONNECTED, "#78716c");
    EXPECT_EQ(Colors::CONNECTING, "#eab308");
    EXPECT_EQ(Colors::ERROR, "#ef4444");
}

TEST_F(ColorsFixture, ApplyPaletteTable) {
    struct Case {
        const char* name;
        const char* theme;
        const char* key;
        const char* expected;
    };
    // An unknown or empty name gives amber and an unknown theme the dark set: "violet" with
    // "sepia" expects violet's dark #13111e.
    const Case cases[] = {
        {"azure", "light", "ACCENT", "#2563eb"},
        {"azure", "light", "CONNECTED", "#16a34a"},
        {"emerald", "dark", "ERROR", "#ef4444"},
        {"emerald", "dark", "DISCONNECTED", "#6b7280"},
        {"violet", "dark", "CONNECTING", "#f59e0b"},
        {"nonexistent", "dark", "ACCENT", "#f97316"},
        {"", "dark", "BG_PRIMARY", "#1c1917"},
        {"amber", "Light", "BG_PRIMARY", "#1c1917"},  // exact comparison: dark set
        {"amber", "light", "BG_PRIMARY", "#ffffff"},
        {"nonexistent", "light", "ACCENT", "#ea580c"},
        {"violet", "sepia", "BG_PRIMARY", "#13111e"},
    };
    for (const auto& c : cases) {
        // Without this a call that did nothing could pass: the rows for "" and for "Light" both
        // expect #1c1917.
        Colors::apply_palette("violet", "light");  // something different first
        Colors::apply_palette(c.name, c.theme);
        EXPECT_EQ(Colors::value(c.key), c.expected) << c.name << "/" << c.theme << " " << c.key;
    }
}

TEST_F(ColorsFixture, DefaultThemeArgumentIsDark) {
    Colors::apply_palette("azure");
    EXPECT_EQ(Colors::BG_PRIMARY, "#0f172a");
}

TEST(Palettes, EverySetHasFourCompletePalettesOfHexColours) {
    const QRegularExpression hex("^#[0-9a-f]{6}$");
    ASSERT_EQ(PALETTE_KEYS.size(), 17);
    for (const auto* set : {&PALETTES, &PALETTES_LIGHT}) {
        // Four entries and four names found by at() leave no room for a fifth palette.
        ASSERT_EQ(set->size(), 4u);
        for (const char* name : {"violet", "emerald", "amber", "azure"}) {
            const Palette& palette = set->at(name);
            EXPECT_EQ(palette.size(), 17u) << name;
            for (const QString& key : PALETTE_KEYS) {
                // Ends the test before at() would throw on a missing key.
                ASSERT_TRUE(palette.count(key)) << name << " " << key.toStdString();
                EXPECT_TRUE(hex.match(palette.at(key)).hasMatch()) << name << " " << key.toStdString();
            }
        }
    }
}
