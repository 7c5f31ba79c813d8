// Vault widgets whose look depends on their state (selected, checked, coloured by the accent)
// look, after a live theme switch, as the same widget in the same state built in the new theme.
#include "base/constants.h"
#include "ui/themes/theme_manager.h"
#include "ui/vault/hosts/color_swatch_row.h"
#include "ui/vault/hosts/filter_chip.h"
#include "ui/vault/sidebar_item.h"
#include "ui/vault/snippets/snippet_color_button.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

using namespace marivelt;

namespace {

// Colours first, then the application's sheet, which re-runs the widgets' own builders.
void switch_vault_theme(const char* theme) {
    // The accent stays amber in both themes, so two looks taken through this helper can differ
    // only by the theme.
    Colors::apply_palette(QStringLiteral("amber"), QString::fromLatin1(theme));
    ThemeManager().apply_theme(*qApp, QString::fromLatin1(theme));
}

// What a state-styled widget draws from the theme: its own sheets and its buttons' icons.
struct StateLook {
    // One entry for each widget visited, empty sheets included, so two looks compare position by
    // position.
    QStringList sheets;
    // QPushButtons without an icon add nothing here, so this list can be shorter than the sheets.
    QList<QImage> icons;

    bool operator==(const StateLook&) const = default;
};

// Visits the widget itself first and then all its descendants, nested ones included. Icons are
// rendered to images at the button's own icon size, because QIcon has no comparison by content
// while QImage compares pixels.
StateLook look_of(QWidget& widget) {
    StateLook look;
    QList<QWidget*> all{&widget};
    all += widget.findChildren<QWidget*>();
    for (QWidget* part : all) {
        look.sheets << part->styleSheet();
        if (auto* button = qobject_cast<QPushButton*>(part); button && !button->icon().isNull())
            look.icons << button->icon().pixmap(button->iconSize()).toImage();
    }
    return look;
}

struct StateCase {
    const char* name;
    // A factory and not a widget, because the test needs the same state built afresh under each
    // theme.
    std::function<std::unique_ptr<QWidget>()> build;  // the widget, already in its state
};

const StateCase STATE_CASES[] = {
    {"ActiveSidebarItem",
     [] {
         auto item = std::make_unique<SidebarItem>("hosts", "Hosts", "hosts.svg");
         // The state is set before the switch, so the widget has to carry it through the restyling
         // by itself.
         item->set_active(true);
         return item;
     }},
    {"InactiveSidebarItem", [] { return std::make_unique<SidebarItem>("hosts", "Hosts", "hosts.svg"); }},
    {"FilterChipOnWithTheAccent",
     [] {
         auto chip = std::make_unique<FilterChip>("SSH", "ssh");
         chip->set_checked(true);
         return chip;
     }},
    {"FilterChipOff", [] { return std::make_unique<FilterChip>("SSH", "ssh"); }},
    {"CheckedSnippetColour",
     [] {
         auto button = std::make_unique<SnippetColorButton>("#3b82f6");
         button->setChecked(true);
         return button;
     }},
    {"SwatchRowWithAChoice",
     [] {
         auto row = std::make_unique<ColorSwatchRow>(
             std::vector<ColorSwatchRow::Swatch>{{"#ef4444", "Red"}, {"#22c55e", "Green"}}, 24, 12, true);
         row->set_selected(QStringLiteral("#22c55e"));
         return row;
     }},
    {"SwatchRowWithNone",
     [] {
         return std::make_unique<ColorSwatchRow>(std::vector<ColorSwatchRow::Swatch>{{"#ef4444", "Red"}}, 24, 12, true);
     }},
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const StateCase& state, std::ostream* out) {
    *out << state.name;
}

class VaultThemeSwitch : public ::testing::TestWithParam<StateCase> {
protected:
    void TearDown() override {
        // The palette and the application's sheet are shared by the whole process, so a theme left
        // behind would leak into the tests that run next.
        Colors::apply_palette(QStringLiteral("amber"));
        qApp->setStyleSheet(QString());
    }
};

TEST_P(VaultThemeSwitch, LooksAsWhenBuiltInTheNewTheme) {
    // Both directions run, so a widget that keeps its old colours in only one of them is still
    // caught.
    for (const auto& [from, to] : {std::pair{"dark", "light"}, std::pair{"light", "dark"}}) {
        SCOPED_TRACE(std::string(from) + " to " + to);
        switch_vault_theme(from);
        std::unique_ptr<QWidget> switched = GetParam().build();
        // The look holds copies of the strings and images, so it stays as it was while the widget
        // itself is restyled.
        const StateLook before = look_of(*switched);

        switch_vault_theme(to);
        const StateLook after = look_of(*switched);
        // The temporary widget lives until the end of this statement, long enough for its look to
        // be copied.
        const StateLook fresh = look_of(*GetParam().build());
        // If the two themes gave the same look, a widget that ignored the switch would pass the
        // checks below, so such a case fails here.
        EXPECT_NE(before, fresh) << "the state looks alike in both themes: the case shows nothing";
        // Joined into one std::string so that a mismatch prints the sheets as readable text.
        EXPECT_EQ(after.sheets.join('\n').toStdString(), fresh.sheets.join('\n').toStdString());
        EXPECT_TRUE(after.icons == fresh.icons) << "an icon keeps the colours of the theme before";
    }
}

// GoogleTest accepts only unique names of letters, digits and underscores here, which limits what
// a case may be called.
INSTANTIATE_TEST_SUITE_P(States, VaultThemeSwitch, ::testing::ValuesIn(STATE_CASES),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

}  // namespace
