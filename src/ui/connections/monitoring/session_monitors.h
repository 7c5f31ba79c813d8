#pragma once

#include "protocols/ssh/server_stats.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace marivelt {

class ConfigManager;
class SSHConnection;
class ServerMonitor;
class SessionStatusBar;

// The server monitors of a page's SSH tabs and the status bars that show them: the page's own bar
// follows the active tab, a detached tab's window has a bar of its own. The "monitoring.enabled"
// setting decides whether monitors run at all.
class SessionMonitors : public QObject {
    Q_OBJECT
public:
    SessionMonitors(SessionStatusBar& page_bar, ConfigManager* config, QObject* parent = nullptr);
    ~SessionMonitors() override;

    bool enabled() const;
    // Stops every monitor, before the connections they watch close.
    void stop_all();

    // A new monitor for the tab over the connection's transport, when enabled; false when none started.
    bool start(const QString& tab_id, SSHConnection* connection);
    void stop(const QString& tab_id);
    bool has(const QString& tab_id) const { return _monitors.contains(tab_id); }

    // The page's bar shows the tab's monitor from now on (none if the tab has none), starting with
    // the monitor's last figures, so the bar does not fall back to dashes until the next sample.
    void show_on_page_bar(const QString& tab_id);
    // The page's bar no longer shows the tab.
    void release_page_bar(const QString& tab_id);

    // A detached tab's bar: linked to the tab's monitor, its toggle relayed as `monitoring_toggled`.
    SessionStatusBar* add_detached_bar(const QString& tab_id);
    bool has_detached_bar(const QString& tab_id) const { return _detached_bars.contains(tab_id); }
    SessionStatusBar* detached_bar(const QString& tab_id) const { return _detached_bars.value(tab_id); }
    void remove_detached_bar(const QString& tab_id);

Q_SIGNALS:
    // A bar's toggle, after the setting is saved and every bar shows it; when off, every monitor has stopped.
    void enabled_changed(bool enabled);

private:
    void on_bar_toggled(bool enabled);
    void link_detached_bar(const QString& tab_id);
    void unlink_detached_bar(const QString& tab_id);
    void drop_page_link();

    SessionStatusBar& _page_bar;
    ConfigManager* _config;
    QHash<QString, ServerMonitor*> _monitors;
    // The last sample of each tab's monitor.
    QHash<QString, ServerStats> _last_stats;
    std::optional<QString> _page_bar_tab;
    QMetaObject::Connection _page_bar_link;
    QHash<QString, QPointer<SessionStatusBar>> _detached_bars;
};

}  // namespace marivelt
