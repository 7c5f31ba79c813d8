#pragma once

#include "core/models/credential.h"
#include "core/models/host_user_password.h"
#include "core/secrets/vault_key_file.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace marivelt {

class Database;
class DatabaseConnection;

// The only holder of the vault's master key. It owns "vault.key": it sets the master password, checks a
// password at unlock, forgets the key at lock, changes the password, restores access with the recovery code,
// and re-encrypts every stored secret when the key changes. No lock of its own: one thread at a time. The
// master-password dialogs run its key derivations on the worker pool and keep every other use of it off
// (their busy state) until the call has ended.
class CredentialStore {
public:
    // Every key file holds this text encrypted under its master key; it must never change.
    static constexpr std::string_view VERIFICATION_CONSTANT = "marivelt-vault-verified";

    CredentialStore(Database& database, const QString& vault_key_path);
    // For tests that need to make the file operations fail.
    CredentialStore(Database& database, std::unique_ptr<VaultKeyFile> key_file);
    ~CredentialStore();
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    bool is_unlocked() const { return !_master_key.isEmpty(); }
    // "vault.key" exists, whatever it holds.
    bool has_master_password() const;
    // "vault.key" is in the layout that carries recovery data. Reads the file on every call.
    bool has_recovery() const;

    // Writes a new "vault.key" and unlocks; returns the new recovery code. Secrets stored under an earlier key
    // stay as they are.
    QString set_master_password(const QString& password);
    // True when the password opens "vault.key". A wrong password leaves an unlocked store as it was.
    bool unlock(const QString& password);
    // Unlocks again with the remembered password, after "vault.key" was replaced from outside.
    bool re_derive_key();
    // True when the remembered password opens the given key file bytes, as re_derive_key would once they
    // replaced "vault.key". Changes nothing; false while locked.
    bool opens_with_remembered_password(const QByteArray& key_file_bytes) const;
    // Forgets and wipes the master key and the remembered password.
    void lock();
    // True when the password opens the current "vault.key" (or the replacement an interrupted change left
    // beside it) into the very key this store holds. Changes nothing: no key, remembered password or key file.
    // False while locked.
    bool verify_password(const QString& password) const;

    // InvalidArgumentError "Wrong current password"; returns the new recovery code.
    QString change_master_password(const QString& current_password, const QString& new_password);
    // InvalidArgumentError with the text for the user on any refusal; returns the new recovery code.
    QString recover_with_code(const QString& recovery_code, const QString& new_password);

    // StateError "Vault is locked — cannot encrypt" / "... cannot decrypt" while locked; decryption raises
    // InvalidTokenError for a value that is not a token under the master key.
    QByteArray encrypt_password(const QString& plaintext) const;
    QString decrypt_password(const QByteArray& token) const;
    QByteArray encrypt_bytes(const QByteArray& data) const;
    QByteArray decrypt_bytes(const QByteArray& token) const;

    // Identities. A password is stored encrypted; creating or updating with a non-empty password while locked
    // raises "Vault is locked — cannot encrypt". An update without a password clears the stored one while
    // unlocked and keeps it while locked.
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
    std::optional<QString> get_decrypted_password(std::int64_t identity_id) const;
    std::vector<Identity> list_identities(std::int64_t vault_id = 1) const;
    // Leaves a tombstone and clears the hosts that named the identity, so that a later identity given the
    // same id is not taken for it.
    void delete_identity(std::int64_t identity_id);

    // Further accounts of one host.
    std::vector<HostUserPassword> list_user_passwords(std::int64_t host_id) const;
    HostUserPassword add_user_password(std::int64_t host_id, const QString& label, const QString& username,
                                       const QString& password);
    // Without a password the stored one is kept.
    void update_user_password(std::int64_t entry_id, const QString& label, const QString& username,
                              const std::optional<QString>& password);
    void delete_user_password(std::int64_t entry_id);
    std::optional<QString> get_decrypted_user_password(std::int64_t entry_id) const;

private:
    struct NewKeyFile;

    void require_unlocked_for_encryption() const;
    void require_unlocked_for_decryption() const;
    // The master key that the password opens in the given key file bytes, or empty.
    QByteArray open_key_file(const QByteArray& bytes, const QString& password, int& version) const;
    // The master key that the code unwraps from version-2 key file bytes; InvalidArgumentError otherwise.
    QByteArray unwrap_with_code(const QByteArray& bytes, const QString& recovery_code) const;
    NewKeyFile build_key_file(const QByteArray& master_key, const QByteArray& password_salt) const;
    QString re_key(const QByteArray& old_key, const QString& new_password);
    void remember(QByteArray key, const QString& password);
    // Chooses between "vault.key" and a pending replacement left by an interrupted change; empty when the
    // password opens neither in a way that keeps the stored secrets readable.
    QByteArray open_with_pending(QByteArray main_key, const QString& password, int& version);
    void reencrypt_secrets(DatabaseConnection& connection, const QByteArray& from_key, const QByteArray& to_key);
    std::vector<QByteArray> stored_secrets() const;

    Database& _database;
    std::unique_ptr<VaultKeyFile> _key_file;
    QByteArray _master_key;
    QString _password;
};

}  // namespace marivelt
