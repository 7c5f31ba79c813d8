#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace marivelt {

class ConfigManager;
class ConnectionTabBar;
struct TabRegistry;

// The page's terminal sessions as targets of scripts and settings. A script goes to a connection's
// `send` as typed lines and is never broadcast; remote desktops take none.
class TabTerminals {
public:
    TabTerminals(const TabRegistry& tabs, const ConnectionTabBar& tab_bar);

    // To the active tab's terminal, or the focused panel of a split tab; false when it has none.
    bool send_to_active(const QString& script) const;
    // Per terminal tab in opening order: its id and label.
    QList<QPair<QString, QString>> sessions() const;
    // To every panel of each named tab; the number of connections it went to.
    int send_to(const QString& script, const QStringList& tab_ids) const;
    // Every terminal, split panels and detached tabs included, takes the settings again.
    void apply_config(const ConfigManager& config) const;

private:
    const TabRegistry& _tabs;
    const ConnectionTabBar& _tab_bar;
};

}  // namespace marivelt
