/*
 * Turns the update manager's signal into either a modal dialog at once or a mark on the top bar. A
 * forced manifest goes straight to run_dialog; any other is stored in _pending, which show_pending
 * reads when the top bar asks for the update.
 */
#include "app/update_notice.h"

#include "core/updates/update_manager.h"
#include "ui/dialogs/update_dialog.h"
#include "ui/main_window.h"
#include "ui/top_bar.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger update_notice_log("marivelt.app.update_notice");

}  // namespace

UpdateNotice::UpdateNotice(UpdateManager& manager, MainWindow& window, QObject* parent)
    : QObject(parent), _manager(manager), _window(window) {
    connect(&_manager, &UpdateManager::update_available, this, &UpdateNotice::on_update_available);
    connect(_window.top_bar(), &TopBar::update_requested, this, &UpdateNotice::show_pending);
}

void UpdateNotice::on_update_available(const Json& manifest) {
    // The flag is cleared as it is used, so it silences this one find and does not carry over to
    // the next.
    if (_manager.manual_check()) {
        _manager.set_manual_check(false);
        return;
    }
    if (manifest.value("_forced", false)) {
        run_dialog(manifest, true);
        return;
    }
    _pending = manifest;
    // A version that is missing or not a string shows as "?", since get<std::string>() would throw
    // on it.
    const Json version = manifest.value("version", Json());
    _window.top_bar()->set_update_available(version.is_string() ? QString::fromStdString(version.get<std::string>())
                                                                : QStringLiteral("?"));
}

void UpdateNotice::show_pending() {
    if (_pending) run_dialog(*_pending, false);
}

void UpdateNotice::run_dialog(const Json& manifest, bool forced) {
    try {
        UpdateDialog dialog(manifest, _manager, forced, &_window);
        dialog.exec();
    } catch (const std::exception& failure) {
        update_notice_log.exception(failure, "Could not show the update dialog");
    }
}

}  // namespace marivelt
