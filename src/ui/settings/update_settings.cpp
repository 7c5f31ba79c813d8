/*
 * Shows the update options, writes each edit to the config at once and restarts the update manager
 * to match. Edits run through a handler that sets the value, saves, then stops and, if checking is
 * on, starts the manager. The manual check runs as a coroutine that holds guarded pointers, since
 * the page or the manager can go away while it waits. Its outcome reaches the status line by two
 * ways: the manager's signals, and the end of the coroutine, which queues the dialog or reports
 * that nothing was found.
 */
#include "ui/settings/update_settings.h"

#include "base/constants.h"
#include "core/updates/update_manager.h"
#include "ui/dialogs/update_dialog.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/toggle_switch.h"
#include "utils/async_task.h"
#include "utils/logger.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace marivelt {

namespace {

const Logger update_settings_log("marivelt.ui.settings.update_settings");

// Used when neither interval key is stored: 24 hours become 24 * 60 = 1440 minutes in the box.
constexpr int DEFAULT_INTERVAL_HOURS = 24;

// The sheet is given as a function, not as finished text, so that the colours are read again when
// the theme changes.
QLabel* form_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ThemeFollower::set_style_sheet(label, [] {
        return QStringLiteral("font-size: 13px; color: %1; background: transparent;").arg(Colors::TEXT_SECONDARY);
    });
    return label;
}

QString muted_style() {
    return QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(quiet_text());
}

// Opens the update dialog for a manual find on the next turn of the event loop, over
// the settings dialog when it is still open, else over the manager's window.
void open_update_dialog(UpdateManager& manager, const Json& manifest, QPointer<QWidget> preferred_parent) {
    // The dialog's exec() runs an event loop of its own. Going through a zero timer lets the
    // calling coroutine finish first, so the page has left its busy state before the dialog
    // blocks. The manager is also the timer's context object, so its destruction cancels the call.
    QPointer<UpdateManager> guarded(&manager);
    QTimer::singleShot(0, &manager, [guarded, manifest, preferred_parent] {
        if (!guarded) return;
        // The preferred parent is null once that window is destroyed. If the manager's parent is
        // not a widget either, the cast gives null and the dialog opens without a parent.
        QWidget* parent = preferred_parent ? preferred_parent.data() : qobject_cast<QWidget*>(guarded->parent());
        const bool forced = manifest.value("_forced", false);
        UpdateDialog dialog(manifest, *guarded, forced, parent);
        dialog.exec();
    });
}

}  // namespace

UpdateSettings::UpdateSettings(ConfigManager& config, UpdateManager* update_manager, QWidget* parent)
    : QWidget(parent), _config(config), _manager(update_manager) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Updates"), this);
    ThemeFollower::set_style_sheet(title, [] {
        return QStringLiteral("font-size: 18px; font-weight: 700; color: %1; background: transparent;")
            .arg(Colors::TEXT_PRIMARY);
    });
    layout->addWidget(title);

    auto* description = new QLabel(
        QStringLiteral(
            "Automatically check for new versions. Updates are downloaded and verified before installation."),
        this);
    description->setWordWrap(true);
    ThemeFollower::set_style_sheet(description, [] {
        return QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(Colors::TEXT_SECONDARY);
    });
    layout->addWidget(description);

    auto* form = new QFormLayout();
    form->setVerticalSpacing(12);
    form->setLabelAlignment(Qt::AlignRight);
    // Stored values are shown before any handler is connected, so building writes nothing.
    _auto_check = new ToggleSwitch(_config.get_bool("updates.auto_check", true), this);
    form->addRow(form_label(QStringLiteral("Automatic checking"), this), _auto_check);
    _interval = new QSpinBox(this);
    // The upper end is one week: 7 * 24 * 60 = 10080 minutes. The spin box pulls values outside
    // the range to the nearer end.
    _interval->setRange(1, 10080);
    _interval->setSingleStep(1);
    _interval->setSuffix(QStringLiteral(" min"));
    ThemeFollower::set_style_sheet(_interval, [] {
        return QStringLiteral(
                   "QSpinBox { background: %1; color: %2; border: 1px solid %3; "
                   "border-radius: 4px; padding: 4px 8px; font-size: 13px; }"
                   "QSpinBox:disabled { background: %4; color: %5; }")
            .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER, Colors::BG_PRIMARY, Colors::TEXT_MUTED);
    });
    // Two keys can hold the interval. The one in minutes wins; the one in hours counts when the
    // first is null.
    const Json stored = _config.get("updates.check_interval_minutes");
    // The hours are held so that the minutes stay an int, whatever the file holds.
    const int hours = std::clamp(_config.get_int("updates.check_interval_hours", DEFAULT_INTERVAL_HOURS),
                                 std::numeric_limits<int>::min() / 60, std::numeric_limits<int>::max() / 60);
    // With no minutes stored, 12 hours give 720, while 200 hours give 12000, which the box cuts to
    // 10080. The cut value is only displayed here; it reaches the config when the user edits the
    // box.
    _interval->setValue(
        stored.is_null() ? hours * 60 : _config.get_int("updates.check_interval_minutes", DEFAULT_INTERVAL_HOURS * 60));
    form->addRow(form_label(QStringLiteral("Check interval"), this), _interval);
    layout->addLayout(form);

    auto* version = new QLabel(QStringLiteral("Current version: v%1").arg(QString::fromUtf8(APP_VERSION)), this);
    ThemeFollower::set_style_sheet(version, [] { return muted_style() + QStringLiteral(" margin-top: 8px;"); });
    layout->addWidget(version);

    auto* row = new QHBoxLayout();
    _check = new QPushButton(QStringLiteral("Check now"), this);
    _check->setCursor(Qt::PointingHandCursor);
    ThemeFollower::set_style_sheet(_check, [] {
        return QStringLiteral(
                   "QPushButton { background: %1; color: %3; font-size: 13px; "
                   "font-weight: 600; border: none; border-radius: 6px; padding: 8px 16px; }"
                   "QPushButton:hover { background: %2; }")
            .arg(Colors::ACCENT, Colors::ACCENT_HOVER, readable_on(Colors::ACCENT, QStringLiteral("#ffffff")));
    });
    row->addWidget(_check);
    row->addStretch(1);
    layout->addLayout(row);

    _status = new QLabel(this);
    _status->setWordWrap(true);
    ThemeFollower::set_style_sheet(_status, muted_style);
    layout->addWidget(_status);
    layout->addStretch(1);

    connect(_auto_check, &ToggleSwitch::toggled, this, &UpdateSettings::on_auto_check_toggled);
    connect(_interval, &QSpinBox::valueChanged, this, &UpdateSettings::on_interval_changed);
    connect(_check, &QPushButton::clicked, this, &UpdateSettings::check_now);
    // Without a manager the page still edits and saves the config, and the check button does
    // nothing.
    if (_manager) {
        connect(_manager, &UpdateManager::update_available, this, &UpdateSettings::on_update_available);
        connect(_manager, &UpdateManager::check_failed, this, &UpdateSettings::on_check_failed);
    }
}

// A failed save is logged and shown on the status line but not passed on. The new value stays set
// in the config object, and the calling handler goes on to restart the manager.
void UpdateSettings::save() {
    try {
        _config.save();
    } catch (const std::exception& failure) {
        update_settings_log.exception(failure, "Could not save the update settings");
        set_status(QStringLiteral("Error: ") + QString::fromUtf8(failure.what()), [] {
            return QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(Colors::DANGER);
        });
    }
}

// The value is set before the manager restarts, so a start that reads the config finds the new
// one. The stop comes first in both directions, and switching off ends there.
void UpdateSettings::on_auto_check_toggled(bool enabled) {
    _config.set("updates.auto_check", enabled);
    save();
    if (!_manager) return;
    _manager->stop();
    if (enabled) _manager->start();
}

// Runs for each change of the value, with typed digits counting too: typing 120 can report 1, 12
// and 120, each saved in turn. From the first edit on, the minutes key exists and the hours key no
// longer decides. A manager with automatic checking off is left alone.
void UpdateSettings::on_interval_changed(int minutes) {
    _config.set("updates.check_interval_minutes", minutes);
    save();
    if (!_manager || !_config.get_bool("updates.auto_check", true)) return;
    _manager->stop();
    _manager->start();
}

// The style function replaces the former one and outlives this call, so it must not capture
// anything that can die before the label.
void UpdateSettings::set_status(const QString& text, std::function<QString()> style) {
    _status->setText(text);
    ThemeFollower::set_style_sheet(_status, std::move(style));
}

void UpdateSettings::reset_check_button() {
    _check->setEnabled(true);
    _check->setText(QStringLiteral("Check now"));
}

// The flag, not the disabled button, is what keeps a second check out: the signal handlers enable
// the button again while the coroutine may still be running.
void UpdateSettings::check_now() {
    if (!_manager || _manual_running) return;
    _check->setEnabled(false);
    _check->setText(QStringLiteral("Checking…"));
    set_status({}, muted_style);
    // Both flags are set before the task starts, because a failure signal can arrive at any point
    // of the check and must not be wiped afterwards.
    _failed_during_check = false;
    _manual_running = true;
    _manager->set_manual_check(true);

    // The check may end after the page is gone: the task holds what it needs itself.
    start_task([](QPointer<UpdateSettings> page, QPointer<UpdateManager> manager,
                  QPointer<QWidget> dialog_parent) -> QCoro::Task<> {
        // The pointers come in as parameters, which are copied into the coroutine's frame.
        // Captures would live in the lambda object, a temporary that is gone after the first
        // suspension.
        std::optional<Json> found;
        try {
            found = co_await manager->check_for_update();
        } catch (...) {
        }
        if (!manager) co_return;
        manager->set_manual_check(false);
        // The page may have been closed during the wait, so each use of it from here on is tested.
        if (page) {
            page->_manual_running = false;
            page->reset_check_button();
        }
        // A find is shown even without the page. The "latest version" text needs more than an
        // empty result: while the manager is still checking, the answer is open, and after a
        // failure the error text has to stay.
        if (found) {
            open_update_dialog(*manager, *found, dialog_parent);
        } else if (page && !manager->is_checking() && !page->_failed_during_check) {
            page->set_status(QStringLiteral("You are running the latest version."), [] {
                return QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(Colors::SUCCESS);
            });
        }
        // Comes last, so listeners see is_busy() as false and the final status text. A dialog is
        // at most queued by now, not yet open.
        if (page) Q_EMIT page->check_finished();
    }(this, _manager, window()));
}

// Connected for the page's whole life, so a find from an automatic check shows here too. A version
// that is missing or not a string appears as "v?".
void UpdateSettings::on_update_available(const Json& manifest) {
    const Json version = manifest.value("version", Json());
    const QString text = version.is_string() ? QString::fromStdString(version.get<std::string>()) : QStringLiteral("?");
    set_status(QStringLiteral("Update available: v%1").arg(text), [] {
        return QStringLiteral("font-size: 12px; color: %1; font-weight: 600; background: transparent;")
            .arg(Colors::ACCENT);
    });
    reset_check_button();
}

// The flag tells a running manual check that the status line already holds an error, which its
// closing text must not replace.
void UpdateSettings::on_check_failed(const QString& error) {
    _failed_during_check = true;
    set_status(QStringLiteral("Error: ") + error, [] {
        return QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(Colors::DANGER);
    });
    reset_check_button();
}

}  // namespace marivelt
