/*
 * Builds a key from 32-byte blocks, one for each value of a counter. The passphrase is hashed once
 * with SHA-512; the salt is hashed together with the counter for the first round, and each later
 * round hashes the previous block in its place. bcrypt_hash turns such a pair of digests into a
 * block, and the rounds of one counter value are XORed together before their bytes are dealt out
 * over the key.
 */
#include "utils/bcrypt_pbkdf.h"

#include "utils/blowfish.h"
#include "utils/errors.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace marivelt {

namespace {

constexpr std::size_t hash_length = 32;
constexpr std::size_t hash_words = hash_length / 4;

// One bcrypt hash of the SHA-512 digests of passphrase and salt.
void bcrypt_hash(const std::uint8_t* sha2_pass, const std::uint8_t* sha2_salt, std::uint8_t* out) {
    static constexpr char magic[] = "OxychromaticBlowfishSwatDynamite";
    Blowfish state;
    state.expand_key(sha2_salt, SHA512_DIGEST_LENGTH, sha2_pass, SHA512_DIGEST_LENGTH);
    // The state carries over from pass to pass, so the 128 key schedules have to run one after
    // another in this order.
    for (int i = 0; i < 64; ++i) {
        state.expand_key(sha2_salt, SHA512_DIGEST_LENGTH);
        state.expand_key(sha2_pass, SHA512_DIGEST_LENGTH);
    }

    std::array<std::uint32_t, hash_words> words{};
    std::size_t position = 0;
    // position runs on between the calls, so the eight words take up the 32 characters exactly
    // once.
    for (auto& word : words)
        word = Blowfish::stream_to_word(reinterpret_cast<const std::uint8_t*>(magic), hash_length, position);
    for (int i = 0; i < 64; ++i) state.encipher_words(words.data(), words.size());

    // Words are read high byte first but written low byte first: 0x01020304 comes out as 04 03 02
    // 01.
    for (std::size_t i = 0; i < hash_words; ++i) {
        out[4 * i + 3] = static_cast<std::uint8_t>(words[i] >> 24);
        out[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 16);
        out[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
        out[4 * i + 0] = static_cast<std::uint8_t>(words[i]);
    }
    OPENSSL_cleanse(words.data(), sizeof(words));
}

}  // namespace

QByteArray bcrypt_pbkdf(const QByteArray& passphrase, const QByteArray& salt, int key_length, int rounds) {
    if (rounds < 1) throw InvalidArgumentError("bcrypt_pbkdf needs at least one round");
    if (salt.isEmpty()) throw InvalidArgumentError("bcrypt_pbkdf needs a salt");
    if (key_length < 1 || key_length > 1024) throw InvalidArgumentError("bcrypt_pbkdf key length out of range");

    // The output is spread over the blocks so that every block contributes to every
    // part of the key (the stride), as OpenBSD's implementation does.
    const std::size_t total = static_cast<std::size_t>(key_length);
    // For 48 bytes the stride is 2 and the amount 24: the first block fills places 0, 2 to 46, the
    // second 1, 3 to 47. Rounding both up keeps the amount within the 32 bytes of a block.
    const std::size_t stride = (total + hash_length - 1) / hash_length;
    std::size_t amount = (total + stride - 1) / stride;

    std::uint8_t sha2_pass[SHA512_DIGEST_LENGTH];
    SHA512(reinterpret_cast<const unsigned char*>(passphrase.constData()), passphrase.size(), sha2_pass);

    QByteArray count_salt = salt;
    // Room for the counter, which is written big-endian after the salt for each block.
    count_salt.append(4, '\0');
    QByteArray key(key_length, '\0');
    std::uint8_t sha2_salt[SHA512_DIGEST_LENGTH];
    std::uint8_t block[hash_length];
    std::uint8_t out[hash_length];

    std::size_t left = total;
    for (std::uint32_t count = 1; left > 0; ++count) {
        const qsizetype at = salt.size();
        count_salt[at] = static_cast<char>(count >> 24);
        count_salt[at + 1] = static_cast<char>(count >> 16);
        count_salt[at + 2] = static_cast<char>(count >> 8);
        count_salt[at + 3] = static_cast<char>(count);

        SHA512(reinterpret_cast<const unsigned char*>(count_salt.constData()), count_salt.size(), sha2_salt);
        bcrypt_hash(sha2_pass, sha2_salt, block);
        std::copy(block, block + hash_length, out);
        for (int round = 1; round < rounds; ++round) {
            SHA512(block, hash_length, sha2_salt);
            bcrypt_hash(sha2_pass, sha2_salt, block);
            for (std::size_t j = 0; j < hash_length; ++j) out[j] ^= block[j];
        }

        amount = std::min(amount, left);
        std::size_t i = 0;
        for (; i < amount; ++i) {
            const std::size_t dest = i * stride + (count - 1);
            // For 70 bytes (stride 3, amount 24) the second block's last place would be 70, past
            // the end. It stops at 23 bytes, and left falls by the bytes really placed, so the
            // third block supplies the remaining 23.
            if (dest >= total) break;
            key[static_cast<qsizetype>(dest)] = static_cast<char>(out[i]);
        }
        left -= i;
    }

    OPENSSL_cleanse(sha2_pass, sizeof(sha2_pass));
    OPENSSL_cleanse(sha2_salt, sizeof(sha2_salt));
    OPENSSL_cleanse(block, sizeof(block));
    OPENSSL_cleanse(out, sizeof(out));
    return key;
}

}  // namespace marivelt
