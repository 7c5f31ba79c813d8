#pragma once

#include "core/secrets/credential_store.h"

#include <QString>

#include <optional>

namespace marivelt {

class ConfigManager;

// The proxy of the cloud providers as the settings keep it. The settings file travels
// whole to the cloud folder, so a password never stands in "sync.proxy_url": it is kept
// apart in "sync.proxy_password", encrypted under the vault key (readable by every
// device that shares that key), and put back only into the address a provider is built
// with. Reads and sets keys; saving is the caller's.
class SyncProxySetting {
public:
    static constexpr const char* ENABLED_KEY = "sync.proxy_enabled";
    static constexpr const char* URL_KEY = "sync.proxy_url";
    static constexpr const char* PASSWORD_KEY = "sync.proxy_password";

    // Without a credential store, passwords are neither stored nor read.
    SyncProxySetting(ConfigManager& config, const CredentialStore* credentials);

    // None unless the proxy is on and its address is not blank; the stored password is
    // put back in. One that cannot be read (vault locked, another vault key) is left out
    // with a warning.
    std::optional<QString> in_use() const;

    struct Stored {
        QString url;                    // what "sync.proxy_url" holds now, and the field shows
        bool password_dropped = false;  // a typed password could not be kept: the vault is locked
    };
    // Takes an address as typed (trimmed here); InvalidArgumentError, and nothing stored,
    // unless it is empty or of the form scheme://[user[:password]@]host[:port]. A password in it is stored encrypted
    // and the address kept without it; an address without a user forgets the stored password, one with a user but no
    // password keeps it.
    Stored set_url(const QString& text);

    // Carries the stored password to the new key at every change of the vault's key, and
    // saves the settings; done on the settings' own thread, as every use of them is.
    static void follow_key_changes(ConfigManager& config, CredentialStore& credentials);
    // Brings the stored password to the held key (from an earlier key, or with the carrier of
    // the change that left it), saves the settings and lets the earlier keys go. False, with
    // the keys kept, while locked or when it could not be carried or saved.
    static bool carry_to_held_key(ConfigManager& config, CredentialStore& credentials,
                                  const CredentialStore::KeyCarrier* carrier = nullptr);

private:
    ConfigManager& _config;
    const CredentialStore* _credentials;
};

}  // namespace marivelt
