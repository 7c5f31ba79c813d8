#pragma once

#include "core/models/host_user_password.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace marivelt {

class CredentialStore;
class Database;

// Stores the further accounts of hosts, whose passwords are kept under the vault's master key. Every
// encryption and the write of its result happen under the store's key hold, so that a change of key carries
// them along instead of leaving them under the key it left.
class HostUserPasswordManager {
public:
    HostUserPasswordManager(Database& database, const CredentialStore& credentials);
    HostUserPasswordManager(const HostUserPasswordManager&) = delete;
    HostUserPasswordManager& operator=(const HostUserPasswordManager&) = delete;

    // By sort order, then label.
    std::vector<HostUserPassword> list_user_passwords(std::int64_t host_id) const;
    // "Vault is locked — cannot encrypt" while locked.
    HostUserPassword add_user_password(std::int64_t host_id, const QString& label, const QString& username,
                                       const QString& password);
    // Without a password the stored one is kept.
    void update_user_password(std::int64_t entry_id, const QString& label, const QString& username,
                              const std::optional<QString>& password);
    // Leaves a tombstone.
    void delete_user_password(std::int64_t entry_id);
    // None for no entry; "Vault is locked — cannot decrypt" while locked.
    std::optional<QString> get_decrypted_user_password(std::int64_t entry_id) const;

private:
    Database& _database;
    const CredentialStore& _credentials;
};

}  // namespace marivelt
