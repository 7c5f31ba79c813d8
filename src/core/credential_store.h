#pragma once

#include "core/vault_key_file.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string_view>

namespace marivelt {

class Database;

// The only holder of the vault's master key. It owns "vault.key": it sets the master password, checks a
// password at unlock, forgets the key at lock, changes the password, restores access with the recovery code,
// and re-encrypts every stored secret when the key changes. GUI thread only; no lock of its own.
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
    // Forgets and wipes the master key and the remembered password.
    void lock();

    // StateError "Vault is locked — cannot encrypt" / "... cannot decrypt" while locked; decryption raises
    // InvalidTokenError for a value that is not a token under the master key.
    QByteArray encrypt_password(const QString& plaintext) const;
    QString decrypt_password(const QByteArray& token) const;
    QByteArray encrypt_bytes(const QByteArray& data) const;
    QByteArray decrypt_bytes(const QByteArray& token) const;

private:
    struct NewKeyFile;

    void require_unlocked_for_encryption() const;
    void require_unlocked_for_decryption() const;
    // The master key that the password opens in the given key file bytes, or empty.
    QByteArray open_key_file(const QByteArray& bytes, const QString& password, int& version) const;
    NewKeyFile build_key_file(const QByteArray& master_key, const QByteArray& password_salt) const;
    void remember(QByteArray key, const QString& password);

    Database& _database;
    std::unique_ptr<VaultKeyFile> _key_file;
    QByteArray _master_key;
    QString _password;
};

}  // namespace marivelt
