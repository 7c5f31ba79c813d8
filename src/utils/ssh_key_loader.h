#pragma once

#include <QByteArray>

#include <libssh/libssh.h>

#include <memory>

namespace marivelt {

// A private-key object of libssh, freed with its last reference. Connections keep
// one for reconnects, so it is shared rather than unique.
using SshKeyPtr = std::shared_ptr<ssh_key_struct>;

// Turns a stored private key (OpenSSH or PEM text) into the key object libssh
// authenticates with.
class SshKeyLoader {
public:
    // An empty passphrase means none; libssh is then given a callback that refuses,
    // so neither it nor OpenSSL asks on a terminal. PKCS#8 Ed25519 keys are converted
    // to the OpenSSH form in memory first, since libssh 0.10 loads them without their
    // public half. Raises InvalidArgumentError when no Ed25519, RSA or ECDSA loader
    // accepts the text, also for a wrong passphrase.
    static SshKeyPtr load(const QByteArray& text, const QByteArray& passphrase);
};

}  // namespace marivelt
