/*
 * Records the widget and connection behind each tab id and answers lookups in both directions:
 * from a tab to its split container or panel, and from a terminal back to its connection. Both are
 * held through QPointer, so one that has been destroyed reads as null and counts as absent.
 * Whether a tab is split is decided by casting its widget to SplitContainer.
 */
#include "ui/connections/tabs/tab_registry.h"

#include "protocols/base.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_panel.h"

namespace marivelt {

void TabRegistry::add(const QString& tab_id, QWidget* widget, AbstractConnection* connection,
                      std::optional<std::int64_t> host_id) {
    sessions.insert(tab_id, TabSession{widget, connection});
    order.append(tab_id);
    if (host_id) host_ids.insert(tab_id, *host_id);
}

std::optional<std::int64_t> TabRegistry::host_id(const QString& tab_id) const {
    auto found = host_ids.constFind(tab_id);
    if (found == host_ids.constEnd()) return std::nullopt;
    return found.value();
}

bool TabRegistry::is_current(const QString& tab_id, const AbstractConnection* connection) const {
    auto found = sessions.constFind(tab_id);
    // The null check matters: once the tab's connection is destroyed, its stored pointer is null
    // too and would equal a null argument.
    return connection && found != sessions.constEnd() && found->connection.data() == connection;
}

bool TabRegistry::is_ssh(const QString& tab_id) const {
    // An unknown id yields a default TabSession with null pointers, so the answer is false.
    const AbstractConnection* connection = sessions.value(tab_id).connection;
    return connection && connection->protocol() == QStringLiteral("ssh");
}

SplitContainer* TabRegistry::split_container(const QString& tab_id) const {
    return qobject_cast<SplitContainer*>(sessions.value(tab_id).widget.data());
}

SplitPanel* TabRegistry::panel_holding(const QString& tab_id, const AbstractConnection* connection) const {
    SplitContainer* container = split_container(tab_id);
    // Refusing a null connection keeps a panel that has none from matching.
    if (!container || !connection) return nullptr;
    for (SplitPanel* panel : container->panels()) {
        if (panel->connection() == connection) return panel;
    }
    return nullptr;
}

AbstractConnection* TabRegistry::connection_for_terminal(const TerminalWidget* terminal) const {
    if (!terminal) return nullptr;
    for (const TabSession& session : sessions) {
        // An unsplit tab has the terminal itself as its widget; in a split tab each panel's
        // terminal is compared, and the answer is that panel's connection, not the tab's.
        if (session.widget == terminal) return session.connection;
        if (auto* container = qobject_cast<SplitContainer*>(session.widget.data())) {
            for (SplitPanel* panel : container->panels()) {
                if (panel->terminal() == terminal) return panel->connection();
            }
        }
    }
    return nullptr;
}

}  // namespace marivelt
