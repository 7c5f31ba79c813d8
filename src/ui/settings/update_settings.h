#pragma once

#include "base/config.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QSpinBox;

namespace marivelt {

class ConfigManager;
class ToggleSwitch;
class UpdateManager;

// The "Updates" page of the settings: automatic checking and its interval, the running
// version, and a manual check whose result the page shows itself. A manual check
// outlives the page; its update dialog then opens over the main window.
class UpdateSettings : public QWidget {
    Q_OBJECT

public:
    explicit UpdateSettings(ConfigManager& config, UpdateManager* update_manager = nullptr, QWidget* parent = nullptr);

    // True while this page's manual check has not reported yet.
    bool is_busy() const { return _manual_running; }

    ToggleSwitch* auto_check_switch() const { return _auto_check; }
    QSpinBox* interval_box() const { return _interval; }
    QPushButton* check_button() const { return _check; }
    QLabel* status_label() const { return _status; }

Q_SIGNALS:
    // The manual check reported (update, none, failure or skipped).
    void check_finished();

private:
    void on_auto_check_toggled(bool enabled);
    void on_interval_changed(int minutes);
    void check_now();
    void on_update_available(const marivelt::Json& manifest);
    void on_check_failed(const QString& error);
    // `style` builds the line's sheet, now and after a theme change.
    void set_status(const QString& text, std::function<QString()> style);
    void reset_check_button();
    void save();

    ConfigManager& _config;
    QPointer<UpdateManager> _manager;
    ToggleSwitch* _auto_check = nullptr;
    QSpinBox* _interval = nullptr;
    QPushButton* _check = nullptr;
    QLabel* _status = nullptr;
    bool _manual_running = false;
    bool _failed_during_check = false;
};

}  // namespace marivelt
