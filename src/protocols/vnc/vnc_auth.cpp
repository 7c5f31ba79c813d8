/*
 * Turns a password and a server's challenge into the 16-byte reply. The password becomes an 8-byte
 * key, the key is repeated to fill a triple DES key, and OpenSSL encrypts the challenge in a
 * single update. Bad input throws InvalidArgumentError before the cipher is set up; a cipher
 * failure throws StateError.
 */
#include "protocols/vnc/vnc_auth.h"

#include "utils/errors.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace marivelt {

namespace {

const char* const kNonLatin1Password =
    "The VNC password may hold only Latin-1 characters: VNC Authentication cannot carry any other.";

// VNC takes each key byte with its lowest bit first, the reverse of usual DES. For 'a', 0x61
// (01100001) becomes 0x86 (10000110).
unsigned char reverse_bits(unsigned char value) {
    unsigned char result = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (value & (1u << bit)) result |= static_cast<unsigned char>(0x80u >> bit);
    }
    return result;
}

}  // namespace

QByteArray vnc_auth_response(const QByteArray& challenge, const QString& password) {
    if (challenge.size() != 16) throw InvalidArgumentError("VNC challenge must be 16 bytes");
    // Zeroed because a password shorter than eight characters leaves the remaining key bytes at 0.
    unsigned char key[8] = {};
    const int usable = static_cast<int>(std::min<qsizetype>(password.size(), 8));
    for (int i = 0; i < usable; ++i) {
        const char16_t code = password.at(i).unicode();
        if (code > 0xFF) throw InvalidArgumentError(kNonLatin1Password);
        key[i] = reverse_bits(static_cast<unsigned char>(code));
    }
    // Characters past the eighth are never used, but must still be encodable.
    for (qsizetype i = usable; i < password.size(); ++i) {
        if (password.at(i).unicode() > 0xFF) throw InvalidArgumentError(kNonLatin1Password);
    }

    // Triple DES with one key repeated three times is single DES, and unlike single DES
    // it is served by OpenSSL 3's default provider.
    unsigned char triple_key[24];
    for (int part = 0; part < 3; ++part) std::copy(key, key + 8, triple_key + part * 8);

    // The smart pointer frees the context on the throwing paths as well.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr, triple_key, nullptr) != 1) {
        throw StateError("DES cipher unavailable");
    }
    // The challenge is exactly two cipher blocks, so without padding the update yields all 16
    // bytes and no final call is needed.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    QByteArray response(16, '\0');
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(response.data()), &written,
                          reinterpret_cast<const unsigned char*>(challenge.constData()), 16) != 1 ||
        written != 16) {
        throw StateError("DES encryption failed");
    }
    return response;
}

}  // namespace marivelt
