#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// The response to a VNC Authentication challenge (RFC 6143, 7.2.2): both 8-byte halves
// of the 16-byte challenge encrypted with single DES under the password's first eight
// Latin-1 bytes, each bit-reversed. Throws InvalidArgumentError for a password with a
// character outside Latin-1 or a challenge that is not 16 bytes.
QByteArray vnc_auth_response(const QByteArray& challenge, const QString& password);

}  // namespace marivelt
