#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// Writes a private key to a file only its owner may read, from the first byte on: the bytes go to a
// temporary of mode 0600 (whatever the umask) in the same folder, reach the disk and are renamed over
// the chosen name, so the file never exists with wider rights and an interrupted or failed write leaves
// an earlier file of that name as it was. IoError with the system's reason when any step fails.
class PrivateKeyFile {
public:
    static void write(const QString& path, const QByteArray& bytes);
};

}  // namespace marivelt
