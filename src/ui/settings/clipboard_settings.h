#pragma once

#include "ui/settings/settings_form.h"

#include <QWidget>

namespace marivelt {

// The "Clipboard" page: clipboard sharing with remote desktop sessions, read when a session
// or a typed paste starts.
class ClipboardSettings : public QWidget {
    Q_OBJECT

public:
    explicit ClipboardSettings(ConfigManager& config, QWidget* parent = nullptr);

private:
    SettingsForm _form;
};

}  // namespace marivelt
