/*
 * Lays out one settings page by handing rows to the form member, which is given the config, the
 * page and a callback. The constructor does all the work: the rows appear in the order of the
 * calls, and each names its config key or range and, for choices and toggles, its default. The
 * page's own signal is emitted from that callback.
 */
#include "ui/settings/terminal_settings.h"

namespace marivelt {

TerminalSettings::TerminalSettings(ConfigManager& config, QWidget* parent)
    : QWidget(parent), _form(config, *this, [this] { Q_EMIT terminal_settings_changed(); }) {
    _form.add_title(QStringLiteral("Terminal"));
    _form.start_form();
    _form.add_choice(QStringLiteral("Font Family"), "terminal.font_family",
                     {QStringLiteral("Cascadia Code"), QStringLiteral("Consolas"), QStringLiteral("Courier New"),
                      QStringLiteral("Fira Code"), QStringLiteral("JetBrains Mono")},
                     QStringLiteral("JetBrains Mono"));
    _form.add_spin_box(QStringLiteral("Font Size"), setting_ranges::TERMINAL_FONT_SIZE, 1);
    // The list holds capitalised words but the default is lower case, so this row passes two
    // converters: "block" in the config stands for "Block" in the list.
    _form.add_choice(QStringLiteral("Cursor Style"), "terminal.cursor_style",
                     {QStringLiteral("Block"), QStringLiteral("Underline"), QStringLiteral("Bar")},
                     QStringLiteral("block"), SettingsForm::capitalised, SettingsForm::lower_case);
    _form.add_toggle(QStringLiteral("Cursor Blink"), "terminal.cursor_blink", true);
    _form.add_spin_box(QStringLiteral("Scrollback Lines"), setting_ranges::TERMINAL_SCROLLBACK, 1000);
    _form.add_choice(QStringLiteral("Color Scheme"), "terminal.color_scheme",
                     {QStringLiteral("mvtDefault"), QStringLiteral("mvtDeepTide"), QStringLiteral("mvtNeonJungle"),
                      QStringLiteral("mvtPurpleHaze"), QStringLiteral("mvtDawnLight"), QStringLiteral("mvtSilverMist")},
                     QStringLiteral("mvtDefault"));
    _form.add_stretch();
}

}  // namespace marivelt
