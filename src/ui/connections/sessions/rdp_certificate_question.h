#pragma once

#include <QString>

class QWidget;

namespace marivelt {

// Asks whether to trust the new certificate of an RDP server whose certificate changed since the
// last connection, showing its fingerprint. Cancelling is the default.
class RdpCertificateQuestion {
public:
    RdpCertificateQuestion() = delete;

    // True when the user trusts it.
    static bool ask(const QString& address, int port, const QString& fingerprint, QWidget* parent);
};

}  // namespace marivelt
