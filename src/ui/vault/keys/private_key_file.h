#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// Writes a private key to a file only its owner may read, from the first byte on: a new file is created
// with mode 0600 whatever the umask, and an existing one is truncated and set to 0600 before anything is
// written. IoError with the system's reason when any step fails.
class PrivateKeyFile {
public:
    static void write(const QString& path, const QByteArray& bytes);
};

}  // namespace marivelt
