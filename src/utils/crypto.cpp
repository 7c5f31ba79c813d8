/*
 * Makes and opens Fernet tokens, derives their keys from passwords, and draws random salts and
 * recovery codes. make_token joins version, time, IV and ciphertext, signs them and encodes the
 * result as text. decrypt goes back in a fixed order: decode, check the shape, verify the MAC, and
 * only then decipher. The functions share one changeable value, the iteration count, and a
 * different count gives a different key for the same password and salt.
 */
#include "utils/crypto.h"

#include "utils/errors.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QDateTime>

#include <atomic>
#include <memory>

namespace marivelt {

namespace {

constexpr unsigned char TOKEN_VERSION = 0x80;
constexpr int KEY_BYTES = 32;
// The first 16 key bytes sign and the last 16 encrypt; making and opening a token must split the
// key alike.
constexpr int HALF_KEY = 16;
constexpr int IV_SIZE = 16;
constexpr int BLOCK_SIZE = 16;
constexpr int MAC_SIZE = 32;
// Version byte, 8-byte time and IV: 25 bytes. The smallest token is therefore 25 + 16 + 32 = 73
// bytes.
constexpr int HEADER_SIZE = 1 + 8 + IV_SIZE;
// Header, MAC and at least one cipher block.
constexpr int MIN_TOKEN_SIZE = HEADER_SIZE + BLOCK_SIZE + MAC_SIZE;

// Atomic, so that a derivation on one thread can read the count while another thread sets it.
std::atomic<int> g_iterations{PBKDF2_ITERATIONS};

// Raw bytes that are wiped when they go out of scope.
class WipedBytes {
public:
    explicit WipedBytes(QByteArray bytes) : _bytes(std::move(bytes)) {}
    // Runs on a throw too, so a failed encryption or a rejected token still wipes the raw key.
    ~WipedBytes() { secure_wipe(_bytes); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(_bytes.constData()); }
    int size() const { return static_cast<int>(_bytes.size()); }

private:
    QByteArray _bytes;
};

void random_bytes(unsigned char* out, int size) {
    if (RAND_bytes(out, size) != 1) throw IoError("The secure random source failed");
}

// Strict URL-safe Base64 with padding; anything else is not a token or key text.
bool is_url_safe_base64(const QByteArray& text) {
    if (text.isEmpty() || text.size() % 4 != 0) return false;
    qsizetype end = text.size();
    int padding = 0;
    // At most two padding signs are taken off; one left over fails the alphabet check below.
    // "QQ==" leaves "QQ" and passes, while "====" leaves "==" and fails.
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        --end;
        ++padding;
    }
    for (qsizetype i = 0; i < end; ++i) {
        const char c = text[i];
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

QByteArray decode_url_safe(const QByteArray& text, bool& ok) {
    ok = false;
    if (!is_url_safe_base64(text)) return {};
    auto result =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return {};
    ok = true;
    return std::move(*result);
}

QByteArray decode_key(const QByteArray& key) {
    bool ok = false;
    QByteArray raw = decode_url_safe(key, ok);
    // A malformed key is an InvalidArgumentError, not an InvalidTokenError, so callers can tell it
    // from a well-formed key that does not fit the token.
    if (!ok || raw.size() != KEY_BYTES) {
        secure_wipe(raw);
        throw InvalidArgumentError("Fernet key must be 32 url-safe base64-encoded bytes");
    }
    return raw;
}

QByteArray hmac_sha256(const unsigned char* key, int key_size, const QByteArray& data) {
    QByteArray mac(MAC_SIZE, '\0');
    size_t written = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key, key_size,
                   reinterpret_cast<const unsigned char*>(data.constData()), data.size(),
                   reinterpret_cast<unsigned char*>(mac.data()), mac.size(), &written) ||
        written != MAC_SIZE) {
        throw IoError("HMAC-SHA256 failed");
    }
    return mac;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

QByteArray aes_cbc_encrypt(const unsigned char* key, const unsigned char* iv, const QByteArray& plain) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1)
        throw IoError("AES-128-CBC set-up failed");
    // Padding adds 1 to 16 bytes, a full block when the data already fills its blocks: 32 bytes
    // become 48. One extra block is thus enough room, and the resize below cuts off what was not
    // used.
    QByteArray out(plain.size() + BLOCK_SIZE, '\0');
    int written = 0;
    int final_written = 0;
    auto* out_data = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(context.get(), out_data, &written, reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out_data + written, &final_written) != 1) {
        throw IoError("AES-128-CBC encryption failed");
    }
    out.resize(written + final_written);
    return out;
}

// False on a padding failure.
bool aes_cbc_decrypt(const unsigned char* key, const unsigned char* iv, const unsigned char* cipher, int size,
                     QByteArray& plain) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1)
        throw IoError("AES-128-CBC set-up failed");
    plain = QByteArray(size + BLOCK_SIZE, '\0');
    int written = 0;
    int final_written = 0;
    auto* out_data = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(context.get(), out_data, &written, cipher, size) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out_data + written, &final_written) != 1) {
        // Blocks before the last may already be deciphered when the padding fails, so the buffer
        // is wiped rather than left to the caller.
        secure_wipe(plain);
        return false;
    }
    plain.resize(written + final_written);
    return true;
}

QByteArray make_token(const QByteArray& data, const QByteArray& key, std::int64_t time, const QByteArray& iv) {
    const WipedBytes raw(decode_key(key));
    QByteArray body;
    body.reserve(HEADER_SIZE + data.size() + BLOCK_SIZE + MAC_SIZE);
    body.append(static_cast<char>(TOKEN_VERSION));
    // The time is stored high byte first; the unsigned type keeps the shifts free of sign
    // extension.
    const auto stamp = static_cast<std::uint64_t>(time);
    for (int shift = 56; shift >= 0; shift -= 8) body.append(static_cast<char>((stamp >> shift) & 0xFF));
    body.append(iv);
    body.append(aes_cbc_encrypt(raw.data() + HALF_KEY, reinterpret_cast<const unsigned char*>(iv.constData()), data));
    // The MAC comes last because it covers everything appended so far, the header as well as the
    // ciphertext.
    body.append(hmac_sha256(raw.data(), HALF_KEY, body));
    return body.toBase64(QByteArray::Base64UrlEncoding);
}

// The decoded token when its shape is right; otherwise empty with ok false.
QByteArray decode_token(const QByteArray& token, bool& ok) {
    QByteArray body = decode_url_safe(token, ok);
    if (!ok) return {};
    // The size test comes first, so the modulo never sees a negative length and body[0] exists
    // when it is read. Empty data still pads to one block, which gives exactly the minimum of 73
    // bytes.
    ok = body.size() >= MIN_TOKEN_SIZE && (body.size() - HEADER_SIZE - MAC_SIZE) % BLOCK_SIZE == 0 &&
         static_cast<unsigned char>(body[0]) == TOKEN_VERSION;
    // Text that decodes but has the wrong shape comes back with its bytes and ok false, so callers
    // go by ok and not by emptiness.
    return body;
}

bool mac_verifies(const QByteArray& body, const unsigned char* signing_key) {
    const QByteArray signed_part = body.left(body.size() - MAC_SIZE);
    const QByteArray expected = hmac_sha256(signing_key, HALF_KEY, signed_part);
    // Compares in a time that does not depend on where the first difference lies, which an
    // ordinary memcmp does not promise.
    return CRYPTO_memcmp(expected.constData(), body.constData() + signed_part.size(), MAC_SIZE) == 0;
}

}  // namespace

QByteArray generate_salt() {
    QByteArray salt(SALT_SIZE, '\0');
    random_bytes(reinterpret_cast<unsigned char*>(salt.data()), SALT_SIZE);
    return salt;
}

QByteArray derive_key(const QString& password, const QByteArray& salt) {
    QByteArray utf8 = password.toUtf8();
    QByteArray raw(KEY_BYTES, '\0');
    const int result =
        PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                          g_iterations.load(), EVP_sha256(), KEY_BYTES, reinterpret_cast<unsigned char*>(raw.data()));
    // Wiped before the result is looked at, so that success and failure both clear the password
    // copy.
    secure_wipe(utf8);
    if (result != 1) {
        secure_wipe(raw);
        throw IoError("Key derivation failed");
    }
    QByteArray key = raw.toBase64(QByteArray::Base64UrlEncoding);
    secure_wipe(raw);
    return key;
}

QByteArray encrypt(const QByteArray& data, const QByteArray& key) {
    QByteArray iv(IV_SIZE, '\0');
    random_bytes(reinterpret_cast<unsigned char*>(iv.data()), IV_SIZE);
    return make_token(data, key, QDateTime::currentSecsSinceEpoch(), iv);
}

QByteArray encrypt_with_iv_for_testing(const QByteArray& data, const QByteArray& key, std::int64_t time,
                                       const QByteArray& iv) {
    if (iv.size() != IV_SIZE) throw InvalidArgumentError("The IV must be 16 bytes");
    return make_token(data, key, time, iv);
}

QByteArray decrypt(const QByteArray& token, const QByteArray& key) {
    const WipedBytes raw(decode_key(key));
    bool ok = false;
    const QByteArray body = decode_token(token, ok);
    // mac_verifies relies on the length checked by decode_token, so ok has to be tested first. A
    // bad shape, a wrong key and bad padding all end in the same error.
    if (!ok || !mac_verifies(body, raw.data())) throw InvalidTokenError();
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.constData());
    QByteArray plain;
    // The IV starts after the version byte and the time, at offset 9; the ciphertext runs from
    // offset 25 up to the MAC.
    if (!aes_cbc_decrypt(raw.data() + HALF_KEY, bytes + 1 + 8, bytes + HEADER_SIZE,
                         static_cast<int>(body.size()) - HEADER_SIZE - MAC_SIZE, plain)) {
        throw InvalidTokenError();
    }
    return plain;
}

bool looks_like_token(const QByteArray& token) {
    bool ok = false;
    decode_token(token, ok);
    return ok;
}

bool token_matches_key(const QByteArray& token, const QByteArray& key) {
    // A malformed key throws here as well; false is only for a token that has the wrong shape or
    // does not verify.
    const WipedBytes raw(decode_key(key));
    bool ok = false;
    const QByteArray body = decode_token(token, ok);
    return ok && mac_verifies(body, raw.data());
}

QString generate_recovery_code() {
    unsigned char draws[25];
    random_bytes(draws, sizeof draws);
    QString code;
    code.reserve(RECOVERY_CODE_LENGTH);
    for (int i = 0; i < 25; ++i) {
        // Dashes go before symbols 5, 10, 15 and 20, counted from 0: 25 symbols and 4 dashes make
        // the 29 characters reserved.
        if (i > 0 && i % 5 == 0) code.append(QLatin1Char('-'));
        // 256 is a multiple of 32, so the low five bits are uniform.
        code.append(QLatin1Char(RECOVERY_CODE_ALPHABET[draws[i] & 0x1F]));
    }
    OPENSSL_cleanse(draws, sizeof draws);
    return code;
}

void secure_wipe(QByteArray& bytes) {
    // QByteArray shares its buffer between copies, and data() detaches a shared one. Only the sole
    // holder of a buffer therefore overwrites the original bytes; with another copy alive, that
    // copy keeps them.
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void secure_wipe(QString& text) {
    if (!text.isEmpty()) OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

int kdf_iterations() {
    return g_iterations.load();
}

void set_kdf_iterations_for_testing(int iterations) {
    g_iterations.store(iterations);
}

}  // namespace marivelt
