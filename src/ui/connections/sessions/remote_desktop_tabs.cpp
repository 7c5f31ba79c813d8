/*
 * Opens VNC and RDP tabs and rebuilds their connections when a tab reconnects. Opening loads
 * credentials, builds a connection, its display and a container, wires the signals and hands
 * everything to the connector; reconnecting keeps the container and gives it a new connection. The
 * error handler notes per tab why an attempt failed: a refused login, a changed certificate or a
 * password problem. The next reconnect reads those notes to decide what to ask the user first, and
 * clears each once it is settled. Dialogs run their own event loops, so objects are held through
 * guarded pointers across them.
 */
#include "ui/connections/sessions/remote_desktop_tabs.h"

#include "base/constants.h"
#include "core/records/identity_manager.h"
#include "core/records/known_hosts.h"
#include "core/secrets/credential_store.h"
#include "protocols/rdp/connection.h"
#include "protocols/vnc/connection.h"
#include "ui/connections/sessions/rdp_certificate_question.h"
#include "ui/connections/sessions/tab_connector.h"
#include "ui/connections/sessions/vnc_password_dialog.h"
#include "ui/connections/tabs/tab_registry.h"
#include "ui/dialogs/rdp_credentials_dialog.h"
#include "ui/remote_desktop/rdp_widget.h"
#include "ui/remote_desktop/remote_desktop_container.h"
#include "ui/remote_desktop/vnc_widget.h"
#include "utils/logger.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace marivelt {

namespace {

const Logger remote_desktop_tabs_log("marivelt.ui.connections.connections_page");

// Used wherever a host names no port of its own.
constexpr int DEFAULT_VNC_PORT = 5900;
constexpr int DEFAULT_RDP_PORT = 3389;

}  // namespace

RemoteDesktopTabs::RemoteDesktopTabs(SessionFactory& factory, CredentialStore& credential_store,
                                     IdentityManager& identities, KnownHostsManager& known_hosts,
                                     TabConnector& connector, TabRegistry& tabs, TabEvents events, Page page,
                                     QObject* parent)
    : QObject(parent),
      _factory(factory),
      _credential_store(credential_store),
      _identities(identities),
      _known_hosts(known_hosts),
      _connector(connector),
      _tabs(tabs),
      _events(std::move(events)),
      _page(std::move(page)) {}

// A host with any other protocol is ignored.
void RemoteDesktopTabs::open(const Host& host) {
    if (host.protocol == QStringLiteral("vnc")) {
        open_vnc(host);
    } else if (host.protocol == QStringLiteral("rdp")) {
        open_rdp(host);
    }
}

// The tab is expected to be marked in `reconnecting` already. A path that gives up before a new
// connection exists has to clear that mark, as here for a widget or protocol that does not fit;
// otherwise the tab would still count as reconnecting.
void RemoteDesktopTabs::reconnect(const QString& tab_id, QWidget* session_widget, const Host& host) {
    auto* container = qobject_cast<RemoteDesktopContainer*>(session_widget);
    if (!container || (host.protocol != QStringLiteral("vnc") && host.protocol != QStringLiteral("rdp"))) {
        _tabs.reconnecting.remove(tab_id);
        return;
    }
    if (host.protocol == QStringLiteral("vnc")) {
        reconnect_vnc(tab_id, container, host);
    } else {
        reconnect_rdp(tab_id, container, host);
    }
}

// Credentials are loaded first, so a failure leaves nothing half built. A missing password does
// not stop the opening: the connection reports the problem when it needs one, and the error
// handler in wire() then arranges for the user to be asked.
void RemoteDesktopTabs::open_vnc(const Host& host) {
    SessionFactory::RemoteCredentials credentials;
    try {
        credentials = _factory.remote_credentials(host);
    } catch (const std::exception& failure) {
        remote_desktop_tabs_log.exception(failure, "Cannot open %s: its credentials cannot be loaded",
                                          SessionFactory::tab_label(host));
        return;
    }
    VNCConnection* connection = _factory.vnc(host, credentials.password, parent());
    auto* display = new VNCWidget(connection);
    auto* container =
        new RemoteDesktopContainer(display, connection, QStringLiteral("vnc"), nullptr, host.vnc_clipboard, _settings);
    open_tab(host, container, connection, QStringLiteral("VNC"), host.vnc_port.value_or(DEFAULT_VNC_PORT),
             SessionFactory::new_tab_id());
}

// Unlike VNC, a login is needed up front: if either the user name or the password is empty, the
// dialog opens with whatever user name is stored. An empty domain alone does not bring it up.
void RemoteDesktopTabs::open_rdp(const Host& host) {
    RdpCredentials credentials;
    try {
        credentials = _factory.stored_rdp_credentials(host);
    } catch (const std::exception& failure) {
        remote_desktop_tabs_log.exception(failure, "Cannot open %s: its credentials cannot be loaded",
                                          SessionFactory::tab_label(host));
        return;
    }
    if (credentials.username.isEmpty() || credentials.password.isEmpty()) {
        std::optional<RdpCredentials> typed = ask_rdp_credentials(host, credentials.username);
        // Cancelled (or the page went away meanwhile): nothing is built.
        if (!typed) return;
        credentials = std::move(*typed);
    }
    // Made before the connection because the credentials are remembered under this id, ready for a
    // later reconnect.
    const QString tab_id = SessionFactory::new_tab_id();
    RDPConnection* connection = rdp_connection(host, credentials, std::nullopt);
    auto* display = new RDPWidget(connection);
    auto* container = new RemoteDesktopContainer(display, connection, QStringLiteral("rdp"), nullptr, false, _settings);
    _rdp_credentials.insert(tab_id, credentials);
    // The client reports connected once its process runs; the history row waits for the desktop.
    open_tab(host, container, connection, QStringLiteral("RDP"), host.rdp_port.value_or(DEFAULT_RDP_PORT), tab_id);
}

// The password is chosen in rising order of precedence: the stored one, the one typed earlier for
// this tab, then one asked for now. With "a" stored and "b" typed earlier, "b" is used; if the
// server refused "b", the user is asked and the new entry replaces it.
void RemoteDesktopTabs::reconnect_vnc(const QString& tab_id, RemoteDesktopContainer* container, const Host& host) {
    SessionFactory::RemoteCredentials credentials;
    try {
        credentials = _factory.remote_credentials(host);
    } catch (const std::exception& failure) {
        _connector.fail_reconnect(tab_id, host, failure);
        return;
    }
    std::optional<QString> password = credentials.password;
    if (auto typed = _vnc_passwords.constFind(tab_id); typed != _vnc_passwords.constEnd()) password = typed.value();
    // An entry here means a password has to be asked for. Its value tells the dialog why: true
    // when the server refused one, false when there was none to send.
    if (auto wanted = _vnc_password_wanted.constFind(tab_id); wanted != _vnc_password_wanted.constEnd()) {
        // Cancelled: the tab stays as it was, its failure and Reconnect still shown.
        std::optional<QString> asked = ask_vnc_password(host, wanted.value());
        if (!asked) {
            _tabs.reconnecting.remove(tab_id);
            return;
        }
        password = *asked;
        // Remembered for the tab and the request cleared, so the next reconnect goes ahead without
        // a dialog unless the password fails again.
        _vnc_passwords.insert(tab_id, *asked);
        _vnc_password_wanted.remove(tab_id);
    }
    VNCConnection* connection = _factory.vnc(host, password, parent());
    container->set_connection(connection, QStringLiteral("vnc"), host.vnc_clipboard);
    // The new connection needs its own handlers, and they are attached before the connector takes
    // it over.
    wire(tab_id, connection, container);
    _connector.reconnect(tab_id, host, host.vnc_port.value_or(DEFAULT_VNC_PORT), container, connection);
}

// Settles the login first and the certificate second, and builds the connection only when both are
// resolved. Giving up at either step leaves the container with the connection it had.
void RemoteDesktopTabs::reconnect_rdp(const QString& tab_id, RemoteDesktopContainer* container, const Host& host) {
    // What the tab was opened with, the domain typed in the dialog included; the host's
    // stored credentials only when the tab remembers none.
    RdpCredentials credentials;
    if (auto remembered = _rdp_credentials.constFind(tab_id); remembered != _rdp_credentials.constEnd()) {
        credentials = remembered.value();
    } else {
        // A failed load is only logged. The credentials stay empty, so unless a refused login
        // brings up the dialog, the check for missing fields below ends the attempt with a
        // message.
        try {
            credentials = _factory.stored_rdp_credentials(host);
        } catch (const std::exception& failure) {
            remote_desktop_tabs_log.exception(failure, "Cannot reconnect %s: its credentials cannot be loaded", tab_id);
        }
    }
    if (_refused_rdp_logins.contains(tab_id)) {
        // The server said no to these: only new ones can help. Cancelled, the tab stays as it was.
        std::optional<RdpCredentials> typed = ask_rdp_credentials(host, credentials.username);
        if (!typed) {
            _tabs.reconnecting.remove(tab_id);
            return;
        }
        credentials = std::move(*typed);
        // The new login replaces the remembered one, and the refusal is cleared so that the next
        // reconnect uses it without asking.
        _rdp_credentials.insert(tab_id, credentials);
        _refused_rdp_logins.remove(tab_id);
    }
    // Also catches a login dialog accepted with a blank user name or password.
    if (credentials.username.isEmpty() || credentials.password.isEmpty()) {
        _tabs.reconnecting.remove(tab_id);
        _connector.show_overlay(tab_id, QStringLiteral("Reconnect needs credentials — please reopen the tab."),
                                Colors::DANGER, false);
        return;
    }
    std::optional<QString> just_trusted;
    if (auto changed = _rdp_changed_certificates.constFind(tab_id); changed != _rdp_changed_certificates.constEnd()) {
        // Not trusted: the tab stays as it was, the refusal and Reconnect still shown.
        const QString fingerprint = changed.value();
        // The box runs an event loop in which this object may be destroyed, so `self` is tested
        // before any member is touched. The fingerprint was copied out of the hash because the
        // hash may change during that loop.
        QPointer<RemoteDesktopTabs> self(this);
        const bool trusted =
            RdpCertificateQuestion::ask(host.address.value_or(QString()), host.rdp_port.value_or(DEFAULT_RDP_PORT),
                                        fingerprint, _page.dialog_parent());
        if (!self) return;
        if (!trusted) {
            _tabs.reconnecting.remove(tab_id);
            return;
        }
        // Kept by address and port, as the client's own store keys it; a failed write still serves this tab.
        try {
            _known_hosts.add_host_key(host.address.value_or(QString()), host.rdp_port.value_or(DEFAULT_RDP_PORT),
                                      QString::fromLatin1(CERTIFICATE_KEY_TYPE), fingerprint);
        } catch (const std::exception& failure) {
            remote_desktop_tabs_log.exception(failure, "Cannot keep the trusted certificate of %s",
                                              SessionFactory::tab_label(host));
        }
        // Handed on directly instead of being read back, so the choice counts even if the write
        // above failed and the store still has an older fingerprint or none.
        just_trusted = fingerprint;
        _rdp_changed_certificates.remove(tab_id);
    }
    RDPConnection* connection = rdp_connection(host, credentials, just_trusted);
    container->set_connection(connection, QStringLiteral("rdp"), false);
    wire(tab_id, connection, container);
    _connector.reconnect(tab_id, host, host.rdp_port.value_or(DEFAULT_RDP_PORT), container, connection);
}

// Gives nothing when the user cancels, when the dialog is destroyed with its parent, or when this
// object is gone by the time the dialog closes. A caller must not take the empty result as proof
// that the user pressed Cancel.
std::optional<RemoteDesktopTabs::RdpCredentials> RemoteDesktopTabs::ask_rdp_credentials(const Host& host,
                                                                                        const QString& username) {
    QPointer<RemoteDesktopTabs> self(this);
    // On the heap: the parent window may go away while the dialog runs its own loop.
    QPointer<RDPCredentialsDialog> dialog =
        new RDPCredentialsDialog(host.address.value_or(QString()), username, host.rdp_domain.value_or(QString()),
                                 &_credential_store, &_identities, _page.dialog_parent());
    const int result = dialog->exec();
    if (!dialog) return std::nullopt;
    std::optional<RdpCredentials> credentials;
    // The dialog can outlive this object, so both are checked. A domain typed as " CORP " becomes
    // "CORP", and one of blanks only becomes empty.
    if (self && result == QDialog::Accepted) {
        // A domain has no surrounding blanks; a blank one means "the host's own".
        credentials = RdpCredentials{dialog->username(), dialog->password(), dialog->domain().trimmed()};
    }
    delete dialog.data();
    return credentials;
}

// A fingerprint passed in by the caller wins; otherwise the stored one for the host's address and
// port is looked up. If there is none, or reading fails, the connection is returned without one
// and the client decides by its own store.
RDPConnection* RemoteDesktopTabs::rdp_connection(const Host& host, const RdpCredentials& credentials,
                                                 std::optional<QString> trusted) {
    RDPConnection* connection = _factory.rdp(host, credentials, parent());
    // The client's own store keeps the certificate it saw first; the one the user trusted since is
    // named to it at every start.
    if (!trusted) {
        try {
            trusted = _known_hosts.trusted_fingerprint(host.address.value_or(QString()),
                                                       host.rdp_port.value_or(DEFAULT_RDP_PORT),
                                                       QString::fromLatin1(CERTIFICATE_KEY_TYPE));
        } catch (const std::exception& failure) {
            remote_desktop_tabs_log.exception(failure, "Cannot read the trusted certificate of %s",
                                              SessionFactory::tab_label(host));
        }
    }
    // Set before the connection is returned, so it is in place before anyone can start it.
    if (trusted) connection->accept_certificate(*trusted);
    return connection;
}

// `refused` tells the dialog whether a password was turned down or none was there. The result is
// empty on cancel or when the dialog or this object went away during the loop.
std::optional<QString> RemoteDesktopTabs::ask_vnc_password(const Host& host, bool refused) {
    QPointer<RemoteDesktopTabs> self(this);
    using Saving = VncPasswordDialog::Saving;
    // The missing identity is tested first: without one there is nowhere to save, whether the
    // vault is locked or not. Saving is offered only with an identity and an unlocked vault.
    const Saving saving = !host.ssh_identity_id              ? Saving::NO_IDENTITY
                          : !_credential_store.is_unlocked() ? Saving::VAULT_LOCKED
                                                             : Saving::OFFERED;
    // On the heap: the parent window may go away while the dialog runs its own loop.
    QPointer<VncPasswordDialog> dialog =
        new VncPasswordDialog(host.address.value_or(QString()), refused, saving, _page.dialog_parent());
    const int result = dialog->exec();
    if (!dialog) return std::nullopt;
    std::optional<QString> password;
    if (self && result == QDialog::Accepted) {
        password = dialog->password();
        // Saving deals with its own failures, so the typed password is returned either way.
        if (dialog->save_requested()) save_vnc_password(host, *password);
    }
    delete dialog.data();
    return password;
}

// Requires a host with an identity, as the id is dereferenced. The password goes into that
// identity, so anything else using the same identity sees the change too.
void RemoteDesktopTabs::save_vnc_password(const Host& host, const QString& password) {
    try {
        const std::optional<Identity> identity = _identities.get_identity(*host.ssh_identity_id);
        // The identity may have been deleted since the host was loaded; nothing is saved then.
        if (!identity || !identity->id) return;
        // The other fields are passed back as just read, so only the password changes.
        _identities.update_identity(*identity->id, identity->label, identity->username, identity->auth_type,
                                    IdentityManager::PasswordUpdate::set(password), identity->ssh_key_id);
    } catch (const std::exception& failure) {
        // The password still serves the tab.
        remote_desktop_tabs_log.exception(failure, "Cannot save the VNC password of %s",
                                          SessionFactory::tab_label(host));
    }
}

void RemoteDesktopTabs::open_tab(const Host& host, RemoteDesktopContainer* container, AbstractConnection* connection,
                                 const QString& badge, int port, const QString& tab_id) {
    _page.route_fullscreen(container);
    // Connected here and not in wire(), because the container lives on through reconnects while
    // wire() runs for each new connection. Made there, one click after two reconnects would fire
    // three times.
    connect(container, &RemoteDesktopContainer::reconnect_requested, this,
            [this, tab_id] { _events.reconnect(tab_id); });
    wire(tab_id, connection, container);
    _connector.open(tab_id, host, badge, port, container, connection);
}

// Attaches the handlers for one connection of the tab. Each handler first asks whether that
// connection is still the tab's current one, so late signals from a replaced connection cannot
// disturb its successor.
void RemoteDesktopTabs::wire(const QString& tab_id, AbstractConnection* connection, RemoteDesktopContainer* container) {
    // The container can be destroyed before the connection falls silent, so it is held through a
    // guarded pointer.
    QPointer<RemoteDesktopContainer> view(container);
    // As for SSH tabs, every handler acts only for the tab's current connection and lives on the connector.
    // "Connecting to ..." stays until the session is up: an RDP client runs a while before it shows the desktop.
    const auto clear_once_up = [this, tab_id, connection, view] {
        if (_tabs.is_current(tab_id, connection) && view && connection->is_established()) view->clear_overlay();
    };
    // Both signals lead to the same test, so the overlay goes at whichever of them finds the
    // session established.
    connect(connection, &AbstractConnection::connected, &_connector, clear_once_up);
    connect(connection, &AbstractConnection::established, &_connector, clear_once_up);
    // An RDP client that fails reports why just before it ends; the reason stays in view
    // instead of a bare "Disconnected".
    auto last_error = std::make_shared<QString>();
    connect(connection, &AbstractConnection::error, &_connector,
            [this, tab_id, connection, last_error](const QString& message) {
                if (!_tabs.is_current(tab_id, connection)) return;
                // The reasons are copied into per-tab records because the next reconnect replaces
                // this connection, and what it knew would be lost. A refused login makes that
                // reconnect ask for a new one.
                if (auto* rdp = qobject_cast<RDPConnection*>(connection); rdp && rdp->login_refused())
                    _refused_rdp_logins.insert(tab_id);
                if (auto* rdp = qobject_cast<RDPConnection*>(connection); rdp && rdp->changed_certificate())
                    _rdp_changed_certificates.insert(tab_id, *rdp->changed_certificate());
                if (auto* vnc = qobject_cast<VNCConnection*>(connection);
                    vnc && vnc->password_problem() != VNCConnection::PasswordProblem::none) {
                    const bool refused = vnc->password_problem() == VNCConnection::PasswordProblem::refused;
                    // Replaces any earlier reason, so the dialog describes the latest failure.
                    _vnc_password_wanted.insert(tab_id, refused);
                    // A password the tab never had is asked for at once, once the failed attempt has ended.
                    if (!refused) {
                        // A zero timer runs once control is back in the event loop, outside this
                        // signal handler. By then the connection may be deleted or replaced, so
                        // both are checked again before the reconnect is requested.
                        QTimer::singleShot(0, &_connector, [this, tab_id, connection = QPointer(connection)] {
                            if (connection && _tabs.is_current(tab_id, connection)) _events.reconnect(tab_id);
                        });
                    }
                }
                *last_error = message;
                _connector.show_error(tab_id, message);
            });
    connect(connection, &AbstractConnection::disconnected, &_connector, [this, tab_id, connection, last_error] {
        if (!_tabs.is_current(tab_id, connection)) return;
        // Runs before the tests below because it may change what they look at, such as the tab
        // being closed or marked as reconnecting.
        _events.disconnected(tab_id);
        // The reason is shown only if this attempt reported one, no reconnect is under way and the
        // tab still has a session. Each wire() call starts with an empty message, so an error from
        // an earlier attempt does not reappear.
        if (!last_error->isEmpty() && !_tabs.reconnecting.contains(tab_id) && _tabs.sessions.contains(tab_id))
            _connector.show_overlay(tab_id, QStringLiteral("Error: %1").arg(*last_error), Colors::DANGER,
                                    _tabs.host_ids.contains(tab_id));
    });
}

}  // namespace marivelt
