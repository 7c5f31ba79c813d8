#pragma once

#include <QString>

namespace marivelt {

// RFC 7636 values: a verifier of 64 random bytes in URL-safe base64 without padding
// (86 characters), and its S256 challenge (43 characters).
QString make_pkce_verifier();
QString pkce_challenge(const QString& verifier);

}  // namespace marivelt
