#include "protocols/rdp/changed_certificate.h"

#include <QRegularExpression>

namespace marivelt {

std::optional<QString> ChangedCertificate::fingerprint_in(const QString& output) {
    // The client's error line; its details of the certificates follow on buffered output.
    static const QRegularExpression line(QStringLiteral(
        "fingerprint for the host key sent by the remote host is ((?:[0-9A-Fa-f]{2}:){31}[0-9A-Fa-f]{2})"));
    const QRegularExpressionMatch match = line.match(output);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toLower();
}

}  // namespace marivelt
