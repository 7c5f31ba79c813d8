/*
 * Makes the sign-in's secret and the hash sent in its place; both go through one unpadded
 * encoding.
 */
#include "core/sync/providers/pkce.h"

#include "utils/errors.h"

#include <openssl/rand.h>

#include <QCryptographicHash>

namespace marivelt {

namespace {

constexpr auto URL_SAFE = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

}  // namespace

QString make_pkce_verifier() {
    QByteArray bytes(64, Qt::Uninitialized);
    // The buffer starts uninitialized, so a failed draw must raise before its content is encoded.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
        throw StateError("No random source for the sign-in");
    }
    return QString::fromLatin1(bytes.toBase64(URL_SAFE));
}

QString pkce_challenge(const QString& verifier) {
    // The hash covers the verifier's text, not the 64 bytes behind it.
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(URL_SAFE));
}

}  // namespace marivelt
