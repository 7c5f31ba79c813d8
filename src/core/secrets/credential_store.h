#pragma once

#include "core/secrets/key_change_gate.h"
#include "core/secrets/stored_secrets.h"
#include "core/secrets/vault_key_file.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace marivelt {

class Database;
class DatabaseConnection;

// The only holder of the vault's master key. It owns "vault.key": it sets the master password, checks a
// password at unlock, forgets the key at lock, changes the password, restores access with the recovery code,
// and re-encrypts every stored secret when the key changes. The master-password dialogs run its calls on the
// worker pool while the GUI thread goes on encrypting and writing (an auto-sync saving its tokens, an edit):
// one lock orders every encrypt-and-write against a change of key, so nothing is written under a key that a
// re-key has already left. Key derivations run outside that lock.
class CredentialStore {
public:
    // Keeps the master key from changing while it lives: what the holder encrypts meanwhile is written before
    // any re-key carries the stored secrets to another key. Encrypting, decrypting and writing may nest
    // inside; a coroutine must not hold it across a suspension.
    class KeyHold {
    public:
        explicit KeyHold(std::recursive_mutex& lock) : _lock(lock) {}

    private:
        std::unique_lock<std::recursive_mutex> _lock;
    };

    // Carries tokens from the key a change of key left to the key it took, without handing either out: given
    // to the listeners of the change, it may be kept and used on any thread. Wipes the keys when released.
    class KeyCarrier {
    public:
        KeyCarrier(QByteArray from_key, QByteArray to_key);
        ~KeyCarrier();
        KeyCarrier(const KeyCarrier&) = delete;
        KeyCarrier& operator=(const KeyCarrier&) = delete;
        // The token under the new key; none for one the old key did not make.
        std::optional<QByteArray> carry(const QByteArray& token) const;

    private:
        QByteArray _from_key;
        QByteArray _to_key;
    };
    // Told of every change of key (a new password, a recovery, a key file taken from the cloud) after the
    // stored secrets were carried and the new key is held, on the thread that made the change, with the key
    // lock held: it must only take the carrier, or hand it to its own thread, never wait for another thread.
    using KeyChangeListener = std::function<void(std::shared_ptr<const KeyCarrier> carrier)>;

    // Every key file holds this text encrypted under its master key; it must never change.
    static constexpr std::string_view VERIFICATION_CONSTANT = "marivelt-vault-verified";

    CredentialStore(Database& database, const QString& vault_key_path);
    // For tests that need to make the file operations fail.
    CredentialStore(Database& database, std::unique_ptr<VaultKeyFile> key_file);
    ~CredentialStore();
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    bool is_unlocked() const { return _unlocked.load(); }
    // Hold it across an encryption and the write of its result.
    [[nodiscard]] KeyHold hold_key() const { return KeyHold(_key_lock); }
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
    // Takes another key file of this vault (a password changed on another device), or of the vault in the
    // cloud that this device joins: `password` (the remembered one when absent) must open it. Every secret
    // stored here is carried from the held key to the file's key without counting as an edit (the rows keep
    // their update times), the file replaces "vault.key" and the store goes on unlocked under its key. False,
    // with nothing changed, when the password does not open the file or the store is locked; a locked store
    // without a key file of its own only writes the file. Raises the errors of the write and the database.
    bool adopt_key_file(const QByteArray& key_file_bytes, const std::optional<QString>& password = std::nullopt);
    // Forgets and wipes the master key and the remembered password.
    void lock();
    // For secrets kept under the master key outside the database (the sync proxy's password in the settings).
    // Until their holder has carried them and called forget_earlier_keys, the keys a change left stay
    // readable, beside "vault.key" under the key that followed, also across a crash or a quit.
    void add_key_change_listener(KeyChangeListener listener);
    // The token under the held key of one made by it or by a key an earlier change left; none while locked
    // or for any other token.
    std::optional<QByteArray> bring_to_held_key(const QByteArray& token) const;
    // Every secret kept outside the database is under the held key: the earlier keys are let go.
    void forget_earlier_keys();
    // True when the password opens the current "vault.key" (or the replacement an interrupted change left
    // beside it) into the very key this store holds. Changes nothing: no key, remembered password or key file.
    // False while locked.
    bool verify_password(const QString& password) const;

    // A change of password or a recovery waits at most this long for a sync run under way (key_changes).
    static constexpr std::chrono::seconds KEY_CHANGE_WAIT{120};
    // What a sync run holds so that the key does not change under it.
    KeyChangeGate& key_changes() { return _key_changes; }

    // Carries the secrets of another database file of this vault (a copy taken before the key changed, with
    // `key_file_bytes` the key file saved beside it) from the key `password` (the remembered one when absent)
    // opens in that file to the held key, without counting as an edit, then runs `then` while the held key cannot
    // change. False, with nothing done, when locked or when the password does not open the file. Raises the errors
    // of the database and those of `then`.
    bool carry_secrets_of_copy(const QString& copy_path, const QByteArray& key_file_bytes,
                               const std::function<void()>& then,
                               const std::optional<QString>& password = std::nullopt);

    // InvalidArgumentError "Wrong current password"; returns the new recovery code. Both changes wait for a sync
    // run under way (StateError after KEY_CHANGE_WAIT).
    QString change_master_password(const QString& current_password, const QString& new_password);
    // InvalidArgumentError with the text for the user on any refusal; returns the new recovery code.
    QString recover_with_code(const QString& recovery_code, const QString& new_password);

    // StateError "Vault is locked — cannot encrypt" / "... cannot decrypt" while locked; decryption raises
    // InvalidTokenError for a value that is not a token under the master key.
    QByteArray encrypt_password(const QString& plaintext) const;
    QString decrypt_password(const QByteArray& token) const;
    QByteArray encrypt_bytes(const QByteArray& data) const;
    QByteArray decrypt_bytes(const QByteArray& token) const;
    // A token of the data under the key of "vault.key" as the file is now: the held key's while the file is
    // its own; after the file was replaced under the running store (a backup restored), the key the remembered
    // password opens in it (one derivation). None while locked, or when the password does not open the file:
    // what is written now would not open after the next unlock.
    std::optional<QByteArray> encrypt_for_key_file(const QByteArray& data) const;
    // The data of a token under the held key; none while locked or for a token of another key. Safe to call
    // from any thread.
    std::optional<QByteArray> try_decrypt_bytes(const QByteArray& token) const;

private:
    struct NewKeyFile;
    // A new key with its key file, made before the key lock is taken.
    struct PreparedKey;

    void require_unlocked_for_encryption() const;
    void require_unlocked_for_decryption() const;
    // The master key that the password opens in the given key file bytes, or empty.
    QByteArray open_key_file(const QByteArray& bytes, const QString& password, int& version) const;
    // The master key that the code unwraps from version-2 key file bytes; InvalidArgumentError otherwise.
    QByteArray unwrap_with_code(const QByteArray& bytes, const QString& recovery_code) const;
    NewKeyFile build_key_file(const QByteArray& master_key, const QByteArray& password_salt) const;
    PreparedKey prepare_key(const QString& new_password) const;
    // Re-keys from the held key, or from `old_key` when given (a recovery, whose key the file holds).
    QString re_key(const QString& new_password, const std::optional<QByteArray>& old_key = std::nullopt);
    // With the key lock held: prepares "vault.key" beside the file, carries every stored secret from one key
    // to the other, puts the file in place and keeps the new key. Undone as far as it can be on failure.
    void switch_key(const QByteArray& from_key, QByteArray to_key, const QByteArray& file_bytes,
                    const QString& password);
    // With the key lock held.
    void remember(QByteArray key, const QString& password);
    // The remembered password, copied under the key lock; empty while locked.
    QString remembered_password() const;
    // Chooses between "vault.key" and a pending replacement left by an interrupted change; empty when the
    // password opens neither in a way that keeps the stored secrets readable.
    QByteArray open_with_pending(QByteArray main_key, const QString& password, int& version);

    Database& _database;
    std::unique_ptr<VaultKeyFile> _key_file;
    // Guards the key, the password and the key file's replacement; taken before the database's lock, never
    // after it.
    mutable std::recursive_mutex _key_lock;
    // Taken before the key lock, never after it.
    KeyChangeGate _key_changes;
    std::vector<KeyChangeListener> _key_change_listeners;
    std::atomic<bool> _unlocked{false};
    QByteArray _master_key;
    QString _password;
};

}  // namespace marivelt
