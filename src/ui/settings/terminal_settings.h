#pragma once

#include "ui/settings/settings_form.h"

#include <QWidget>

namespace marivelt {

// The "Terminal" page: font, cursor, scroll-back and colour scheme of terminals. Each saved
// change is announced, so open terminals follow it at once (the scroll-back reaches new ones).
class TerminalSettings : public QWidget {
    Q_OBJECT

public:
    explicit TerminalSettings(ConfigManager& config, QWidget* parent = nullptr);

Q_SIGNALS:
    void terminal_settings_changed();

private:
    SettingsForm _form;
};

}  // namespace marivelt
