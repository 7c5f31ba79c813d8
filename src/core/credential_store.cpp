/*
 * Encrypts and decrypts secrets with a key derived from a master password. set_master_password and
 * unlock both derive that key and end in remember, which holds key and password in memory until
 * lock or the destructor wipes them. In between the encrypt and decrypt methods work; otherwise
 * they throw StateError. The key file holds the master key only in wrapped form, beside the salts
 * and a token that shows whether a derived key is the right one.
 */
#include "core/credential_store.h"

#include "utils/encryption.h"
#include "utils/errors.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger log("marivelt.core.credential_store");

// Key files hold this text encrypted, and open_key_file compares against it, so changing it would
// make existing files reject the right password. The assertion catches a change of length.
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

}  // namespace

// The file bytes contain the recovery code only indirectly, as a key wrapped under it. The text
// here is what set_master_password returns, and the store keeps no copy.
struct CredentialStore::NewKeyFile {
    QByteArray bytes;
    QString recovery_code;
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

bool CredentialStore::has_recovery() const {
    return _key_file->exists() && VaultKeyFile::is_version_2(_key_file->read());
}

// A new salt gives a new key even for an unchanged password. Nothing is re-encrypted here, so
// tokens made under an earlier key do not open with the new one.
QString CredentialStore::set_master_password(const QString& password) {
    const QByteArray salt = generate_salt();
    QByteArray key = derive_key(password, salt);
    NewKeyFile file;
    try {
        // The file is written before the key is remembered: if either step throws, the new key is
        // wiped and the store keeps the key and password it had.
        file = build_key_file(key, salt);
        _key_file->write(file.bytes);
    } catch (...) {
        secure_wipe(key);
        throw;
    }
    _key_file->discard_pending();
    remember(std::move(key), password);
    log.info("Master password set (v2 format with recovery)");
    return file.recovery_code;
}

bool CredentialStore::unlock(const QString& password) {
    if (!_key_file->exists()) return false;
    const QByteArray bytes = _key_file->read();
    int version = 1;
    QByteArray key = open_key_file(bytes, password, version);
    // An empty key means that the password did not fit. The remembered key is not touched, so a
    // store that was already unlocked stays so after a failed attempt.
    if (key.isEmpty()) {
        log.warning("Failed to unlock vault — wrong password");
        return false;
    }
    remember(std::move(key), password);
    log.info(version == 2 ? "Vault unlocked (v2 format)" : "Vault unlocked (v1 format)");
    return true;
}

bool CredentialStore::re_derive_key() {
    // The password is remembered exactly while the store is unlocked.
    if (!is_unlocked()) return false;
    // unlock ends in remember, which wipes _password before it reads its argument. Passing
    // _password itself would leave an empty password remembered, hence the separate copy.
    const QString password = deep_copy(_password);
    return unlock(password);
}

void CredentialStore::lock() {
    secure_wipe(_master_key);
    secure_wipe(_password);
    log.info("Vault locked");
}

QByteArray CredentialStore::encrypt_password(const QString& plaintext) const {
    require_unlocked_for_encryption();
    return encrypt(plaintext.toUtf8(), _master_key);
}

QString CredentialStore::decrypt_password(const QByteArray& token) const {
    require_unlocked_for_decryption();
    // A token that the key does not open raises InvalidTokenError from decrypt; here it goes on to
    // the caller, unlike in open_key_file.
    return QString::fromUtf8(decrypt(token, _master_key));
}

QByteArray CredentialStore::encrypt_bytes(const QByteArray& data) const {
    require_unlocked_for_encryption();
    return encrypt(data, _master_key);
}

QByteArray CredentialStore::decrypt_bytes(const QByteArray& token) const {
    require_unlocked_for_decryption();
    return decrypt(token, _master_key);
}

void CredentialStore::require_unlocked_for_encryption() const {
    if (!is_unlocked()) throw StateError("Vault is locked — cannot encrypt");
}

void CredentialStore::require_unlocked_for_decryption() const {
    if (!is_unlocked()) throw StateError("Vault is locked — cannot decrypt");
}

QByteArray CredentialStore::open_key_file(const QByteArray& bytes, const QString& password, int& version) const {
    const VaultKeyFile::Fields fields = VaultKeyFile::parse(bytes);
    version = fields.version;
    QByteArray key = derive_key(password, fields.password_salt);
    try {
        // A wrong password normally shows as InvalidTokenError rather than as different text. Both
        // cases end in the same wipe and empty result, while other errors, such as those from
        // parsing, pass through.
        if (decrypt(fields.verification_token, key) == verification_constant()) return key;
    } catch (const InvalidTokenError&) {
    }
    secure_wipe(key);
    return {};
}

CredentialStore::NewKeyFile CredentialStore::build_key_file(const QByteArray& master_key,
                                                            const QByteArray& password_salt) const {
    NewKeyFile file;
    file.recovery_code = generate_recovery_code();
    const QByteArray recovery_salt = generate_salt();
    QString normalised = file.recovery_code;
    // The dashes are not part of the secret: a code such as AB-CD is derived as ABCD. Code that
    // recovers the key must strip them in the same way.
    normalised.remove(QLatin1Char('-'));
    QByteArray recovery_key = derive_key(normalised, recovery_salt);
    secure_wipe(normalised);
    // The two tokens serve different ends: the first lets a password be checked against the master
    // key, the second gives the master key back to whoever has the recovery code.
    const QByteArray token = encrypt(verification_constant(), master_key);
    const QByteArray wrapped = encrypt(master_key, recovery_key);
    secure_wipe(recovery_key);
    file.bytes = VaultKeyFile::serialize(password_salt, token, recovery_salt, wrapped);
    return file;
}

// The key comes by value and the callers move it in, so the wipe after copying reaches their
// buffer and leaves no second copy behind. The password belongs to the caller and is only copied.
void CredentialStore::remember(QByteArray key, const QString& password) {
    secure_wipe(_master_key);
    secure_wipe(_password);
    _master_key = deep_copy(key);
    secure_wipe(key);
    _password = deep_copy(password);
}

}  // namespace marivelt
