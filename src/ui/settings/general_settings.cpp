/*
 * Binds three on/off settings to their configuration keys through the form, which does the loading
 * and saving. Both confirmations are on by default, while closing to the tray has to be chosen.
 */
#include "ui/settings/general_settings.h"

namespace marivelt {

GeneralSettings::GeneralSettings(ConfigManager& config, QWidget* parent) : QWidget(parent), _form(config, *this) {
    _form.add_title(QStringLiteral("General"));
    _form.add_section(QStringLiteral("Confirmation Dialogs"), 8);
    _form.add_toggle(QStringLiteral("Confirm on exit"), "general.confirm_close_app", true);
    _form.add_toggle(QStringLiteral("Confirm on tab close"), "general.confirm_close_tab", true);
    _form.add_section(QStringLiteral("Window Behavior"), 8);
    _form.add_toggle(QStringLiteral("Minimize to tray on close"), "general.close_to_tray", false);
    _form.add_stretch();
}

}  // namespace marivelt
