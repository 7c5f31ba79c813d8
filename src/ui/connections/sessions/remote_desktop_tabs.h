#pragma once

#include "ui/connections/sessions/session_factory.h"
#include "ui/connections/sessions/session_opener.h"
#include "ui/connections/tabs/tab_events.h"
#include "ui/remote_desktop/remote_desktop_container.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

namespace marivelt {

class AbstractConnection;
class RDPConnection;
class CredentialStore;
class IdentityManager;
class KnownHostsManager;
class TabConnector;
struct TabRegistry;

// The page's VNC and RDP tabs: opens a host in a remote-desktop container and rebuilds the tab's
// connection on Reconnect. An RDP tab remembers, in memory only until it closes, the credentials it
// was opened with (typed ones included), so that Reconnect needs no new prompt, unless the server
// refused them: then Reconnect asks again, with the user name preset. A VNC server that wants a
// password the vault does not hold gets it asked for at once; a refused one is asked for again on
// Reconnect. A typed VNC password serves the tab until it closes, unless saved in the host's identity.
// A changed RDP certificate the client refused is put to the user on Reconnect, with its fingerprint;
// once trusted, it is kept with the trusted host keys and serves every RDP tab of that address and
// port, also after a restart, until the server presents another one.
class RemoteDesktopTabs : public QObject, public SessionOpener {
    Q_OBJECT
public:
    using RdpCredentials = SessionFactory::RdpCredentials;

    // What the page does for its remote-desktop tabs.
    struct Page {
        // The container's full-screen button goes to the page.
        std::function<void(RemoteDesktopContainer* desktop)> route_fullscreen;
        // The window the RDP credentials dialog opens over.
        std::function<QWidget*()> dialog_parent;
    };

    // The connections built here belong to `parent`.
    RemoteDesktopTabs(SessionFactory& factory, CredentialStore& credential_store, IdentityManager& identities,
                      KnownHostsManager& known_hosts, TabConnector& connector, TabRegistry& tabs, TabEvents events,
                      Page page, QObject* parent);

    // The key type under which a trusted RDP certificate is kept among the trusted host keys.
    static constexpr const char* CERTIFICATE_KEY_TYPE = "rdp-certificate";

    // A "vnc" or "rdp" host.
    void open(const Host& host) override;
    void reconnect(const QString& tab_id, QWidget* session_widget, const Host& host) override;

    bool remembers_credentials(const QString& tab_id) const { return _rdp_credentials.contains(tab_id); }
    // The tab has closed.
    void forget(const QString& tab_id) {
        _rdp_credentials.remove(tab_id);
        _refused_rdp_logins.remove(tab_id);
        _vnc_passwords.remove(tab_id);
        _vnc_password_wanted.remove(tab_id);
        _rdp_changed_certificates.remove(tab_id);
    }

    // What the containers opened from now on read their settings from.
    void set_settings(RemoteDesktopContainer::SettingsSource settings) { _settings = std::move(settings); }

private:
    void open_vnc(const Host& host);
    void open_rdp(const Host& host);
    void reconnect_vnc(const QString& tab_id, RemoteDesktopContainer* container, const Host& host);
    void reconnect_rdp(const QString& tab_id, RemoteDesktopContainer* container, const Host& host);
    std::optional<RdpCredentials> ask_rdp_credentials(const Host& host, const QString& username);
    // Asks for the VNC password the server wants; saves it in the host's identity when asked to.
    std::optional<QString> ask_vnc_password(const Host& host, bool refused);
    void save_vnc_password(const Host& host, const QString& password);
    // The RDP connection of `host`, trusting `trusted` (just accepted) or the certificate the user
    // trusted for it before.
    RDPConnection* rdp_connection(const Host& host, const RdpCredentials& credentials, std::optional<QString> trusted);
    void open_tab(const Host& host, RemoteDesktopContainer* container, AbstractConnection* connection,
                  const QString& badge, int port, const QString& tab_id);
    void wire(const QString& tab_id, AbstractConnection* connection, RemoteDesktopContainer* container);

    SessionFactory& _factory;
    CredentialStore& _credential_store;
    IdentityManager& _identities;
    KnownHostsManager& _known_hosts;
    TabConnector& _connector;
    TabRegistry& _tabs;
    TabEvents _events;
    Page _page;
    RemoteDesktopContainer::SettingsSource _settings;
    QHash<QString, RdpCredentials> _rdp_credentials;
    QSet<QString> _refused_rdp_logins;
    // RDP tabs whose client refused a server certificate that changed, with its fingerprint.
    QHash<QString, QString> _rdp_changed_certificates;
    // A VNC password typed for a tab, kept in memory until it closes.
    QHash<QString, QString> _vnc_passwords;
    // VNC tabs whose server wants a password they lack (false) or refused the one they sent (true).
    QHash<QString, bool> _vnc_password_wanted;
};

}  // namespace marivelt
