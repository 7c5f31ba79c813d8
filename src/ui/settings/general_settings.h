#pragma once

#include "ui/settings/settings_form.h"

#include <QWidget>

namespace marivelt {

// The "General" page: confirmations and what closing the window does.
class GeneralSettings : public QWidget {
    Q_OBJECT

public:
    explicit GeneralSettings(ConfigManager& config, QWidget* parent = nullptr);

private:
    SettingsForm _form;
};

}  // namespace marivelt
