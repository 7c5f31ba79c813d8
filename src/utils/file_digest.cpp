/*
 * Computes SHA-256 digests with OpenSSL, of a file as hexadecimal text or of bytes in memory as
 * the raw digest. The file is read in pieces of 1 MiB, so memory use does not grow with its size.
 * Failures to open, read or hash are raised as IoError.
 */
#include "utils/file_digest.h"

#include "utils/errors.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace marivelt {

namespace {

constexpr qint64 READ_SIZE = 1024 * 1024;

// Lets unique_ptr free the context on every way out, the throws in the read loop included.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

QString sha256_file_hex(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw IoError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw IoError("SHA-256 is not available");
    }
    std::vector<char> buffer(READ_SIZE);
    for (;;) {
        const qint64 count = file.read(buffer.data(), READ_SIZE);
        // A negative count is an error and zero is the end; taking both as the end would give the
        // digest of a part of the file.
        if (count < 0) throw IoError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        if (count == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) throw IoError("SHA-256 failed");
    // Two lowercase hexadecimal digits for each of the 32 bytes: 64 characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QByteArray sha256_bytes(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw IoError("SHA-256 failed");
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

}  // namespace marivelt
