#pragma once

#include <QString>

#include <optional>

namespace marivelt {

// What the FreeRDP client says when a server's certificate differs from the one it trusted before.
class ChangedCertificate {
public:
    ChangedCertificate() = delete;

    // The SHA-256 fingerprint of the new certificate (lower-case hex pairs joined by ":"), once the
    // client has named it in its output; absent while it has not.
    static std::optional<QString> fingerprint_in(const QString& output);
};

}  // namespace marivelt
