#include "utils/sha256_stream.h"

#include "utils/errors.h"

#include <openssl/evp.h>

namespace marivelt {

void Sha256Stream::ContextFree::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256Stream::Sha256Stream() : _context(EVP_MD_CTX_new()) {
    if (!_context || EVP_DigestInit_ex(_context.get(), EVP_sha256(), nullptr) != 1)
        throw IoError("SHA-256 is not available");
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(const QByteArray& bytes) {
    if (EVP_DigestUpdate(_context.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != 1)
        throw IoError("SHA-256 failed");
}

QByteArray Sha256Stream::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_context.get(), digest, &length) != 1) throw IoError("SHA-256 failed");
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

}  // namespace marivelt
