#pragma once

#include "ui/settings/settings_form.h"

#include <QWidget>

namespace marivelt {

// The "Appearance" page: palette, theme, interface font and window opacity. Each saved
// change is announced, so the main window follows it at once.
class AppearanceSettings : public QWidget {
    Q_OBJECT

public:
    explicit AppearanceSettings(ConfigManager& config, QWidget* parent = nullptr);

Q_SIGNALS:
    void appearance_settings_changed();

private:
    SettingsForm _form;
};

}  // namespace marivelt
