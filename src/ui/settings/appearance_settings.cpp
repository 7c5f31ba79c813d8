/*
 * Fills a SettingsForm with rows bound to configuration keys and passes the form's change callback
 * on as the page's signal. The form does the reading and saving; this code supplies labels, keys,
 * choices, ranges and defaults.
 */
#include "ui/settings/appearance_settings.h"

#include "base/constants.h"
#include "base/palettes.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QLabel>
#include <QVBoxLayout>

namespace marivelt {

namespace {

// Taken from the palette map itself, so a palette added there is offered here without a change.
QStringList palette_names() {
    QStringList names;
    for (const auto& [name, palette] : PALETTES) names << name;  // the map keeps them sorted
    return names;
}

}  // namespace

AppearanceSettings::AppearanceSettings(ConfigManager& config, QWidget* parent)
    : QWidget(parent), _form(config, *this, [this] { Q_EMIT appearance_settings_changed(); }) {
    _form.add_title(QStringLiteral("Appearance"));
    _form.start_form();
    _form.add_choice(QStringLiteral("Palette"), "appearance.palette", palette_names(),
                     QString::fromLatin1(DEFAULT_PALETTE));
    // The list shows "Dark" while the configuration holds "dark": the two converters translate
    // between them, which is why the default is written in lower case.
    _form.add_choice(QStringLiteral("Theme"), "appearance.theme",
                     {QStringLiteral("Auto"), QStringLiteral("Dark"), QStringLiteral("Light")}, QStringLiteral("auto"),
                     SettingsForm::capitalised, SettingsForm::lower_case);
    _form.add_choice(QStringLiteral("UI Font"), "appearance.ui_font",
                     {QStringLiteral("Inter"), QStringLiteral("Segoe UI"), QStringLiteral("Helvetica Neue"),
                      QStringLiteral("System Default")},
                     QStringLiteral("Inter"));
    _form.add_spin_box(QStringLiteral("UI Font Size"), setting_ranges::UI_FONT_SIZE, 1);
    // The lower end of 50 keeps the window from being made invisible.
    _form.add_slider(QStringLiteral("Window Opacity"), "appearance.opacity", 50, 100, 100);

    _form.layout()->addSpacing(8);
    auto* hint = new QLabel(QStringLiteral("⚠ Restart recommended for palette/theme changes to fully apply."), this);
    // Wrapped: a one-line note would set the page's width at a large font.
    hint->setWordWrap(true);
    // The warning colour is adapted to the background each time the style is built, as both differ
    // between palettes.
    ThemeFollower::set_style_sheet(hint, [] {
        return QStringLiteral("font-size: 12px; color: %1;").arg(readable_on(Colors::BG_PRIMARY, Colors::WARNING));
    });
    _form.layout()->addWidget(hint);
    _form.add_stretch();
}

}  // namespace marivelt
