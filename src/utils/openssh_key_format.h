#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace marivelt {

class SshPrivateKey;

// The "openssh-key-v1" private-key format that ssh-keygen writes: one key, its
// public blob, check integers and padding, Base64 in 70-column lines between
// "-----BEGIN/END OPENSSH PRIVATE KEY-----", encrypted with aes256-ctr under a
// bcrypt_pbkdf key when a passphrase is given.
class OpensshKeyFormat {
public:
    static constexpr int default_rounds = 16;
    // Each round costs a fixed amount of work, so a file can otherwise hang its loader for
    // as long as it likes; ssh-keygen writes 16 unless told otherwise.
    static constexpr std::uint32_t max_rounds = 1024;

    // An empty passphrase writes the key unencrypted.
    static QByteArray write(const SshPrivateKey& key, const QByteArray& passphrase, const QString& comment = {},
                            int rounds = default_rounds);

    // Raises InvalidArgumentError for text that is not such a key, a missing or wrong
    // passphrase, an unsupported cipher or key type, or inconsistent contents.
    static SshPrivateKey read(const QByteArray& text, const QByteArray& passphrase);

    // Raises InvalidArgumentError when text is a key of this format whose passphrase
    // derivation asks for more than max_rounds rounds; anything else passes.
    static void check_kdf_rounds(const QByteArray& text);

    // True when text carries the armour of this format.
    static bool is_openssh_key(const QByteArray& text);
};

}  // namespace marivelt
