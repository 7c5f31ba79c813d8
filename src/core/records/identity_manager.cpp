/*
 * Stores login identities in the identities table and decides, at each write, what becomes of the
 * encrypted password. Updates given an optional password are first turned into a keep, clear or
 * set action, and the overload that takes this action does the writing. Reads return the mapped
 * record, while the plain password comes only from its own method. Deleting an identity also
 * reaches into the hosts that refer to it.
 */
#include "core/records/identity_manager.h"

#include "core/database/database.h"
#include "core/database/edit_time.h"
#include "core/records/host_manager.h"
#include "core/secrets/credential_store.h"

namespace marivelt {

IdentityManager::IdentityManager(Database& database, const CredentialStore& credentials)
    : _database(database), _credentials(credentials) {}

std::int64_t IdentityManager::create_identity(const QString& label, const QString& username, const QString& auth_type,
                                              const std::optional<QString>& password,
                                              std::optional<std::int64_t> ssh_key_id, std::int64_t vault_id) {
    const CredentialStore::KeyHold held = _credentials.hold_key();
    // An absent or empty password skips the encryption and leaves this value as constructed, so an
    // identity without a password can be created while the vault is locked.
    DatabaseValue secret;
    if (password && !password->isEmpty()) secret = _credentials.encrypt_password(*password);
    return _database
        .execute(
            "INSERT INTO identities (vault_id, label, username, auth_type, encrypted_password, ssh_key_id, sync_uuid) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {vault_id, label, username, auth_type, secret, ssh_key_id, new_sync_uuid()})
        .last_row_id;
}

void IdentityManager::update_identity(std::int64_t identity_id, const QString& label, const QString& username,
                                      const QString& auth_type, const std::optional<QString>& password,
                                      std::optional<std::int64_t> ssh_key_id) {
    // Covers the lock check as well as the write, so the choice between clearing and keeping still
    // fits when the row is updated. The overload called below takes a hold of its own while this
    // one lasts, so holds must be able to nest on one thread.
    const CredentialStore::KeyHold held = _credentials.hold_key();
    // A locked vault cannot tell an emptied field from an unknown password: the stored one stays.
    PasswordUpdate change = _credentials.is_unlocked() ? PasswordUpdate::clear() : PasswordUpdate::keep();
    // A non-empty password wins over both defaults. For example, "" gives clear while unlocked and
    // keep while locked, but "abc" gives set in either state, and while locked the encryption in
    // the overload then raises.
    if (password && !password->isEmpty()) change = PasswordUpdate::set(*password);
    update_identity(identity_id, label, username, auth_type, change, ssh_key_id);
}

void IdentityManager::update_identity(std::int64_t identity_id, const QString& label, const QString& username,
                                      const QString& auth_type, const PasswordUpdate& password,
                                      std::optional<std::int64_t> ssh_key_id) {
    const CredentialStore::KeyHold held = _credentials.hold_key();
    // Each action has its own statement, so encrypted_password is named only where it is to
    // change; all three write the other fields and the edit time. A new action needs a case here,
    // or the update would write nothing.
    switch (password.action) {
        case PasswordUpdate::Action::set:
            // The encryption runs while the parameters are being built, before the statement is
            // executed, so if it raises the row keeps its old label and username too.
            _database.execute(
                "UPDATE identities SET label = ?, username = ?, auth_type = ?, encrypted_password = ?, "
                "ssh_key_id = ?, " +
                    SET_EDIT_TIME + " WHERE id = ?",
                {label, username, auth_type, _credentials.encrypt_password(password.password), ssh_key_id,
                 identity_id});
            return;
        case PasswordUpdate::Action::clear:
            _database.execute(
                "UPDATE identities SET label = ?, username = ?, auth_type = ?, encrypted_password = NULL, "
                "ssh_key_id = ?, " +
                    SET_EDIT_TIME + " WHERE id = ?",
                {label, username, auth_type, ssh_key_id, identity_id});
            return;
        case PasswordUpdate::Action::keep:
            _database.execute("UPDATE identities SET label = ?, username = ?, auth_type = ?, ssh_key_id = ?, " +
                                  SET_EDIT_TIME + " WHERE id = ?",
                              {label, username, auth_type, ssh_key_id, identity_id});
            return;
    }
}

std::optional<Identity> IdentityManager::get_identity(std::int64_t identity_id) const {
    auto row =
        _database.fetchone("SELECT " + identity_table().select_list() + " FROM identities WHERE id = ?", {identity_id});
    if (!row) return std::nullopt;
    return identity_table().read(std::move(*row));
}

std::optional<QString> IdentityManager::get_decrypted_password(std::int64_t identity_id) const {
    // Spans the read and the decryption, so no change of key can fall between fetching the token
    // and using it.
    const CredentialStore::KeyHold held = _credentials.hold_key();
    const auto row = _database.fetchone("SELECT encrypted_password FROM identities WHERE id = ?", {identity_id});
    // Checked before decrypting, so an identity without a stored password gives none even while
    // the vault is locked.
    if (!row || (*row)[0].is_null()) return std::nullopt;
    return _credentials.decrypt_password((*row)[0].to_bytes());
}

std::vector<Identity> IdentityManager::list_identities(std::int64_t vault_id) const {
    return identity_table().read_all(_database.fetchall(
        "SELECT " + identity_table().select_list() + " FROM identities WHERE vault_id = ? ORDER BY label", {vault_id}));
}

void IdentityManager::delete_identity(std::int64_t identity_id) {
    // The deletion and the clearing of references share one connection, in this order: the hosts
    // are touched only once the identity is known to have been there.
    _database.connection([&](DatabaseConnection& connection) {
        // Zero means that no row had this id, so there is nothing for the hosts to forget.
        if (connection.delete_synced("identities", QStringLiteral("identities"), "id = ?", {identity_id}) == 0) return;
        HostManager::clear_identity_references(connection, identity_id);
    });
}

}  // namespace marivelt
