#pragma once

#include "core/models/credential.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace marivelt {

class CredentialStore;
class Database;

// Stores the identities: reusable logins whose passwords are kept under the vault's master key. Every
// encryption and the write of its result happen under the store's key hold, so that a change of key carries
// them along instead of leaving them under the key it left.
class IdentityManager {
public:
    IdentityManager(Database& database, const CredentialStore& credentials);
    IdentityManager(const IdentityManager&) = delete;
    IdentityManager& operator=(const IdentityManager&) = delete;

    // A password is stored encrypted; creating or updating with a non-empty password while locked raises
    // "Vault is locked — cannot encrypt". An update without a password clears the stored one while unlocked
    // and keeps it while locked.
    std::int64_t create_identity(const QString& label, const QString& username,
                                 const QString& auth_type = QStringLiteral("password"),
                                 const std::optional<QString>& password = std::nullopt,
                                 std::optional<std::int64_t> ssh_key_id = std::nullopt, std::int64_t vault_id = 1);
    void update_identity(std::int64_t identity_id, const QString& label, const QString& username,
                         const QString& auth_type, const std::optional<QString>& password,
                         std::optional<std::int64_t> ssh_key_id);
    // What an update does to the stored password: leaves the token as it is (also one this device cannot
    // read), removes it, or stores the encryption of a new one.
    struct PasswordUpdate {
        enum class Action { keep, clear, set };
        Action action = Action::keep;
        QString password;

        static PasswordUpdate keep() { return {}; }
        static PasswordUpdate clear() { return {Action::clear, {}}; }
        static PasswordUpdate set(const QString& password) { return {Action::set, password}; }
    };
    // Raises "Vault is locked — cannot encrypt" for a new password while locked, and the database's
    // IntegrityError for a key id that names no key; nothing is written then.
    void update_identity(std::int64_t identity_id, const QString& label, const QString& username,
                         const QString& auth_type, const PasswordUpdate& password,
                         std::optional<std::int64_t> ssh_key_id);
    std::optional<Identity> get_identity(std::int64_t identity_id) const;
    // None for no identity or no stored password; "Vault is locked — cannot decrypt" while locked.
    std::optional<QString> get_decrypted_password(std::int64_t identity_id) const;
    std::vector<Identity> list_identities(std::int64_t vault_id = 1) const;
    // Leaves a tombstone and clears the hosts that named the identity, so that a later identity given the
    // same id is not taken for it.
    void delete_identity(std::int64_t identity_id);

private:
    Database& _database;
    const CredentialStore& _credentials;
};

}  // namespace marivelt
