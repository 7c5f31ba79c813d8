#pragma once

#include "core/models/ssh_key.h"
#include "utils/ssh_key_loader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace marivelt {

class CredentialStore;
class Database;

// The vault's SSH keys in `ssh_keys`: generation, import, export, the key objects
// SSH connections authenticate with, listing and deletion. Private keys and their
// passphrases are stored only as tokens of the credential store. GUI thread only.
class Keychain {
public:
    // A freshly made key pair and its private key text, not yet stored. The text is wiped with the object.
    class KeyPair {
    public:
        KeyPair(SSHKey description, QByteArray private_text);
        KeyPair(KeyPair&& other) noexcept;
        KeyPair& operator=(KeyPair&& other) noexcept;
        KeyPair(const KeyPair&) = delete;
        KeyPair& operator=(const KeyPair&) = delete;
        ~KeyPair();

        const SSHKey& description() const { return _description; }
        const QByteArray& private_text() const { return _private_text; }

    private:
        SSHKey _description;
        QByteArray _private_text;
    };

    Keychain(Database& database, CredentialStore& credentials);

    // The slow half of generate_key: makes the pair and writes its OpenSSH text, protected by a non-empty
    // passphrase. Touches no keychain state, so it runs on any thread. Errors as generate_key.
    static KeyPair make_key_pair(const QString& key_type, int bits, const std::optional<QString>& passphrase);
    // Stores a pair from make_key_pair made with the same passphrase. StateError while locked.
    SSHKey store_key_pair(const KeyPair& pair, const std::optional<QString>& passphrase, const QString& label = {},
                          std::int64_t vault_id = 1);

    // Types "ed25519", "rsa" (bits = modulus size) and "ecdsa" (P-256 for bits <= 256,
    // else P-384). The key is kept in the OpenSSH format, encrypted under a non-empty
    // passphrase. StateError while locked (nothing generated); InvalidArgumentError
    // "Unsupported key type: ..." for any other type.
    SSHKey generate_key(const QString& key_type = QStringLiteral("ed25519"), int bits = 4096,
                        const std::optional<QString>& passphrase = std::nullopt, const QString& label = {},
                        std::int64_t vault_id = 1);

    // A PEM private key (PKCS#8 plain or encrypted, traditional RSA or EC) or an OpenSSH
    // private key file, kept as the very bytes given. StateError while locked;
    // PassphraseError for an encrypted key without its passphrase or with a wrong one;
    // InvalidArgumentError for anything unreadable or an unsupported kind. Nothing is
    // stored on failure.
    SSHKey import_key(const QByteArray& private_key, const std::optional<QString>& passphrase = std::nullopt,
                      const QString& label = {}, std::int64_t vault_id = 1);

    // Null when the row or its value is missing.
    std::optional<QString> export_public_key(std::int64_t key_id) const;
    // The private key text in plain. StateError while locked; InvalidTokenError for a
    // value that is not a token under the current master key.
    std::optional<QByteArray> export_private_key(std::int64_t key_id) const;

    // The libssh key object, opened with the stored passphrase; null when the key has
    // no private part. Errors as export_private_key, and InvalidArgumentError when
    // libssh accepts the text with none of its loaders.
    SshKeyPtr get_pkey(std::int64_t key_id) const;

    // Tombstones and deletes the row in one block; works while locked. The database's
    // IntegrityError propagates while an identity refers to the key, and then nothing
    // is written.
    void delete_key(std::int64_t key_id);

    // The vault's keys by label in byte order, without private key or passphrase.
    std::vector<SSHKey> list_keys(std::int64_t vault_id = 1) const;

private:
    SSHKey store(SSHKey record, const QByteArray& private_text, const std::optional<QString>& passphrase);

    Database& _database;
    CredentialStore& _credentials;
};

}  // namespace marivelt
