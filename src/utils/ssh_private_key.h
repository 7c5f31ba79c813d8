#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>
#include <memory>

namespace marivelt {

class SshBuffer;

// A private key of one of the kinds SSH clients use here (Ed25519, RSA, ECDSA on
// NIST P-256/P-384/P-521), held as an OpenSSL key, with its OpenSSH public forms.
class SshPrivateKey {
public:
    // Takes ownership of key; raises InvalidArgumentError "Unsupported key type: ..."
    // for any other kind of key or curve.
    explicit SshPrivateKey(EVP_PKEY* key);

    // "ed25519" (bits ignored), "rsa" (exponent 65537, bits = modulus size) or
    // "ecdsa" (P-256 for bits <= 256, else P-384).
    static SshPrivateKey generate(const QString& key_type, int bits);

    EVP_PKEY* evp() const { return _key.get(); }
    // "ed25519", "rsa" or "ecdsa".
    const QString& kind() const { return _kind; }
    // 256 for Ed25519, the modulus size for RSA, the curve size for ECDSA.
    int bits() const { return _bits; }
    // The OpenSSH algorithm name: "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QByteArray algorithm() const;
    // "nistp256", "nistp384" or "nistp521" for ECDSA keys, empty otherwise.
    QByteArray curve_name() const;

    // The public key blob; EC points are always uncompressed.
    QByteArray public_blob() const;
    // "<algorithm> <Base64 blob>", no comment.
    QString public_line() const;
    QString fingerprint() const { return fingerprint_of_line(public_line()); }

    // The OpenSSH private fields that follow the algorithm name in "openssh-key-v1".
    QByteArray private_fields() const;

    // Rebuilds a key from the private fields of "openssh-key-v1" that follow the
    // algorithm name; raises InvalidArgumentError for a malformed or inconsistent key.
    static SshPrivateKey from_private_fields(const QByteArray& algorithm, SshBuffer& fields);

    // "SHA256:" and the unpadded Base64 of the SHA-256 of a public line's key blob.
    static QString fingerprint_of_line(const QString& public_line);

private:
    struct Deleter {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };

    std::unique_ptr<EVP_PKEY, Deleter> _key;
    QString _kind;
    int _bits = 0;
    QByteArray _curve;
};

}  // namespace marivelt
