#pragma once

#include "base/config.h"

#include <QObject>

#include <optional>

namespace marivelt {

class MainWindow;
class UpdateManager;

// The start-up's answer to a found update: a forced one opens the update dialog at once,
// any other marks the top bar, whose click then offers it. A find of the Updates page's
// own check is left to the page.
class UpdateNotice : public QObject {
    Q_OBJECT

public:
    UpdateNotice(UpdateManager& manager, MainWindow& window, QObject* parent = nullptr);

    std::optional<Json> pending() const { return _pending; }

    void on_update_available(const Json& manifest);
    void show_pending();

private:
    void run_dialog(const Json& manifest, bool forced);

    UpdateManager& _manager;
    MainWindow& _window;
    std::optional<Json> _pending;
};

}  // namespace marivelt
