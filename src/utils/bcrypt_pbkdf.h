#pragma once

#include <QByteArray>

namespace marivelt {

// The bcrypt-based key derivation of OpenSSH private keys (OpenBSD's bcrypt_pbkdf):
// derives key_length bytes from the passphrase and salt with the given number of
// rounds. Raises InvalidArgumentError for zero rounds, an empty salt or a key length
// outside 1..1024.
QByteArray bcrypt_pbkdf(const QByteArray& passphrase, const QByteArray& salt, int key_length, int rounds);

}  // namespace marivelt
