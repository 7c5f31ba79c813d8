/*
 * Runs one ServerMonitor per tab and routes its samples to the status bars. A sample is stored as
 * the tab's last figures and goes straight to the bars linked to that monitor. start() links a
 * detached bar by itself, but the page's bar follows a tab only after show_on_page_bar(). A toggle
 * on one bar is saved, copied to the others and, when off, ends the monitors.
 */
#include "ui/connections/monitoring/session_monitors.h"

#include "base/config.h"
#include "protocols/ssh/connection.h"
#include "protocols/ssh/monitor.h"
#include "ui/connections/monitoring/session_status_bar.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger session_monitors_log("marivelt.ui.connections.connections_page");

}  // namespace

SessionMonitors::SessionMonitors(SessionStatusBar& page_bar, ConfigManager* config, QObject* parent)
    : QObject(parent), _page_bar(page_bar), _config(config) {
    _page_bar.set_monitoring_enabled(enabled());
    connect(&_page_bar, &SessionStatusBar::monitoring_toggled, this, &SessionMonitors::on_bar_toggled);
}

SessionMonitors::~SessionMonitors() {
    stop_all();
}

void SessionMonitors::stop_all() {
    drop_page_link();
    for (ServerMonitor* monitor : std::as_const(_monitors)) {
        // Deleted at once rather than through deleteLater(), so no monitor outlives this call.
        monitor->stop();
        delete monitor;
    }
    _monitors.clear();
    _last_stats.clear();
}

bool SessionMonitors::enabled() const {
    // Without a ConfigManager, or with the key unset, monitoring counts as on.
    return _config ? _config->get_bool("monitoring.enabled", true) : true;
}

void SessionMonitors::on_bar_toggled(bool enabled) {
    // The bar that was clicked already shows its new state, so the loops below skip it. sender()
    // is only meaningful while a signal is being delivered to this slot.
    const QObject* origin = sender();
    if (_config) {
        _config->set("monitoring.enabled", enabled);
        try {
            // A failed save is logged and the toggle still takes effect on the bars and monitors.
            _config->save();
        } catch (const std::exception& failure) {
            session_monitors_log.exception(failure, "Cannot save the settings");
        }
    }
    if (origin != &_page_bar) _page_bar.set_monitoring_enabled(enabled);
    for (const QPointer<SessionStatusBar>& bar : std::as_const(_detached_bars)) {
        if (bar && bar != origin) bar->set_monitoring_enabled(enabled);
    }
    // The links go before the hash is cleared, because unlinking looks the monitors up in it. The
    // detached bars stay registered, so a later start() can link them again. Switching on starts
    // nothing here: that is left to the receivers of enabled_changed.
    if (!enabled) {
        drop_page_link();
        for (auto it = _detached_bars.cbegin(); it != _detached_bars.cend(); ++it) unlink_detached_bar(it.key());
        for (ServerMonitor* monitor : std::as_const(_monitors)) {
            monitor->stop();
            monitor->deleteLater();
        }
        _monitors.clear();
        _last_stats.clear();
    }
    Q_EMIT enabled_changed(enabled);
}

bool SessionMonitors::start(const QString& tab_id, SSHConnection* connection) {
    if (!enabled() || !connection) return false;
    std::shared_ptr<SSHTransport> transport = connection->transport();
    if (!transport) return false;
    // A tab has at most one monitor. Replacing one also drops its last figures and its page bar
    // link, so show_on_page_bar() is needed again afterwards.
    stop(tab_id);
    auto* monitor = new ServerMonitor(std::move(transport), connection->hostname());
    _monitors.insert(tab_id, monitor);
    connect(monitor, &ServerMonitor::stats_updated, this,
            [this, tab_id](const ServerStats& stats) { _last_stats.insert(tab_id, stats); });
    monitor->start();
    link_detached_bar(tab_id);
    return true;
}

void SessionMonitors::stop(const QString& tab_id) {
    _last_stats.remove(tab_id);
    // A tab without a monitor yields null here, which makes a repeated stop harmless.
    ServerMonitor* monitor = _monitors.take(tab_id);
    if (!monitor) return;
    release_page_bar(tab_id);
    monitor->stop();
    monitor->deleteLater();
}

void SessionMonitors::show_on_page_bar(const QString& tab_id) {
    drop_page_link();
    if (ServerMonitor* monitor = _monitors.value(tab_id)) {
        _page_bar_link = connect(monitor, &ServerMonitor::stats_updated, &_page_bar, &SessionStatusBar::update_stats);
        _page_bar_tab = tab_id;
        if (const auto last = _last_stats.constFind(tab_id); last != _last_stats.cend()) _page_bar.update_stats(*last);
    }
}

void SessionMonitors::release_page_bar(const QString& tab_id) {
    if (_page_bar_tab == tab_id) drop_page_link();
}

void SessionMonitors::drop_page_link() {
    // _page_bar_tab is set exactly while _page_bar_link joins a monitor to the page's bar, so an
    // empty value means there is nothing to disconnect.
    if (!_page_bar_tab) return;
    QObject::disconnect(_page_bar_link);
    _page_bar_tab.reset();
}

SessionStatusBar* SessionMonitors::add_detached_bar(const QString& tab_id) {
    // A detached tab reports in its own window, so the page's bar lets go of it first.
    release_page_bar(tab_id);
    // Created without a parent: the caller has to place it in a window or delete it. The QPointer
    // in the hash turns null once the bar is destroyed.
    auto* bar = new SessionStatusBar;
    bar->set_monitoring_enabled(enabled());
    connect(bar, &SessionStatusBar::monitoring_toggled, this, &SessionMonitors::on_bar_toggled);
    _detached_bars.insert(tab_id, bar);
    if (enabled()) link_detached_bar(tab_id);
    return bar;
}

void SessionMonitors::remove_detached_bar(const QString& tab_id) {
    // Must come before take(), since unlinking finds the bar through the hash. The bar itself is
    // not deleted here.
    unlink_detached_bar(tab_id);
    if (QPointer<SessionStatusBar> bar = _detached_bars.take(tab_id)) bar->disconnect(this);
}

void SessionMonitors::link_detached_bar(const QString& tab_id) {
    SessionStatusBar* bar = _detached_bars.value(tab_id);
    ServerMonitor* monitor = _monitors.value(tab_id);
    if (!bar || !monitor) return;
    // A repeated call for the same pair adds no second connection, so a sample is not delivered
    // twice.
    connect(monitor, &ServerMonitor::stats_updated, bar, &SessionStatusBar::update_stats, Qt::UniqueConnection);
}

void SessionMonitors::unlink_detached_bar(const QString& tab_id) {
    SessionStatusBar* bar = _detached_bars.value(tab_id);
    ServerMonitor* monitor = _monitors.value(tab_id);
    if (!bar || !monitor) return;
    disconnect(monitor, &ServerMonitor::stats_updated, bar, &SessionStatusBar::update_stats);
}

}  // namespace marivelt
