/*
 * Keeps the master key of the vault in memory while it is unlocked and encrypts secrets with it.
 * The key is derived from the password and a salt in the key file, and a verification token in
 * that file proves it. _key_lock guards the held key, the password and changes to the key file;
 * slow derivations mostly run outside it, so state is checked again once it is taken. A key change
 * writes a pending key file, re-encrypts the stored secrets, then puts the file in place. The next
 * unlock uses a leftover pending file to finish or drop an interrupted change.
 */
#include "core/secrets/credential_store.h"

#include "core/database/database.h"
#include "core/secrets/earlier_keys.h"
#include "utils/crypto.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace marivelt {

namespace {

const Logger credential_store_log("marivelt.core.credential_store");

// Tokens in existing key files decrypt to these exact bytes, so altering the constant would make
// correct passwords look wrong.
static_assert(CredentialStore::VERIFICATION_CONSTANT.size() == 23);

QByteArray verification_constant() {
    return QByteArray(CredentialStore::VERIFICATION_CONSTANT.data(),
                      static_cast<qsizetype>(CredentialStore::VERIFICATION_CONSTANT.size()));
}

// An unshared copy, so that wiping it later cannot miss a buffer shared with the caller.
QByteArray deep_copy(const QByteArray& bytes) {
    return QByteArray(bytes.constData(), bytes.size());
}
QString deep_copy(const QString& text) {
    return QString(text.constData(), text.size());
}

// The sizes are compared first because CRYPTO_memcmp reads the same length from both. An empty
// key, the result of a wrong password, thus differs from any real one.
bool same_key(const QByteArray& one, const QByteArray& other) {
    return one.size() == other.size() && CRYPTO_memcmp(one.constData(), other.constData(), size_t(one.size())) == 0;
}

// Lets a code be typed loosely: "ab12-cd 34" becomes "AB12CD34". The result must equal the text
// build_key_file derived the recovery key from.
QString normalise_recovery_code(const QString& code) {
    QString normalised = code;
    normalised.remove(QLatin1Char('-'));
    normalised.remove(QLatin1Char(' '));
    return normalised.toUpper();
}

// A derivation made outside the key lock is kept only while the file it came from is still in place; a
// store that raced this often derives under the lock instead.
constexpr int UNLOCKED_DERIVATION_ATTEMPTS = 3;

}  // namespace

// The recovery code is in clear text here and goes back to the caller; the file bytes hold just
// the master key wrapped under a key derived from it.
struct CredentialStore::NewKeyFile {
    QByteArray bytes;
    QString recovery_code;
};

// The two belong together: the file's token and wrapped key were made with this key.
struct CredentialStore::PreparedKey {
    QByteArray key;
    NewKeyFile file;
};

CredentialStore::CredentialStore(Database& database, const QString& vault_key_path)
    : CredentialStore(database, std::make_unique<VaultKeyFile>(vault_key_path)) {}

CredentialStore::CredentialStore(Database& database, std::unique_ptr<VaultKeyFile> key_file)
    : _database(database), _key_file(std::move(key_file)) {}

CredentialStore::~CredentialStore() {
    secure_wipe(_master_key);
    secure_wipe(_password);
}

bool CredentialStore::has_master_password() const {
    return _key_file->exists();
}

// Recovery needs the wrapped key, which is read from version 2 files alone.
bool CredentialStore::has_recovery() const {
    return _key_file->exists() && VaultKeyFile::is_version_2(_key_file->read());
}

// Starts a vault with a new salt, key and recovery code, and leaves the store unlocked. Stored
// secrets are not re-encrypted, so a password change must go through change_master_password. The
// returned code is not kept by the store.
QString CredentialStore::set_master_password(const QString& password) {
    const QByteArray salt = generate_salt();
    QByteArray key = derive_key(password, salt);
    NewKeyFile file;
    try {
        file = build_key_file(key, salt);
        const std::lock_guard held(_key_lock);
        // Written straight into place, without a pending stage, because no secrets have to follow.
        // The key is remembered last, so a failed write leaves the held key as it was.
        _key_file->write(file.bytes);
        _key_file->discard_pending();
        // A new vault: nothing stored under the keys of the one it replaces is carried.
        _key_file->discard_earlier_keys();
        remember(std::move(key), password);
    } catch (...) {
        secure_wipe(key);
        throw;
    }
    credential_store_log.info("Master password set (v2 format with recovery)");
    return file.recovery_code;
}

// Returns false when there is no key file or the password opens neither the current nor a usable
// pending one. On success the key and password are remembered, also if the store was unlocked
// before.
bool CredentialStore::unlock(const QString& password) {
    for (int attempt = 1;; ++attempt) {
        // With a limit of 3, attempts 1 and 2 derive first and lock afterwards. Attempt 3 locks
        // first, so the file cannot be changed by this store during the derivation and the loop
        // ends.
        const bool derive_held = attempt >= UNLOCKED_DERIVATION_ATTEMPTS;
        std::unique_lock held(_key_lock, std::defer_lock);
        if (derive_held) held.lock();
        if (!_key_file->exists()) return false;
        const QByteArray bytes = _key_file->read();
        int version = 1;
        QByteArray key = open_key_file(bytes, password, version);
        if (!derive_held) {
            held.lock();
            // A re-key put another file in place meanwhile: the key derived from the old one is stale.
            if (!_key_file->exists() || _key_file->read() != bytes) {
                secure_wipe(key);
                // Leaving the iteration destroys the lock object, so the next derivation runs
                // unlocked again.
                continue;
            }
        }
        // Reached even with an empty key, since the password may be the new one that opens only
        // the pending file.
        if (_key_file->has_pending()) key = open_with_pending(std::move(key), password, version);
        if (key.isEmpty()) {
            credential_store_log.warning("Failed to unlock vault — wrong password");
            return false;
        }
        remember(std::move(key), password);
        credential_store_log.info(version == 2 ? "Vault unlocked (v2 format)" : "Vault unlocked (v1 format)");
        return true;
    }
}

// Unlocks again from the key file now in place, using the password already held. This works on a
// copy, because unlock wipes the stored password before it stores the new one.
bool CredentialStore::re_derive_key() {
    // The password is remembered exactly while the store is unlocked.
    QString password = remembered_password();
    if (password.isEmpty()) return false;
    const bool unlocked = unlock(password);
    secure_wipe(password);
    return unlocked;
}

// Tries a key file without adopting it: the derived key is wiped and the held state is untouched.
// A locked store answers false.
bool CredentialStore::opens_with_remembered_password(const QByteArray& key_file_bytes) const {
    QString password = remembered_password();
    if (password.isEmpty()) return false;
    int version = 1;
    QByteArray key = open_key_file(key_file_bytes, password, version);
    secure_wipe(password);
    const bool opened = !key.isEmpty();
    secure_wipe(key);
    return opened;
}

// Takes a key file made elsewhere. A locked store without a key file just stores it and stays
// locked. An unlocked one needs a password that opens the file, the given one or else the
// remembered one, and then either replaces the file or moves its secrets to the new key. False
// means nothing was taken.
bool CredentialStore::adopt_key_file(const QByteArray& key_file_bytes, const std::optional<QString>& password) {
    if (!VaultKeyFile::is_well_formed(key_file_bytes)) return false;
    {
        const std::lock_guard held(_key_lock);
        if (!is_unlocked()) {
            // Nothing here is under a key this store knows: only a device without a key file of its own takes
            // one while locked.
            if (_key_file->exists()) return false;
            _key_file->write(key_file_bytes);
            _key_file->discard_pending();
            credential_store_log.info("Took the vault key file of the cloud");
            return true;
        }
    }
    // The derivation runs between the two locked sections, so the store may be locked meanwhile;
    // that is why is_unlocked is asked again below.
    QString pass = password ? deep_copy(*password) : remembered_password();
    int version = 1;
    QByteArray key = pass.isEmpty() ? QByteArray() : open_key_file(key_file_bytes, pass, version);
    if (key.isEmpty()) {
        secure_wipe(pass);
        credential_store_log.warning("The other vault key file does not open with this password");
        return false;
    }
    try {
        const std::lock_guard held(_key_lock);
        if (!is_unlocked()) {
            secure_wipe(key);
            secure_wipe(pass);
            return false;
        }
        const QByteArray from_key = deep_copy(_master_key);
        // With an equal key the stored secrets are readable as they are, so replacing the file is
        // enough.
        if (same_key(from_key, key)) {
            _key_file->write(key_file_bytes);
            _key_file->discard_pending();
            remember(std::move(key), pass);
        } else {
            // Passes the key on by move; switch_key then wipes it on its own failure paths.
            switch_key(from_key, std::move(key), key_file_bytes, pass);
        }
    } catch (...) {
        secure_wipe(key);
        secure_wipe(pass);
        throw;
    }
    secure_wipe(pass);
    credential_store_log.info("Took another vault key file; the stored secrets follow its key");
    return true;
}

void CredentialStore::lock() {
    const std::lock_guard held(_key_lock);
    _unlocked = false;
    secure_wipe(_master_key);
    secure_wipe(_password);
    credential_store_log.info("Vault locked");
}

// Checks a password without changing the held key. The held key is copied under the lock so that
// the derivation can run outside it.
bool CredentialStore::verify_password(const QString& password) const {
    QByteArray held_key;
    {
        const std::lock_guard held(_key_lock);
        if (!is_unlocked() || !_key_file->exists()) return false;
        held_key = deep_copy(_master_key);
    }
    // Opening the file is not enough: the derived key must also equal the held one, which fails if
    // the file was replaced by one under another key.
    auto opens_held_key = [&](const QByteArray& bytes) {
        int version = 1;
        QByteArray key = open_key_file(bytes, password, version);
        const bool same = same_key(key, held_key);
        secure_wipe(key);
        return same;
    };
    bool verified = opens_held_key(_key_file->read());
    // After a change whose key file could not be put in place, the store works with the pending key.
    if (!verified && _key_file->has_pending()) {
        try {
            verified = opens_held_key(_key_file->read_pending());
        } catch (const IoError& error) {
            credential_store_log.warning("Ignoring an unreadable pending vault key: %s", error.what());
        }
    }
    secure_wipe(held_key);
    return verified;
}

// Goes through unlock rather than verify_password, so it also works on a locked store and settles
// a pending change before a new one begins.
QString CredentialStore::change_master_password(const QString& current_password, const QString& new_password) {
    if (!unlock(current_password)) throw InvalidArgumentError("Wrong current password");
    return re_key(new_password);
}

// Replaces a forgotten password. The code unwraps the master key, which is handed to re_key as the
// old key, since the store may be locked and hold none. re_key also creates a new code, and the
// key file it puts in place no longer answers to the one used here.
QString CredentialStore::recover_with_code(const QString& recovery_code, const QString& new_password) {
    if (!_key_file->exists()) throw InvalidArgumentError("No vault found");
    const QByteArray bytes = _key_file->read();
    if (!VaultKeyFile::is_version_2(bytes)) {
        throw InvalidArgumentError(
            "Recovery not available for this vault. Change the password while logged in to enable recovery.");
    }
    QByteArray master_key;
    // A change interrupted after its commit showed its new code already: that code opens the pending file.
    if (_key_file->has_pending()) {
        try {
            // Succeeds only for the code shown by the interrupted change. Any other code raises
            // InvalidArgumentError, which is swallowed so that the current file gets its turn.
            master_key = unwrap_with_code(_key_file->read_pending(), recovery_code);
            const std::lock_guard held(_key_lock);
            _key_file->commit_pending();
            credential_store_log.info("Completed an interrupted master password change");
        } catch (const InvalidArgumentError&) {
        } catch (const IoError& error) {
            credential_store_log.warning("Ignoring an unreadable pending vault key: %s", error.what());
        }
    }
    // Still empty when there is no pending file, it could not be read, or this code does not open
    // it. The bytes are those read before any commit above.
    if (master_key.isEmpty()) master_key = unwrap_with_code(bytes, recovery_code);
    credential_store_log.info("Vault recovery successful, rekeying");
    try {
        QString new_code = re_key(new_password, master_key);
        secure_wipe(master_key);
        return new_code;
    } catch (...) {
        secure_wipe(master_key);
        throw;
    }
}

// Derives the recovery key from the code and its own salt, unwraps the master key with it, and
// then proves that key against the verification token. Each failure wipes what was derived so far
// and reports an invalid argument.
QByteArray CredentialStore::unwrap_with_code(const QByteArray& bytes, const QString& recovery_code) const {
    if (!VaultKeyFile::is_version_2(bytes)) throw InvalidArgumentError("Invalid recovery code");
    const VaultKeyFile::Fields fields = VaultKeyFile::parse(bytes);
    QString code = normalise_recovery_code(recovery_code);
    QByteArray recovery_key = derive_key(code, fields.recovery_salt);
    secure_wipe(code);
    QByteArray master_key;
    try {
        master_key = decrypt(fields.wrapped_key, recovery_key);
    } catch (const InvalidTokenError&) {
        secure_wipe(recovery_key);
        throw InvalidArgumentError("Invalid recovery code");
    }
    secure_wipe(recovery_key);
    QByteArray constant;
    try {
        constant = decrypt(fields.verification_token, master_key);
    } catch (const std::exception&) {
        // An unwrapped value that is no key at all is as wrong as one that does not open the token.
        secure_wipe(master_key);
        throw InvalidArgumentError("Invalid recovery code");
    }
    // Opening the token is not sufficient; its content must be the expected constant.
    if (constant != verification_constant()) {
        secure_wipe(master_key);
        throw InvalidArgumentError("Recovery code mismatch");
    }
    return master_key;
}

// Makes a key and its file in memory only. Nothing is written, so a later failure needs no more
// than wiping the key.
CredentialStore::PreparedKey CredentialStore::prepare_key(const QString& new_password) const {
    const QByteArray salt = generate_salt();
    PreparedKey prepared;
    prepared.key = derive_key(new_password, salt);
    try {
        prepared.file = build_key_file(prepared.key, salt);
    } catch (...) {
        secure_wipe(prepared.key);
        throw;
    }
    return prepared;
}

// Moves the vault to a new password. A recovery passes the old key; otherwise the held key is used
// and the store must be unlocked. Returns the new recovery code, and throws StateError when locked
// or when a sync does not end within the wait.
QString CredentialStore::re_key(const QString& new_password, const std::optional<QByteArray>& old_key) {
    // The two derivations of the new file run before the lock: writers wait only for the re-encryption.
    PreparedKey prepared = prepare_key(new_password);
    // A sync run under way ends first: it would otherwise write rows under the key left behind, and record the
    // new key file as synced without uploading it.
    if (!_key_changes.begin_key_change(KEY_CHANGE_WAIT)) {
        secure_wipe(prepared.key);
        throw StateError("A sync is still under way; change the password when it has ended");
    }
    // Reopens the gate on every way out, including a throw. It is created only after
    // begin_key_change succeeded, and the key lock, taken in the inner block, is released before
    // it.
    struct ChangeEnd {
        KeyChangeGate& gate;
        ~ChangeEnd() { gate.end_key_change(); }
    } change_end{_key_changes};
    try {
        const std::lock_guard held(_key_lock);
        QByteArray from_key;
        if (old_key) {
            // An unshared copy, because it is wiped below and the caller still owns and wipes its
            // own key.
            from_key = deep_copy(*old_key);
        } else {
            if (!is_unlocked()) throw StateError("Vault is locked — cannot encrypt");
            // Whatever key is held now is the one the stored secrets are under, also after a key taken from the
            // cloud since the current password was checked.
            from_key = deep_copy(_master_key);
        }
        switch_key(from_key, std::move(prepared.key), prepared.file.bytes, new_password);
        secure_wipe(from_key);
    } catch (...) {
        secure_wipe(prepared.key);
        throw;
    }
    credential_store_log.info("Vault rekeyed successfully");
    return prepared.file.recovery_code;
}

// Moves the stored secrets from one key to another together with the key file. The caller holds
// _key_lock. The order is pending file, record of earlier keys, secrets, key file, held key,
// listeners; so at each point a file on disk opens the secrets as they are then. On a throw the
// held key is still the old one.
void CredentialStore::switch_key(const QByteArray& from_key, QByteArray to_key, const QByteArray& file_bytes,
                                 const QString& password) {
    // Kept beside "vault.key" until the secrets are committed under the new key, so that a crash in between
    // can be completed at the next unlock.
    _key_file->write_pending(file_bytes);
    // Secrets kept outside the database follow only after the change: until they have, the key left behind
    // stays readable under the new one.
    const QByteArray earlier_before = _key_file->read_earlier_keys();
    // Must not throw, as it runs while another exception is being handled; a failure is logged
    // instead.
    auto restore_earlier = [&]() noexcept {
        try {
            _key_file->write_earlier_keys(earlier_before);
        } catch (const std::exception& error) {
            credential_store_log.warning("Could not restore the record of earlier vault keys: %s", error.what());
        }
    };
    try {
        // Recorded before the secrets move, so that a crash afterwards still leaves the old key
        // recoverable for secrets kept outside the database.
        _key_file->write_earlier_keys(EarlierKeys::after_change(earlier_before, from_key, to_key));
        _database.connection(
            [&](DatabaseConnection& connection) { StoredSecrets::carry(connection, from_key, to_key); });
    } catch (...) {
        restore_earlier();
        // "vault.key" has not been touched yet, so dropping the pending file leaves the old
        // password in force.
        _key_file->discard_pending();
        secure_wipe(to_key);
        throw;
    }
    try {
        // Until this succeeds the pending file is what tells open_with_pending that the change had
        // got this far.
        _key_file->commit_pending();
    } catch (const std::exception& rename_error) {
        // The secrets are under the new key but "vault.key" still holds the old one: carry them back.
        bool undone = false;
        try {
            // The same step with the keys swapped.
            _database.connection(
                [&](DatabaseConnection& connection) { StoredSecrets::carry(connection, to_key, from_key); });
            undone = true;
        } catch (const std::exception& undo_error) {
            // Neither way worked: the secrets stay under the new key, which the pending file records; the next
            // unlock with the new password puts it in place. Until then this store keeps working with it.
            credential_store_log.exception(undo_error, "Could not put the new vault key in place: %s",
                                           rename_error.what());
        }
        if (undone) {
            restore_earlier();
            _key_file->discard_pending();
            secure_wipe(to_key);
            // Throws the failure of the commit again; the inner try has ended, so this is the
            // outer exception.
            throw;
        }
    }
    // Built before remember takes to_key away. It is shared so that a listener can keep it and
    // carry its secret later; without listeners no extra key copies are made.
    const auto carrier = _key_change_listeners.empty()
                             ? nullptr
                             : std::make_shared<const KeyCarrier>(deep_copy(from_key), deep_copy(to_key));
    // Before the listeners: one that carries at once does so to the key now held.
    remember(std::move(to_key), password);
    // The change is already in force, so one failing listener is logged and the others still run.
    // They are called with the key lock held.
    for (const KeyChangeListener& listener : _key_change_listeners) {
        try {
            listener(carrier);
        } catch (const std::exception& failure) {
            credential_store_log.warning("A secret kept outside the database was not carried to the new key: %s",
                                         failure.what());
        }
    }
}

// Listeners stay for the life of the store; there is no removal, so whatever a listener refers to
// must last as long.
void CredentialStore::add_key_change_listener(KeyChangeListener listener) {
    const std::lock_guard held(_key_lock);
    _key_change_listeners.push_back(std::move(listener));
}

// For a token kept outside the database that may have missed one or more key changes. Uses the
// recorded earlier keys and the held key; a locked store gives nothing.
std::optional<QByteArray> CredentialStore::bring_to_held_key(const QByteArray& token) const {
    const std::lock_guard held(_key_lock);
    if (!is_unlocked()) return std::nullopt;
    return EarlierKeys::bring_to(token, _key_file->read_earlier_keys(), _master_key);
}

// Call it once the secrets outside the database have been carried: a token still under an earlier
// key can no longer be brought over by bring_to_held_key.
void CredentialStore::forget_earlier_keys() {
    const std::lock_guard held(_key_lock);
    _key_file->discard_earlier_keys();
}

CredentialStore::KeyCarrier::KeyCarrier(QByteArray from_key, QByteArray to_key)
    : _from_key(std::move(from_key)), _to_key(std::move(to_key)) {}

// Runs when the last listener lets go of the shared carrier, so both keys stay in memory until
// then.
CredentialStore::KeyCarrier::~KeyCarrier() {
    secure_wipe(_from_key);
    secure_wipe(_to_key);
}

// Re-encrypts one token from the old key to the new. A token that the old key does not open, such
// as one already carried, gives nothing.
std::optional<QByteArray> CredentialStore::KeyCarrier::carry(const QByteArray& token) const {
    try {
        QByteArray plain = decrypt(token, _from_key);
        QByteArray carried = encrypt(plain, _to_key);
        secure_wipe(plain);
        return carried;
    } catch (const InvalidTokenError&) {
        return std::nullopt;
    }
}

// Settles a leftover pending file during unlock, with the key lock held. The stored secrets
// decide: the key that opens more of them shows whether the interrupted change reached the
// database. Returns the key to hold, or an empty one when this password cannot open the secrets;
// version is changed only if the pending file wins.
QByteArray CredentialStore::open_with_pending(QByteArray main_key, const QString& password, int& version) {
    int pending_version = 2;
    QByteArray pending_key;
    try {
        pending_key = open_key_file(_key_file->read_pending(), password, pending_version);
    } catch (const IoError& error) {
        credential_store_log.warning("Ignoring an unreadable pending vault key: %s", error.what());
    }
    const std::vector<QByteArray> secrets = StoredSecrets::tokens(_database);
    // Counts the secrets a key opens. With five secrets already carried, the new password gives 0
    // for the main key and 5 for the pending one, so the change is finished. With none carried,
    // the old password gives 5 and 0, and the pending file is dropped.
    auto secrets_under = [&](const QByteArray& key) {
        if (key.isEmpty()) return std::ptrdiff_t{0};
        return std::count_if(secrets.begin(), secrets.end(),
                             [&](const QByteArray& token) { return token_matches_key(token, key); });
    };
    const auto under_main = secrets_under(main_key);
    const auto under_pending = secrets_under(pending_key);

    // Without any secrets the counts say nothing, so the pending file wins only if the password
    // does not open the main one. If both open, the main file is kept.
    if (!pending_key.isEmpty() && (under_pending > under_main || (secrets.empty() && main_key.isEmpty()))) {
        // The interrupted change had committed its secrets: finish it.
        _key_file->commit_pending();
        credential_store_log.info("Completed an interrupted master password change");
        secure_wipe(main_key);
        version = pending_version;
        return pending_key;
    }
    const bool pending_opened = !pending_key.isEmpty();
    secure_wipe(pending_key);
    // The pending file is left in place here, since this password alone does not show which file
    // is the right one.
    if (main_key.isEmpty()) {
        if (pending_opened) {
            credential_store_log.warning(
                "An interrupted master password change did not complete — unlock with the previous password");
        }
        return main_key;
    }
    // The password opens the main file but none of the secrets. Unlocking would hold a key that
    // reads nothing, and dropping the pending file could lose the only one that does.
    if (under_main == 0 && !secrets.empty()) {
        // The stored secrets are under some other key, most likely the pending one whose password this is not.
        credential_store_log.warning("An interrupted master password change is pending — unlock with the new password");
        secure_wipe(main_key);
        return {};
    }
    // The change never reached the database: its prepared key file is stale.
    _key_file->discard_pending();
    return main_key;
}

// The text is encrypted as UTF-8. The lock is held from the check to the end, so the key cannot be
// wiped or replaced in between.
QByteArray CredentialStore::encrypt_password(const QString& plaintext) const {
    const std::lock_guard held(_key_lock);
    require_unlocked_for_encryption();
    return encrypt(plaintext.toUtf8(), _master_key);
}

QString CredentialStore::decrypt_password(const QByteArray& token) const {
    const std::lock_guard held(_key_lock);
    require_unlocked_for_decryption();
    return QString::fromUtf8(decrypt(token, _master_key));
}

QByteArray CredentialStore::encrypt_bytes(const QByteArray& data) const {
    const std::lock_guard held(_key_lock);
    require_unlocked_for_encryption();
    return encrypt(data, _master_key);
}

// A token under another key raises InvalidTokenError; try_decrypt_bytes is the variant that
// returns nothing instead.
QByteArray CredentialStore::decrypt_bytes(const QByteArray& token) const {
    const std::lock_guard held(_key_lock);
    require_unlocked_for_decryption();
    return decrypt(token, _master_key);
}

// Encrypts for whoever opens the key file in place. Its key can differ from the held one, for
// example after a change whose file could not be put in place. Returns nothing when locked,
// without a key file, or when the remembered password does not open it.
std::optional<QByteArray> CredentialStore::encrypt_for_key_file(const QByteArray& data) const {
    const std::lock_guard held(_key_lock);
    if (!is_unlocked() || !_key_file->exists()) return std::nullopt;
    const QByteArray bytes = _key_file->read();
    // Usually the held key matches the file, and this test spares a derivation.
    if (token_matches_key(VaultKeyFile::parse(bytes).verification_token, _master_key))
        return encrypt(data, _master_key);
    int version = 1;
    // Reads _password directly because the lock is already held.
    QByteArray key = open_key_file(bytes, _password, version);
    if (key.isEmpty()) return std::nullopt;
    QByteArray token = encrypt(data, key);
    secure_wipe(key);
    return token;
}

// Only a token that does not fit the key gives nothing, as does a locked store; other errors reach
// the caller.
std::optional<QByteArray> CredentialStore::try_decrypt_bytes(const QByteArray& token) const {
    const std::lock_guard held(_key_lock);
    if (!is_unlocked()) return std::nullopt;
    try {
        return decrypt(token, _master_key);
    } catch (const InvalidTokenError&) {
        return std::nullopt;
    }
}

// The caller must hold _key_lock, or the answer could be outdated before the key is used.
void CredentialStore::require_unlocked_for_encryption() const {
    if (!is_unlocked()) throw StateError("Vault is locked — cannot encrypt");
}

void CredentialStore::require_unlocked_for_decryption() const {
    if (!is_unlocked()) throw StateError("Vault is locked — cannot decrypt");
}

// Derives a key from the password and the file's salt and returns it only if it opens the
// verification token; an empty key means a wrong password. version is set before the password is
// tried, so it describes the file even then. Takes no lock and changes no state.
QByteArray CredentialStore::open_key_file(const QByteArray& bytes, const QString& password, int& version) const {
    const VaultKeyFile::Fields fields = VaultKeyFile::parse(bytes);
    version = fields.version;
    QByteArray key = derive_key(password, fields.password_salt);
    try {
        if (decrypt(fields.verification_token, key) == verification_constant()) return key;
    } catch (const InvalidTokenError&) {
    }
    secure_wipe(key);
    return {};
}

// Builds the bytes of a version 2 file. password_salt must be the salt master_key was derived
// from, or the password will not open the file later. The master key goes in only in encrypted
// form, under a key from the recovery code.
CredentialStore::NewKeyFile CredentialStore::build_key_file(const QByteArray& master_key,
                                                            const QByteArray& password_salt) const {
    NewKeyFile file;
    file.recovery_code = generate_recovery_code();
    const QByteArray recovery_salt = generate_salt();
    QString normalised = file.recovery_code;
    // Only dashes are removed here, while normalise_recovery_code also drops spaces and
    // uppercases. The two agree as long as generated codes hold no spaces or lowercase letters.
    normalised.remove(QLatin1Char('-'));
    QByteArray recovery_key = derive_key(normalised, recovery_salt);
    secure_wipe(normalised);
    const QByteArray token = encrypt(verification_constant(), master_key);
    const QByteArray wrapped = encrypt(master_key, recovery_key);
    secure_wipe(recovery_key);
    file.bytes = VaultKeyFile::serialize(password_salt, token, recovery_salt, wrapped);
    return file;
}

// Replaces the held key and password; callers hold _key_lock. Unshared copies are stored, so
// wiping the caller's values does not touch them. An empty key leaves the store locked.
void CredentialStore::remember(QByteArray key, const QString& password) {
    secure_wipe(_master_key);
    secure_wipe(_password);
    _master_key = deep_copy(key);
    secure_wipe(key);
    _password = deep_copy(password);
    _unlocked = !_master_key.isEmpty();
}

// Brings the secrets in another database file, encrypted under the key of its own key file, to the
// key held now, then runs the given step. False means the store is locked or the password does not
// open that key file, and the step has not run.
bool CredentialStore::carry_secrets_of_copy(const QString& copy_path, const QByteArray& key_file_bytes,
                                            const std::function<void()>& then, const std::optional<QString>& password) {
    if (!is_unlocked()) return false;
    QString opening = password ? deep_copy(*password) : remembered_password();
    if (opening.isEmpty()) return false;
    int version = 1;
    QByteArray from_key = open_key_file(key_file_bytes, opening, version);
    secure_wipe(opening);
    if (from_key.isEmpty()) return false;
    try {
        const std::lock_guard held(_key_lock);
        // Asked again because the derivation above ran without the lock.
        if (!is_unlocked()) {
            secure_wipe(from_key);
            return false;
        }
        {
            // The inner block closes the copy before the next step runs, so that step finds the
            // file no longer open here.
            Database copy(copy_path);
            const int carried = copy.connection([&](DatabaseConnection& connection) {
                return StoredSecrets::carry(connection, from_key, _master_key);
            });
            copy.close();
            credential_store_log.info("Carried %d secrets of an earlier copy to the current key", carried);
        }
        secure_wipe(from_key);
        // Runs under the key lock, so the held key is still the one the copy was just carried to.
        // If it throws, the copy stays carried and the exception goes on to the caller.
        then();
        return true;
    } catch (...) {
        secure_wipe(from_key);
        throw;
    }
}

// Returns an unshared copy that the caller should wipe, or an empty string when locked, which
// callers take as having no password.
QString CredentialStore::remembered_password() const {
    const std::lock_guard held(_key_lock);
    return is_unlocked() ? deep_copy(_password) : QString();
}

}  // namespace marivelt
