/*
 * Keeps the rows of host_user_passwords, turning a plain password into an encrypted token on the
 * way in and back into text only when a single entry's password is asked for. Listing maps the
 * rows without calling the credential store, so it needs no key hold. The methods that add, update
 * or decrypt take the hold first and keep it until they return.
 */
#include "core/records/host_user_password_manager.h"

#include "core/database/database.h"
#include "core/database/edit_time.h"
#include "core/secrets/credential_store.h"
#include "utils/errors.h"

namespace marivelt {

HostUserPasswordManager::HostUserPasswordManager(Database& database, const CredentialStore& credentials)
    : _database(database), _credentials(credentials) {}

std::vector<HostUserPassword> HostUserPasswordManager::list_user_passwords(std::int64_t host_id) const {
    return host_user_password_table().read_all(
        _database.fetchall("SELECT " + host_user_password_table().select_list() +
                               " FROM host_user_passwords WHERE host_id = ? ORDER BY sort_order, label",
                           {host_id}));
}

HostUserPassword HostUserPasswordManager::add_user_password(std::int64_t host_id, const QString& label,
                                                            const QString& username, const QString& password) {
    // Held by a named local, so it lasts through the encryption, the INSERT and the read-back.
    const CredentialStore::KeyHold held = _credentials.hold_key();
    // Encrypting comes before the INSERT, so a failure here leaves no row behind. An empty
    // password is encrypted like any other.
    const QByteArray token = _credentials.encrypt_password(password);
    const auto id = _database
                        .execute(
                            "INSERT INTO host_user_passwords (host_id, label, username, encrypted_password, sync_uuid) "
                            "VALUES (?, ?, ?, ?, ?)",
                            {host_id, label, username, token, new_sync_uuid()})
                        .last_row_id;
    // The INSERT names only five columns, so the record is built from the stored row, which also
    // has the new id and what the database filled in.
    auto row = _database.fetchone(
        "SELECT " + host_user_password_table().select_list() + " FROM host_user_passwords WHERE id = ?", {id});
    if (!row) throw StateError("The new user password could not be read back");
    return host_user_password_table().read(std::move(*row));
}

void HostUserPasswordManager::update_user_password(std::int64_t entry_id, const QString& label, const QString& username,
                                                   const std::optional<QString>& password) {
    const CredentialStore::KeyHold held = _credentials.hold_key();
    // Only a missing password keeps the stored token: one that is present but empty is encrypted
    // and replaces it.
    if (password) {
        _database.execute("UPDATE host_user_passwords SET label = ?, username = ?, encrypted_password = ?, " +
                              SET_EDIT_TIME + " WHERE id = ?",
                          {label, username, _credentials.encrypt_password(*password), entry_id});
    } else {
        _database.execute("UPDATE host_user_passwords SET label = ?, username = ?, " + SET_EDIT_TIME + " WHERE id = ?",
                          {label, username, entry_id});
    }
}

void HostUserPasswordManager::delete_user_password(std::int64_t entry_id) {
    _database.delete_synced("host_user_passwords", QStringLiteral("host_user_passwords"), "id = ?", {entry_id});
}

std::optional<QString> HostUserPasswordManager::get_decrypted_user_password(std::int64_t entry_id) const {
    // Taken before the row is read, so that the token and the key that decrypts it belong together
    // even if a change of key is waiting.
    const CredentialStore::KeyHold held = _credentials.hold_key();
    const auto row = _database.fetchone("SELECT encrypted_password FROM host_user_passwords WHERE id = ?", {entry_id});
    // A NULL token gives the same answer as a missing row, and both return before any decryption
    // is tried.
    if (!row || (*row)[0].is_null()) return std::nullopt;
    return _credentials.decrypt_password((*row)[0].to_bytes());
}

}  // namespace marivelt
