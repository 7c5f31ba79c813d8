#include "utils/pem_key_import.h"

#include "utils/errors.h"
#include "utils/openssl_errors.h"
#include "utils/ssh_private_key.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace marivelt {

namespace {

struct PassphraseRequest {
    const QByteArray& passphrase;
    bool asked = false;
};

// OpenSSL calls this whenever the key is encrypted; without a passphrase it fails
// the read instead of falling back to a terminal prompt.
int passphrase_callback(char* buffer, int size, int /*rwflag*/, void* user_data) {
    auto* request = static_cast<PassphraseRequest*>(user_data);
    request->asked = true;
    const QByteArray& passphrase = request->passphrase;
    if (passphrase.isEmpty() || passphrase.size() > size) return -1;
    std::memcpy(buffer, passphrase.constData(), static_cast<size_t>(passphrase.size()));
    return static_cast<int>(passphrase.size());
}

}  // namespace

SshPrivateKey PemKeyImport::read(const QByteArray& pem, const QByteArray& passphrase) {
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), BIO_free);
    if (!bio) throw StateError(take_openssl_error(QStringLiteral("Out of memory")));
    PassphraseRequest request{passphrase};
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, passphrase_callback, &request);
    if (!key) {
        if (request.asked && passphrase.isEmpty()) {
            ERR_clear_error();
            throw PassphraseError(std::string("The private key is encrypted: a passphrase is required"), true);
        }
        if (request.asked)
            throw PassphraseError(
                take_openssl_error(QStringLiteral("Could not decrypt the private key (wrong passphrase?)")), false);
        throw InvalidArgumentError(take_openssl_error(QStringLiteral("Not a PEM private key")));
    }
    return SshPrivateKey(key);
}

bool PemKeyImport::is_pkcs8(const QByteArray& pem) {
    return pem.contains("-----BEGIN PRIVATE KEY-----") || pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----");
}

}  // namespace marivelt
