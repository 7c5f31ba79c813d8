/*
 * Works out what an SSH login to a host offers: user name, password and key. resolve first lets
 * require_unlocked_for stop a login that needs secrets from a locked vault, then reads the
 * identity, decrypts its password and asks the keychain for its key. A password that cannot be
 * decrypted is dropped with a warning, while a key that cannot be loaded ends the call with an
 * exception. Without a usable identity the login name of the local account is taken.
 */
#include "core/secrets/ssh_credential_resolver.h"

#include "core/models/host.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace marivelt {

namespace {
const Logger ssh_credential_resolver_log("marivelt.core.ssh_credential_resolver");
}  // namespace

SSHCredentialResolver::SSHCredentialResolver(CredentialStore& credential_store, const IdentityManager& identities,
                                             Keychain& keychain)
    : _credential_store(credential_store), _identities(identities), _keychain(keychain) {}

QString SSHCredentialResolver::local_login_name() {
#ifdef Q_OS_UNIX
    // The account of the effective user id comes first, so a changed USER variable matters only
    // when the lookup fails. The name is copied at once because getpwuid returns storage that a
    // later call may overwrite.
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
#endif
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty()) name = qEnvironmentVariable("USERNAME");
    return name;
}

void SSHCredentialResolver::require_unlocked_for(const Host& host) const {
    // Only a linked identity in a locked vault needs a closer look; every other case passes.
    if (!host.ssh_identity_id || _credential_store.is_unlocked()) return;
    const std::optional<Identity> identity = _identities.get_identity(*host.ssh_identity_id);
    if (!identity) return;
    const bool has_key = identity->ssh_key_id.has_value();
    const bool has_password = identity->encrypted_password && !identity->encrypted_password->isEmpty();
    // An identity without secrets does not block the login. resolve then skips it while the vault
    // is locked and uses the local login name.
    if (!has_key && !has_password) return;
    // Trying the local login name instead would fail at the server with a message that
    // hides the real cause.
    const QString user =
        identity->username.isEmpty() ? QString() : QStringLiteral(" as \"%1\"").arg(identity->username);
    // When both secrets exist the key is named. User "root" and identity "Prod" with a key give:
    // this host logs in as "root" with the SSH key of identity "Prod". One arg call fills all
    // three places, so a percent sign in a name is not expanded again.
    throw StateError(QStringLiteral("Vault is locked — unlock it to connect: this host logs in%1 with the %2 of "
                                    "identity \"%3\".")
                         .arg(user, has_key ? QStringLiteral("SSH key") : QStringLiteral("password"), identity->label));
}

SSHCredentials SSHCredentialResolver::resolve(const Host& host) const {
    require_unlocked_for(host);
    SSHCredentials credentials;
    std::optional<Identity> identity;
    // Stays empty when the vault is locked, when no identity is linked or when the linked one no
    // longer exists; all three lead to the local login name below.
    if (host.ssh_identity_id && _credential_store.is_unlocked()) {
        identity = _identities.get_identity(*host.ssh_identity_id);
    }
    if (identity) {
        if (identity->encrypted_password && !identity->encrypted_password->isEmpty()) {
            try {
                credentials.password = _credential_store.decrypt_password(*identity->encrypted_password);
            } catch (const std::exception&) {
                ssh_credential_resolver_log.warning(
                    "Cannot decrypt password for identity %s — vault key may have changed after sync", identity->label);
            }
        }
        // Outside the try on purpose of the contract: errors from get_pkey reach the caller. A key
        // row without a private part yields an empty pointer.
        if (identity->ssh_key_id) credentials.key = _keychain.get_pkey(*identity->ssh_key_id);
    }
    credentials.username = identity && !identity->username.isEmpty() ? identity->username : local_login_name();
    return credentials;
}

}  // namespace marivelt
