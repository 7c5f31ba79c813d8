#pragma once

#include "core/sync/providers/abstract_cloud_provider.h"

#include <QString>

#include <optional>

namespace marivelt {

class CredentialStore;
class Database;

// Keeps each cloud provider's token pair in the database, encrypted under the vault's
// master key, one row of `sync_state` per provider display name. GUI thread only.
class SyncTokenStore {
public:
    SyncTokenStore(Database& db, CredentialStore& credential_store);

    // Stores nothing (a warning) while the vault is locked, or when "vault.key" was
    // replaced by one whose key this session's password does not open (a backup restored
    // from before a change of password): tokens written under the session's key would
    // not open after the next unlock, and the row keeps what the restore put there.
    void save_tokens(const QString& provider, const QString& access_token, const QString& refresh_token);
    // None while locked, when nothing is stored, or when the stored pair cannot be read
    // under the current key (a warning): the user then signs in again.
    std::optional<ProviderTokens> load_tokens(const QString& provider);
    void clear_tokens(const QString& provider);

private:
    Database& _db;
    CredentialStore& _credentials;
};

}  // namespace marivelt
