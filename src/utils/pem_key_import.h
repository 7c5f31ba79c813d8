#pragma once

#include <QByteArray>

namespace marivelt {

class SshPrivateKey;

// Reads PEM private keys through OpenSSL: PKCS#8 (plain or encrypted) and the
// traditional RSA and EC forms, also with their PEM encryption headers. The
// passphrase always goes through a callback, so OpenSSL never asks on a terminal.
class PemKeyImport {
public:
    // An empty passphrase means none. Raises InvalidArgumentError for input that is
    // not such a key, a missing or wrong passphrase, or a kind of key SSH has no use for.
    static SshPrivateKey read(const QByteArray& pem, const QByteArray& passphrase);

    // True for a PKCS#8 PEM block ("BEGIN PRIVATE KEY" or "BEGIN ENCRYPTED PRIVATE KEY").
    static bool is_pkcs8(const QByteArray& pem);
};

}  // namespace marivelt
