/*
 * Judges a candidate key file by its form, then by the remembered password or, while the store is
 * locked, by whether a local key file exists. Two static helpers work without that state: one
 * compares two key files, the other looks for stored secrets.
 */
#include "core/sync/engine/vault_key_check.h"

#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/vault_key_file.h"

#include <QFileInfo>

namespace marivelt {

// The store is held by reference and must outlive this object.
VaultKeyCheck::VaultKeyCheck(const CredentialStore& credentials, QString local_path)
    : _credentials(credentials), _local_path(std::move(local_path)) {}

QString VaultKeyCheck::refusal(const QByteArray& candidate) const {
    if (!VaultKeyFile::is_well_formed(candidate)) return QStringLiteral("it is not a vault key file");
    if (_credentials.is_unlocked()) {
        if (_credentials.opens_with_remembered_password(candidate)) return {};
        return QStringLiteral("this device's master password does not open it");
    }
    if (QFileInfo::exists(_local_path)) return QStringLiteral("the vault is locked, so it cannot be checked");
    return {};
}

bool VaultKeyCheck::same_vault(const QByteArray& one, const QByteArray& other) {
    // Only these two fields count, so files that differ elsewhere still match.
    const VaultKeyFile::Fields first = VaultKeyFile::parse(one);
    const VaultKeyFile::Fields second = VaultKeyFile::parse(other);
    return first.password_salt == second.password_salt && first.verification_token == second.verification_token;
}

bool VaultKeyCheck::holds_secrets(Database& database) {
    // A NULL column has a NULL length, which fails the test just as an empty value does, so
    // neither counts as a secret.
    const std::optional<DatabaseRow> row = database.fetchone(
        "SELECT EXISTS (SELECT 1 FROM identities WHERE length(encrypted_password) > 0) "
        "OR EXISTS (SELECT 1 FROM host_user_passwords WHERE length(encrypted_password) > 0) "
        "OR EXISTS (SELECT 1 FROM ssh_keys WHERE length(encrypted_private_key) > 0 "
        "OR length(encrypted_passphrase) > 0)");
    return row && (*row)[0].to_bool();
}

}  // namespace marivelt
