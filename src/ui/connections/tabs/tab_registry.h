#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace marivelt {

class AbstractConnection;
class SplitContainer;
class SplitPanel;
class TerminalWidget;

// The view and connection of one tab of the connections page.
struct TabSession {
    QPointer<QWidget> widget;
    QPointer<AbstractConnection> connection;
};

// What the connections page knows per tab: its session, the host it was opened from, the history
// row of its live connection and whether it is reconnecting, with the lookups every handler shares.
struct TabRegistry {
    QStringList order;
    QHash<QString, TabSession> sessions;
    QHash<QString, std::int64_t> host_ids;
    QHash<QString, std::int64_t> history_rows;
    QSet<QString> reconnecting;

    // A new tab at the end of the order; a tab opened from no stored host has no host id.
    void add(const QString& tab_id, QWidget* widget, AbstractConnection* connection,
             std::optional<std::int64_t> host_id);
    bool contains(const QString& tab_id) const { return sessions.contains(tab_id); }
    TabSession session(const QString& tab_id) const { return sessions.value(tab_id); }
    std::optional<std::int64_t> host_id(const QString& tab_id) const;
    // True while `connection` is the tab's own: a late signal of a closed or replaced one is not.
    bool is_current(const QString& tab_id, const AbstractConnection* connection) const;
    bool is_ssh(const QString& tab_id) const;

    SplitContainer* split_container(const QString& tab_id) const;
    // The panel of a split tab that holds `connection`.
    SplitPanel* panel_holding(const QString& tab_id, const AbstractConnection* connection) const;
    // The connection a terminal writes to, whether it is a tab of its own or a split panel.
    AbstractConnection* connection_for_terminal(const TerminalWidget* terminal) const;
};

}  // namespace marivelt
