#include "ui/connections/sessions/session_factory.h"

#include "base/config.h"
#include "base/setting_ranges.h"
#include "core/connections/ssh_params_from_host.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "protocols/clipboard_settings.h"
#include "protocols/rdp/connection.h"
#include "protocols/ssh/connection.h"
#include "protocols/vnc/connection.h"
#include "ui/connections/sessions/host_key_questions.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QUuid>

#include <algorithm>

namespace marivelt {

namespace {

const Logger session_factory_log("marivelt.ui.connections.connections_page");

// The identity's password, or none when it cannot be decrypted (the opening goes on without it).
std::optional<QString> identity_password(const CredentialStore& store, const Identity& identity) {
    if (!identity.encrypted_password || identity.encrypted_password->isEmpty()) return std::nullopt;
    try {
        return store.decrypt_password(*identity.encrypted_password);
    } catch (const std::exception&) {
        session_factory_log.warning("Cannot decrypt password for identity %s — vault key may have changed after sync",
                                    identity.label);
        return std::nullopt;
    }
}

}  // namespace

SessionFactory::SessionFactory(CredentialStore& credential_store, const IdentityManager& identities, Keychain& keychain,
                               WorkerPool& workers, HostKeyQuestions& host_keys, ConfigManager* config)
    : _credential_store(credential_store),
      _identities(identities),
      _keychain(keychain),
      _workers(workers),
      _host_keys(host_keys),
      _config(config) {}

QString SessionFactory::new_tab_id() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

QString SessionFactory::tab_label(const Host& host) {
    return host.label.isEmpty() ? host.address.value_or(QString()) : host.label;
}

QString SessionFactory::local_login_name() {
    return SSHCredentialResolver::local_login_name();
}

SessionFactory::SshCredentials SessionFactory::ssh_credentials(const Host& host) const {
    // A key that cannot be loaded stops the opening: the error goes to the caller.
    return SSHCredentialResolver(_credential_store, _identities, _keychain).resolve(host);
}

SessionFactory::RemoteCredentials SessionFactory::remote_credentials(const Host& host) const {
    // Only the identity's password and user name count here: an SSH key the identity also
    // names is of no use to a remote desktop, so it is not loaded (and cannot fail the opening).
    RemoteCredentials credentials;
    if (!host.ssh_identity_id || !_credential_store.is_unlocked()) return credentials;
    const std::optional<Identity> identity = _identities.get_identity(*host.ssh_identity_id);
    if (!identity) return credentials;
    credentials.identity_username = identity->username;
    credentials.password = identity_password(_credential_store, *identity);
    return credentials;
}

SessionFactory::RdpCredentials SessionFactory::stored_rdp_credentials(const Host& host) const {
    const RemoteCredentials found = remote_credentials(host);
    RdpCredentials credentials;
    credentials.username = host.rdp_username.value_or(QString());
    if (credentials.username.isEmpty()) credentials.username = found.identity_username;
    credentials.password = found.password.value_or(QString());
    return credentials;
}

SSHConnection* SessionFactory::ssh(const QString& question_key, const Host& host, const SshCredentials& credentials,
                                   QObject* parent) const {
    SshLoginOptions options;
    options.terminal = true;
    options.timeout_s = _config ? _config->get_int("ssh.connection_timeout", 15) : 15;
    if (_config) options.term_type = _config->get_string("ssh.terminal_type", QStringLiteral("xterm-256color"));
    options.host_key_callback = _host_keys.begin(question_key);
    auto* connection = new SSHConnection(ssh_params_from_host(host, credentials, std::move(options)), _workers, parent);
    // Dropped again when the connection is retired.
    _host_keys.bind(connection, question_key);
    return connection;
}

VNCConnection* SessionFactory::vnc(const Host& host, const std::optional<QString>& password, QObject* parent) const {
    return new VNCConnection(_workers, host.address.value_or(QString()), host.vnc_port.value_or(5900), password,
                             host.vnc_view_only, host.vnc_clipboard, parent);
}

RDPConnection* SessionFactory::rdp(const Host& host, const RdpCredentials& credentials, QObject* parent) const {
    const std::optional<QString> domain = credentials.domain.isEmpty() ? host.rdp_domain : credentials.domain;
    // The global clipboard switch turns sharing off for RDP too, whatever the host allows.
    const bool clipboard = host.rdp_clipboard && (!_config || clipboard_settings(*_config).enabled);
    // The stored full-screen flag is not used: the tab shows the client's window beside the page.
    return new RDPConnection(host.address.value_or(QString()), host.rdp_port.value_or(3389), credentials.username,
                             credentials.password, domain, host.rdp_resolution.value_or(QStringLiteral("1920x1080")),
                             host.rdp_color_depth.value_or(32), host.rdp_audio, clipboard, host.rdp_smartcard,
                             host.rdp_drives_enabled, host.rdp_drive_mapping, host.rdp_printers, false,
                             host.rdp_multimon, parent);
}

QCoro::Task<std::optional<QString>> connect_session(QPointer<AbstractConnection> connection) {
    try {
        co_await connection->connect();
    } catch (const std::exception& error) {
        co_return error_text(error);
    }
    co_return std::nullopt;
}

TerminalWidget* SessionFactory::terminal() const {
    // The history size is fixed when a terminal is built: open terminals keep theirs.
    const int scrollback =
        _config ? bounded_setting(*_config, setting_ranges::TERMINAL_SCROLLBACK) : DEFAULT_SCROLLBACK;
    auto* terminal = new TerminalWidget(80, 24, QStringLiteral("JetBrains Mono"), 13, scrollback);
    if (_config) terminal->apply_config(*_config);
    return terminal;
}

}  // namespace marivelt
