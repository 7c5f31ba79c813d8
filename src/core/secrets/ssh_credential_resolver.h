#pragma once

#include <QString>

#include <memory>
#include <optional>

struct ssh_key_struct;

namespace marivelt {

class CredentialStore;
class IdentityManager;
class Keychain;
struct Host;

// What an SSH login to a stored host offers.
struct SSHCredentials {
    std::optional<QString> password;
    std::shared_ptr<ssh_key_struct> key;  // the keychain's key object, or empty
    QString username;
};

// Turns a host's identity into the user name, password and key of an SSH login: the one
// rule shared by terminal sessions, tunnels and SFTP.
class SSHCredentialResolver {
public:
    SSHCredentialResolver(CredentialStore& credential_store, const IdentityManager& identities, Keychain& keychain);

    // With the host's identity while the vault is unlocked: its password (one that fails
    // to decrypt is logged and left out), its key, its user name when not empty; else
    // the local login name. A linked key that cannot be loaded throws. While the vault is
    // locked, an identity that holds a key or a password throws a StateError that says so
    // and names what the login needs.
    SSHCredentials resolve(const Host& host) const;

    static QString local_login_name();

private:
    void require_unlocked_for(const Host& host) const;

    CredentialStore& _credential_store;
    const IdentityManager& _identities;
    Keychain& _keychain;
};

}  // namespace marivelt
