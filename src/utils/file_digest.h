#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// The SHA-256 of a file's content as 64 lower-case hexadecimal digits, read 1 MiB at
// a time. Blocking: callers on the GUI thread run it on the worker pool. Throws
// IoError when the file cannot be read.
QString sha256_file_hex(const QString& path);

// The 32 bytes of the SHA-256 of `bytes`, through OpenSSL (several times faster than
// QCryptographicHash's own code on megabytes). Throws IoError when OpenSSL fails.
QByteArray sha256_bytes(const QByteArray& bytes);

}  // namespace marivelt
