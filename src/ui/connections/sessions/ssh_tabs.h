#pragma once

#include "core/secrets/ssh_credential_resolver.h"
#include "ui/connections/sessions/session_opener.h"
#include "ui/connections/tabs/tab_events.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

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
//
// A tab whose login the server refused asks for the password when Reconnect is pressed: the stored
// one was wrong, and trying it again cannot help. What is typed there serves the tab's later
// reconnects too, in memory only until the tab closes.
class SshTabs : public QObject, public SessionOpener {
    Q_OBJECT
public:
    // Shows the password question over the page's window.
    using DialogParent = std::function<QWidget*()>;

    // The connections built here belong to `parent`.
    SshTabs(SessionFactory& factory, TabConnector& connector, TabRegistry& tabs, TerminalUserPasswords& user_passwords,
            TabEvents events, DialogParent dialog_parent, QObject* parent);

    void open(const Host& host) override;
    void reconnect(const QString& tab_id, QWidget* session_widget, const Host& host) override;
    // The tab's own connection rebuilt in the panel that holds it; the other panels keep theirs.
    void reconnect_panel(const QString& tab_id, SplitContainer* container, const Host& host);

    // True while the tab's last login was refused: its next Reconnect asks for the password.
    bool login_refused(const QString& tab_id) const { return _refused_logins.contains(tab_id); }
    // The tab has closed.
    void forget(const QString& tab_id);

private:
    void wire(const QString& tab_id, SSHConnection* connection, TerminalWidget* terminal);
    // The credentials a reconnect of the tab logs in with; none when the user cancelled the password question.
    std::optional<SSHCredentials> reconnect_credentials(const QString& tab_id, const Host& host);
    std::optional<QString> ask_password(const QString& username, const Host& host);

    SessionFactory& _factory;
    TabConnector& _connector;
    TabRegistry& _tabs;
    TerminalUserPasswords& _user_passwords;
    TabEvents _events;
    DialogParent _dialog_parent;
    QSet<QString> _refused_logins;
    QHash<QString, QString> _typed_passwords;
};

}  // namespace marivelt
