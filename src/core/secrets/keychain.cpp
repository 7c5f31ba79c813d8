/*
 * Makes, imports and stores SSH keys and turns a stored row back into a usable key object.
 * Generated and imported keys both end in store, which encrypts the private text and any non-empty
 * passphrase with the credential store and inserts one row. Reading goes the other way: get_pkey
 * decrypts both values and hands the plain text to the loader. Wherever a master key and a stored
 * token must match, a KeyHold spans the database access and the encryption or decryption. Plain
 * copies kept here sit in WipedBytes or KeyPair, which overwrite their buffers on destruction.
 */
#include "core/secrets/keychain.h"

#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/openssh_key_format.h"
#include "utils/pem_key_import.h"
#include "utils/ssh_private_key.h"

#include <openssl/crypto.h>

#include <utility>

namespace marivelt {

namespace {

const Logger keychain_log("marivelt.core.keychain");

constexpr char locked_for_encryption[] = "Vault is locked — cannot encrypt";

// Plain key material that is wiped when it goes out of scope.
struct WipedBytes {
    // Should be the only owner of its buffer: data() on a shared QByteArray detaches first, so the
    // wipe would then clean a fresh copy and leave the shared bytes as they were.
    QByteArray bytes;
    ~WipedBytes() {
        if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// A missing passphrase and an empty one give the same empty bytes, so the key readers and writers
// treat them alike.
QByteArray passphrase_bytes(const std::optional<QString>& passphrase) {
    return passphrase ? passphrase->toUtf8() : QByteArray();
}

// Fills only the public facts of the key. The encrypted columns and sync_uuid are added in store,
// and the id comes from the insert.
SSHKey describe(const SshPrivateKey& key, const QString& label, std::int64_t vault_id) {
    SSHKey record;
    record.vault_id = vault_id;
    record.label = label;
    record.key_type = key.kind();
    record.public_key = key.public_line();
    record.fingerprint = key.fingerprint();
    record.bits = key.bits();
    return record;
}

}  // namespace

Keychain::Keychain(Database& database, CredentialStore& credentials) : _database(database), _credentials(credentials) {}

Keychain::KeyPair::KeyPair(SSHKey description, QByteArray private_text)
    : _description(std::move(description)), _private_text(std::move(private_text)) {}

// The exchange leaves the source with empty text, so only one object holds the private bytes and
// the source's destructor has nothing to wipe.
Keychain::KeyPair::KeyPair(KeyPair&& other) noexcept
    : _description(std::move(other._description)), _private_text(std::exchange(other._private_text, {})) {}

Keychain::KeyPair& Keychain::KeyPair::operator=(KeyPair&& other) noexcept {
    // Without this check a self-assignment would wipe the very text it is meant to keep.
    if (this != &other) {
        // The old text is overwritten before the new one takes its place; afterwards its buffer
        // could no longer be reached.
        if (!_private_text.isEmpty()) OPENSSL_cleanse(_private_text.data(), _private_text.size());
        _description = std::move(other._description);
        _private_text = std::exchange(other._private_text, {});
    }
    return *this;
}

Keychain::KeyPair::~KeyPair() {
    if (!_private_text.isEmpty()) OPENSSL_cleanse(_private_text.data(), _private_text.size());
}

Keychain::KeyPair Keychain::make_key_pair(const QString& key_type, int bits, const std::optional<QString>& passphrase) {
    const SshPrivateKey key = SshPrivateKey::generate(key_type, bits);
    WipedBytes pass{passphrase_bytes(passphrase)};
    // The empty label and vault 1 are placeholders that store_key_pair overwrites. The passphrase
    // goes into the text itself, so the same one must later be given to store_key_pair, or
    // get_pkey would open the key with the wrong one.
    return KeyPair(describe(key, {}, 1), OpensshKeyFormat::write(key, pass.bytes));
}

SSHKey Keychain::store_key_pair(const KeyPair& pair, const std::optional<QString>& passphrase, const QString& label,
                                std::int64_t vault_id) {
    if (!_credentials.is_unlocked()) throw StateError(locked_for_encryption);
    // Works on a copy because the pair is const and keeps its placeholder label and vault.
    SSHKey description = pair.description();
    description.label = label;
    description.vault_id = vault_id;
    SSHKey record = store(std::move(description), pair.private_text(), passphrase);
    // Fingerprint and bits are dereferenced unchecked, so the pair's description must carry both,
    // as describe sets them.
    keychain_log.info("SSH key generated: %s %s (%d bits)", record.key_type, *record.fingerprint, *record.bits);
    return record;
}

SSHKey Keychain::generate_key(const QString& key_type, int bits, const std::optional<QString>& passphrase,
                              const QString& label, std::int64_t vault_id) {
    // Checked before the slow generation so that a locked vault costs no work. store_key_pair
    // checks again because it can also be called on its own.
    if (!_credentials.is_unlocked()) throw StateError(locked_for_encryption);
    return store_key_pair(make_key_pair(key_type, bits, passphrase), passphrase, label, vault_id);
}

SSHKey Keychain::import_key(const QByteArray& private_key, const std::optional<QString>& passphrase,
                            const QString& label, std::int64_t vault_id) {
    if (!_credentials.is_unlocked()) throw StateError(locked_for_encryption);
    WipedBytes pass{passphrase_bytes(passphrase)};
    // ssh-keygen writes Ed25519 keys only in its own format, whatever format it is asked for.
    const SshPrivateKey key = OpensshKeyFormat::is_openssh_key(private_key)
                                  ? OpensshKeyFormat::read(private_key, pass.bytes)
                                  : PemKeyImport::read(private_key, pass.bytes);
    // The original bytes are stored, not a rewritten key, so a passphrase-protected file stays
    // protected inside the vault's own encryption. The parsed key serves only to prove that the
    // bytes can be opened and to supply the public columns.
    SSHKey record = store(describe(key, label, vault_id), private_key, passphrase);
    keychain_log.info("SSH key imported: %s %s (%d bits)", record.key_type, *record.fingerprint, *record.bits);
    return record;
}

// Shared last step of generation and import. Encryption comes before the insert, so an exception
// there leaves no row behind.
SSHKey Keychain::store(SSHKey record, const QByteArray& private_text, const std::optional<QString>& passphrase) {
    // The key must not change between the encryption and the insert.
    const CredentialStore::KeyHold held = _credentials.hold_key();
    record.encrypted_private_key = _credentials.encrypt_bytes(private_text);
    // An empty passphrase leaves the field unset, and get_pkey then loads the key with empty
    // passphrase bytes.
    if (passphrase && !passphrase->isEmpty()) record.encrypted_passphrase = _credentials.encrypt_password(*passphrase);
    record.sync_uuid = new_sync_uuid();

    const auto& table = ssh_key_table();
    // The same column list builds the SQL and the values, which keeps placeholders and parameters
    // in step. A new stored field has to be added here too.
    const auto columns = table.pick({"vault_id", "label", "key_type", "encrypted_private_key", "public_key",
                                     "encrypted_passphrase", "fingerprint", "bits", "sync_uuid"});
    record.id = _database.execute(table.insert_sql(columns), table.values(record, columns)).last_row_id;
    return record;
}

std::optional<QString> Keychain::export_public_key(std::int64_t key_id) const {
    const auto row = _database.fetchone("SELECT public_key FROM ssh_keys WHERE id = ?", {key_id});
    if (!row) return std::nullopt;
    return (*row)[0].to_optional_text();
}

std::optional<QByteArray> Keychain::export_private_key(std::int64_t key_id) const {
    // Taken before the read, so that the token fetched and the key that decrypts it belong
    // together.
    const CredentialStore::KeyHold held = _credentials.hold_key();
    const auto row = _database.fetchone("SELECT encrypted_private_key FROM ssh_keys WHERE id = ?", {key_id});
    // A missing row and a null column look the same to the caller; a value that fails to decrypt
    // throws instead.
    if (!row || (*row)[0].is_null()) return std::nullopt;
    return _credentials.decrypt_bytes((*row)[0].to_bytes());
}

SshKeyPtr Keychain::get_pkey(std::int64_t key_id) const {
    WipedBytes plain;
    WipedBytes pass;
    {
        // Both read under one key: a re-key between them would leave the second unreadable.
        const CredentialStore::KeyHold held = _credentials.hold_key();
        // export_private_key takes its own hold inside this one, so holds have to nest.
        auto text = export_private_key(key_id);
        if (!text) return nullptr;
        plain.bytes = std::move(*text);
        const auto row = _database.fetchone("SELECT encrypted_passphrase FROM ssh_keys WHERE id = ?", {key_id});
        // With no stored passphrase, pass stays empty and the loader gets empty bytes.
        if (row && !(*row)[0].is_null()) pass.bytes = _credentials.decrypt_password((*row)[0].to_bytes()).toUtf8();
    }
    // Loading needs only the two local buffers, so it runs after the hold has ended. Both buffers
    // are wiped on return, also when the loader throws.
    return SshKeyLoader::load(plain.bytes, pass.bytes);
}

void Keychain::delete_key(std::int64_t key_id) {
    // The count of deleted rows decides only the log line; an unknown id is no error.
    if (_database.delete_synced("ssh_keys", QStringLiteral("ssh_keys"), "id = ?", {key_id}) > 0)
        keychain_log.info("SSH key %d deleted", key_id);
}

std::vector<SSHKey> Keychain::list_keys(std::int64_t vault_id) const {
    return ssh_key_table().read_all(_database.fetchall(
        "SELECT id, vault_id, label, key_type, public_key, fingerprint, bits, sync_uuid, created_at, updated_at "
        "FROM ssh_keys WHERE vault_id = ? ORDER BY label",
        {vault_id}));
}

}  // namespace marivelt
