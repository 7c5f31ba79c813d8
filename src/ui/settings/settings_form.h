#pragma once

#include "base/config.h"
#include "base/setting_ranges.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QComboBox;
class QFormLayout;
class QLabel;
class QSlider;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace marivelt {

class LabelColumn;
class ToggleSwitch;

// Sets one setting and saves the file. A save that fails (a full disk, a folder in the
// file's place) is logged and shown as a warning toast; the value stays set for the run.
// Answers whether the file was written.
bool store_setting(ConfigManager& config, const std::string& key, const Json& value);

// Builds the form of a settings page whose controls are bound to settings keys. Each
// control shows the stored value before it is connected, so building writes nothing;
// every later change stores its key, saves, then runs `after_change`.
class SettingsForm {
public:
    // Turns a stored text into the item it shows, and an item into the text stored.
    using TextMapping = std::function<QString(const QString&)>;

    SettingsForm(ConfigManager& config, QWidget& page, std::function<void()> after_change = {});

    QVBoxLayout* layout() const { return _layout; }

    QLabel* add_title(const QString& text);
    // A section title followed by a new form that the next rows go into.
    QLabel* add_section(const QString& text, int space_above);
    // A form without a section title.
    void start_form();

    ToggleSwitch* add_toggle(const QString& label, const std::string& key, bool fallback);
    QSpinBox* add_spin_box(const QString& label, const std::string& key, int minimum, int maximum, int step,
                           const QString& suffix, int fallback);
    // A number whose range every use of it holds to as well.
    QSpinBox* add_spin_box(const QString& label, const SettingRange& range, int step, const QString& suffix = {});
    // A stored text that shows as no item leaves the list on its first item.
    QComboBox* add_choice(const QString& label, const std::string& key, const QStringList& items,
                          const QString& fallback, TextMapping shown = {}, TextMapping stored = {});
    QSlider* add_slider(const QString& label, const std::string& key, int minimum, int maximum, int fallback);
    void add_stretch();
    // A row for a control the page binds itself.
    void add_row(const QString& label, QWidget* control);
    // Row labels made from now on take at least this width, so that the forms of
    // several sections line up.
    void set_label_width(int width);

    // "dark" -> "Dark", "LIGHT" -> "Light".
    static QString capitalised(const QString& text);
    static QString lower_case(const QString& text);

private:
    void changed(const std::string& key, const Json& value);

    ConfigManager& _config;
    QWidget& _page;
    std::function<void()> _after_change;
    QVBoxLayout* _layout = nullptr;
    QFormLayout* _form = nullptr;
    // The row labels of all the page's forms, aligned.
    LabelColumn* _labels = nullptr;
};

}  // namespace marivelt
