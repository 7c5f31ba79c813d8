#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace marivelt {

// A Fernet token was rejected: not Base64, wrong version, too short, bad MAC (another key) or bad padding.
// Callers catch exactly this kind to tell a wrong key from other failures.
class InvalidTokenError : public std::runtime_error {
public:
    InvalidTokenError() : std::runtime_error("Invalid token") {}
};

inline constexpr int PBKDF2_ITERATIONS = 600000;
inline constexpr int SALT_SIZE = 16;
inline constexpr int RECOVERY_CODE_LENGTH = 29;
inline constexpr const char* RECOVERY_CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// 16 bytes from the secure random source.
QByteArray generate_salt();

// PBKDF2-HMAC-SHA256 of the UTF-8 password: the 32 key bytes as URL-safe Base64 text with padding (44 bytes).
QByteArray derive_key(const QString& password, const QByteArray& salt);

// A Fernet token (URL-safe Base64 text) of the data under the 44-byte key text, with a fresh IV and the current time.
QByteArray encrypt(const QByteArray& data, const QByteArray& key);

// The data of a Fernet token. Tokens never expire: the time stamp is not checked.
QByteArray decrypt(const QByteArray& token, const QByteArray& key);

// Whether the bytes have the shape of a Fernet token (Base64 text, version byte, whole blocks), whatever key made it.
bool looks_like_token(const QByteArray& token);

// Whether the token's MAC verifies under the key; decrypts nothing.
bool token_matches_key(const QByteArray& token, const QByteArray& key);

// 25 symbols of RECOVERY_CODE_ALPHABET in five groups of five joined by "-".
QString generate_recovery_code();

// Overwrites the buffer before releasing it (keys and passwords that are done with).
void secure_wipe(QByteArray& bytes);
void secure_wipe(QString& text);

// The iteration count every derive_key uses. Only tests lower it; the program never calls the setter.
int kdf_iterations();
void set_kdf_iterations_for_testing(int iterations);

// A token with a chosen time and IV, for reproducing known vectors in tests; the program never calls it.
QByteArray encrypt_with_iv_for_testing(const QByteArray& data, const QByteArray& key, std::int64_t time,
                                       const QByteArray& iv);

}  // namespace marivelt
