/*
 * Sends scripts to the connections behind the tabs and passes configuration to their terminals. It
 * keeps references to the registry and the tab bar and reads both afresh at each call, so they
 * must outlive it. For a split tab the script goes through the panels' own connections; tabs whose
 * protocol is VNC or RDP are left out of sending and listing.
 */
#include "ui/connections/tabs/tab_terminals.h"

#include "protocols/base.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/tabs/tab_registry.h"
#include "ui/connections/terminal/terminal_widget.h"

namespace marivelt {

namespace {

QByteArray script_bytes(const QString& script) {
    // The added newline ends the last line, so "ls" goes out as "ls\n"; a script that already ends
    // in one gets a second.
    return script.toUtf8() + '\n';
}

bool is_remote_desktop(const AbstractConnection& connection) {
    const QString protocol = connection.protocol();
    return protocol == QStringLiteral("vnc") || protocol == QStringLiteral("rdp");
}

}  // namespace

TabTerminals::TabTerminals(const TabRegistry& tabs, const ConnectionTabBar& tab_bar) : _tabs(tabs), _tab_bar(tab_bar) {}

// True means the script was handed to a connection, not that it ran. A split tab sends to its
// focused panel only, and the tab's own connection must exist even then, as it is checked first.
bool TabTerminals::send_to_active(const QString& script) const {
    const std::optional<QString> active = _tab_bar.active_tab();
    if (!active) return false;
    const TabSession session = _tabs.sessions.value(*active);
    if (!session.widget || !session.connection || is_remote_desktop(*session.connection)) return false;
    if (auto* container = qobject_cast<SplitContainer*>(session.widget.data())) {
        SplitPanel* focused = container->focused_panel();
        if (!focused || !focused->connection()) return false;
        focused->connection()->send(script_bytes(script));
        return true;
    }
    session.connection->send(script_bytes(script));
    return true;
}

// Follows the registry's order, which dragging tabs in the bar does not change. A tab the bar does
// not know is listed under its id.
QList<QPair<QString, QString>> TabTerminals::sessions() const {
    QList<QPair<QString, QString>> sessions;
    for (const QString& tab_id : _tabs.order) {
        const AbstractConnection* connection = _tabs.sessions.value(tab_id).connection;
        if (!connection || is_remote_desktop(*connection)) continue;
        const std::optional<TabInfo> info = _tab_bar.tab_info(tab_id);
        sessions.append({tab_id, info ? info->label : tab_id});
    }
    return sessions;
}

// The result counts connections, not tabs: one plain tab and one split tab with three connected
// panels give 4. Unknown ids and panels without a connection are skipped.
int TabTerminals::send_to(const QString& script, const QStringList& tab_ids) const {
    const QByteArray bytes = script_bytes(script);
    int count = 0;
    for (const QString& tab_id : tab_ids) {
        const TabSession session = _tabs.sessions.value(tab_id);
        AbstractConnection* connection = session.connection;
        if (!connection || is_remote_desktop(*connection)) continue;
        if (auto* container = qobject_cast<SplitContainer*>(session.widget.data())) {
            for (SplitPanel* panel : container->panels()) {
                if (!panel->connection()) continue;
                panel->connection()->send(bytes);
                ++count;
            }
            continue;
        }
        connection->send(bytes);
        ++count;
    }
    return count;
}

void TabTerminals::apply_config(const ConfigManager& config) const {
    for (const TabSession& session : std::as_const(_tabs.sessions)) {
        if (!session.widget) continue;
        if (auto* terminal = qobject_cast<TerminalWidget*>(session.widget.data())) {
            terminal->apply_config(config);
        } else {
            // The search covers all descendants, so terminals are reached however deeply the
            // splits nest them.
            for (TerminalWidget* inner : session.widget->findChildren<TerminalWidget*>()) inner->apply_config(config);
        }
    }
}

}  // namespace marivelt
