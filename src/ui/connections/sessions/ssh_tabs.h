#pragma once

#include "ui/connections/sessions/session_opener.h"
#include "ui/connections/tabs/tab_events.h"

#include <QObject>

namespace marivelt {

class AbstractConnection;
class SSHConnection;
class SessionFactory;
class SplitContainer;
class TabConnector;
class TerminalUserPasswords;
class TerminalWidget;
struct TabRegistry;

// The page's SSH terminal tabs: opens a host in a terminal of its own and rebuilds the connection of a
// tab, or of the split panel that holds the tab's own connection, on Reconnect.
class SshTabs : public QObject, public SessionOpener {
    Q_OBJECT
public:
    // The connections built here belong to `parent`.
    SshTabs(SessionFactory& factory, TabConnector& connector, TabRegistry& tabs, TerminalUserPasswords& user_passwords,
            TabEvents events, QObject* parent);

    void open(const Host& host) override;
    void reconnect(const QString& tab_id, QWidget* session_widget, const Host& host) override;
    // The tab's own connection rebuilt in the panel that holds it; the other panels keep theirs.
    void reconnect_panel(const QString& tab_id, SplitContainer* container, const Host& host);

private:
    void wire(const QString& tab_id, SSHConnection* connection, TerminalWidget* terminal);

    SessionFactory& _factory;
    TabConnector& _connector;
    TabRegistry& _tabs;
    TerminalUserPasswords& _user_passwords;
    TabEvents _events;
};

}  // namespace marivelt
