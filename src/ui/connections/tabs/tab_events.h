#pragma once

#include <QString>

#include <functional>

namespace marivelt {

class AbstractConnection;

// What the page does as the connection of one of its tabs changes. The collaborators that wire a
// tab's connection, or a split panel's that may become the tab's own, report through it.
struct TabEvents {
    // The tab's own connection is up: its server monitor starts.
    std::function<void(const QString& tab_id, AbstractConnection* connection)> connected;
    // The tab's own connection ended.
    std::function<void(const QString& tab_id)> disconnected;
    // The tab's monitor stops before its connection is replaced.
    std::function<void(const QString& tab_id)> stop_monitor;
    // The user asked for the tab's connection anew.
    std::function<void(const QString& tab_id)> reconnect;
};

}  // namespace marivelt
