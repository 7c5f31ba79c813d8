#pragma once

#include "core/models/host.h"
#include "core/secrets/ssh_credential_resolver.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

struct ssh_key_struct;

class QObject;

namespace marivelt {

class AbstractConnection;
class ConfigManager;
class CredentialStore;
class IdentityManager;
class HostKeyQuestions;
class Keychain;
class RDPConnection;
class SSHConnection;
class TerminalWidget;
class VNCConnection;
class WorkerPool;

// Builds what a tab of the connections page runs: its terminal and, from a stored host and the
// credentials its identity supplies, the connection of its protocol. Opening and reconnecting share it.
class SessionFactory {
public:
    using SshCredentials = SSHCredentials;
    // What a remote-desktop host's identity supplies.
    struct RemoteCredentials {
        std::optional<QString> password;
        QString identity_username;
    };
    struct RdpCredentials {
        QString username;
        QString password;
        QString domain;  // typed in the credentials dialog; empty: the host's own
    };

    SessionFactory(CredentialStore& credential_store, const IdentityManager& identities, Keychain& keychain,
                   WorkerPool& workers, HostKeyQuestions& host_keys, ConfigManager* config);

    // A short id for a new tab.
    static QString new_tab_id();
    static QString tab_label(const Host& host);
    static QString local_login_name();

    // Throw when a key the identity names cannot be loaded.
    SshCredentials ssh_credentials(const Host& host) const;
    RemoteCredentials remote_credentials(const Host& host) const;
    RdpCredentials stored_rdp_credentials(const Host& host) const;

    // `question_key` is what the connection's host-key questions go under.
    SSHConnection* ssh(const QString& question_key, const Host& host, const SshCredentials& credentials,
                       QObject* parent) const;
    VNCConnection* vnc(const Host& host, const std::optional<QString>& password, QObject* parent) const;
    RDPConnection* rdp(const Host& host, const RdpCredentials& credentials, QObject* parent) const;

    // A terminal with the configured look and history size.
    TerminalWidget* terminal() const;

private:
    static constexpr int DEFAULT_SCROLLBACK = 10000;

    CredentialStore& _credential_store;
    const IdentityManager& _identities;
    Keychain& _keychain;
    WorkerPool& _workers;
    HostKeyQuestions& _host_keys;
    ConfigManager* _config;
};

// Connects a built connection; the failure's text, or none once it is up.
QCoro::Task<std::optional<QString>> connect_session(QPointer<AbstractConnection> connection);

}  // namespace marivelt
