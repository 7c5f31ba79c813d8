/*
 * Builds a settings page row by row and saves each change as it happens. The methods that add a
 * setting's control fill it from the configuration first and connect its signal last; from then on
 * a change runs through changed() to store_setting and the optional callback. Rows go into the
 * form opened by the latest section, while one LabelColumn aligns the labels of them all. The
 * connections capture the form object itself, so it must stay alive and at the same address while
 * its controls can emit.
 */
#include "ui/settings/settings_form.h"

#include "base/constants.h"
#include "ui/settings/label_column.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/toggle_switch.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace marivelt {

namespace {

const Logger settings_form_log("marivelt.ui.settings.settings_form");

QString spin_box_style() {
    return QStringLiteral(
               "QSpinBox { background: %1; color: %2; border: 1px solid %3; border-radius: 4px; padding: 4px 8px; "
               "font-size: 13px; }"
               // On the page's own background with a quiet text: it takes no input.
               "QSpinBox:disabled { background: %4; color: %5; }")
        .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER, Colors::BG_PRIMARY, Colors::TEXT_MUTED);
}

// Takes the same five colours in the same order as spin_box_style, so both kinds of control look
// alike; change them together.
QString combo_box_style() {
    return QStringLiteral(
               "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 4px; padding: 4px 8px; "
               "font-size: 13px; }"
               // On the page's own background with a quiet text: it takes no input.
               "QComboBox:disabled { background: %4; color: %5; }")
        .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER, Colors::BG_PRIMARY, Colors::TEXT_MUTED);
}

}  // namespace

// Sets the value first and writes the file second, so a failed save returns false with the new
// value still set. Failures of save() derived from std::exception end here as a log entry and a
// toast; the set() call lies outside the try block.
bool store_setting(ConfigManager& config, const std::string& key, const Json& value) {
    config.set(key, value);
    try {
        config.save();
        return true;
    } catch (const std::exception& failure) {
        settings_form_log.exception(failure, "Could not save settings (%s)", key);
        ToastManager::instance().show_toast(QStringLiteral("Could not save settings: %1").arg(error_text(failure)),
                                            QStringLiteral("warning"));
        return false;
    }
}

// The layout and the LabelColumn both become children of the page, which deletes them; the form
// only keeps pointers.
SettingsForm::SettingsForm(ConfigManager& config, QWidget& page, std::function<void()> after_change)
    : _config(config), _page(page), _after_change(std::move(after_change)), _labels(new LabelColumn(page)) {
    _layout = new QVBoxLayout(&page);
    _layout->setContentsMargins(24, 24, 24, 24);
    _layout->setSpacing(16);
}

QLabel* SettingsForm::add_title(const QString& text) {
    auto* title = new QLabel(text, &_page);
    title->setObjectName(QStringLiteral("pageTitle"));
    ThemeFollower::set_style_sheet(title, [] {
        return QStringLiteral("font-size: 18px; font-weight: 700; color: %1;").arg(Colors::TEXT_PRIMARY);
    });
    _layout->addWidget(title);
    return title;
}

// The heading sits in the outer layout and a new form opens beneath it, so rows added next belong
// to this section. A space of zero or less adds nothing.
QLabel* SettingsForm::add_section(const QString& text, int space_above) {
    if (space_above > 0) _layout->addSpacing(space_above);
    auto* title = new QLabel(text, &_page);
    ThemeFollower::set_style_sheet(title, [] {
        return QStringLiteral("font-size: 14px; font-weight: 600; color: %1;").arg(Colors::TEXT_PRIMARY);
    });
    _layout->addWidget(title);
    start_form();
    return title;
}

// Moves _form to the new form. Earlier ones stay in the page's layout but receive no more rows.
void SettingsForm::start_form() {
    _form = new QFormLayout;
    _form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _form->setVerticalSpacing(12);
    _layout->addLayout(_form);
}

void SettingsForm::add_row(const QString& label, QWidget* control) {
    // Lets a page add rows before, or without, any section.
    if (!_form) start_form();
    auto* text = new QLabel(label, &_page);
    ThemeFollower::set_style_sheet(
        text, [] { return QStringLiteral("font-size: 13px; color: %1;").arg(Colors::TEXT_SECONDARY); });
    // Right-aligned within the column shared by every section's form.
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _labels->add(text);
    _form->addRow(text, control);
}

void SettingsForm::set_label_width(int width) {
    _labels->set_floor(width);
}

void SettingsForm::changed(const std::string& key, const Json& value) {
    // Stored before the callback runs, so a listener that reads the configuration again finds the
    // new value.
    store_setting(_config, key, value);
    // The value is set for this run even when the file could not be written.
    if (_after_change) _after_change();
}

// The key also serves as the object name, by which findChild can reach the control. The handler
// holds its own copy of the key, as the caller's string may be gone by then.
ToggleSwitch* SettingsForm::add_toggle(const QString& label, const std::string& key, bool fallback) {
    auto* toggle = new ToggleSwitch(_config.get_bool(key, fallback), &_page);
    toggle->setObjectName(QString::fromStdString(key));
    add_row(label, toggle);
    QObject::connect(toggle, &ToggleSwitch::toggled, &_page, [this, key](bool on) { changed(key, on); });
    return toggle;
}

QSpinBox* SettingsForm::add_spin_box(const QString& label, const std::string& key, int minimum, int maximum, int step,
                                     const QString& suffix, int fallback) {
    auto* box = new QSpinBox(&_page);
    box->setObjectName(QString::fromStdString(key));
    // The range must come before the value: a new QSpinBox spans 0 to 99, so a stored 500 would be
    // cut to 99 if it were set first.
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    // Reports while the user types, so each valid step is saved: entering 120 in a range of 1 to
    // 200 stores 1, 12 and then 120.
    box->setKeyboardTracking(true);
    ThemeFollower::set_style_sheet(box, spin_box_style);
    // setValue holds the number to the range on screen; the file keeps what it has.
    box->setValue(_config.get_int(key, fallback));
    add_row(label, box);
    // Connected after setValue, so filling the box does not count as a change and saves nothing.
    QObject::connect(box, &QSpinBox::valueChanged, &_page, [this, key](int value) { changed(key, value); });
    return box;
}

QSpinBox* SettingsForm::add_spin_box(const QString& label, const SettingRange& range, int step, const QString& suffix) {
    return add_spin_box(label, range.key, range.minimum, range.maximum, step, suffix, range.fallback);
}

// The two mappings must undo each other: `shown` turns the stored text into an item's text,
// `stored` turns it back. With capitalised and lower_case, "block" is shown as "Block" and saved
// as "block". An empty mapping uses the text as it is.
QComboBox* SettingsForm::add_choice(const QString& label, const std::string& key, const QStringList& items,
                                    const QString& fallback, TextMapping shown, TextMapping stored) {
    auto* box = new QComboBox(&_page);
    box->setObjectName(QString::fromStdString(key));
    box->addItems(items);
    ThemeFollower::set_style_sheet(box, combo_box_style);
    const QString value = _config.get_string(key, fallback);
    const int index = box->findText(shown ? shown(value) : value);
    // findText returns -1 for a value that is not among the items. The first item is then shown,
    // but nothing is saved until the user picks another.
    box->setCurrentIndex(index >= 0 ? index : 0);
    add_row(label, box);
    QObject::connect(box, &QComboBox::currentTextChanged, &_page, [this, key, stored](const QString& text) {
        changed(key, (stored ? stored(text) : text).toStdString());
    });
    return box;
}

QSlider* SettingsForm::add_slider(const QString& label, const std::string& key, int minimum, int maximum,
                                  int fallback) {
    auto* slider = new QSlider(Qt::Horizontal, &_page);
    slider->setObjectName(QString::fromStdString(key));
    slider->setRange(minimum, maximum);
    // Reports during the drag, so each new position is saved, not just the one where the handle is
    // let go.
    slider->setTracking(true);
    slider->setValue(_config.get_int(key, fallback));
    add_row(label, slider);
    QObject::connect(slider, &QSlider::valueChanged, &_page, [this, key](int value) { changed(key, value); });
    return slider;
}

// Call it last: rows in a section started afterwards would land below the stretch.
void SettingsForm::add_stretch() {
    _layout->addStretch(1);
}

// Lowers everything after the first letter, so "SFTP" becomes "Sftp". normalised_action_name
// depends on this for the pieces of a stored name.
QString SettingsForm::capitalised(const QString& text) {
    if (text.isEmpty()) return text;
    return text.left(1).toUpper() + text.mid(1).toLower();
}

// Reverses capitalised only for values stored entirely in small letters.
QString SettingsForm::lower_case(const QString& text) {
    return text.toLower();
}

}  // namespace marivelt
