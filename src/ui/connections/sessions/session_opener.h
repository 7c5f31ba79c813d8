#pragma once

#include "core/models/host.h"

#include <QString>

class QWidget;

namespace marivelt {

// Opens the sessions of one kind of host in tabs of the page and rebuilds a tab's connection on
// Reconnect. Credentials are resolved before anything is built, so a host whose key or password
// cannot be loaded leaves no tab behind.
class SessionOpener {
public:
    virtual ~SessionOpener() = default;

    virtual void open(const Host& host) = 0;
    // The tab's old connection is already retired; `session_widget` is what the tab shows.
    virtual void reconnect(const QString& tab_id, QWidget* session_widget, const Host& host) = 0;
};

}  // namespace marivelt
