#include "utils/crypto.h"

#include "build_paths.h"
#include "utils/errors.h"

#include <openssl/evp.h>

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace marivelt;

namespace {

nlohmann::json load_vectors(const char* name) {
    QFile file(QStringLiteral(MARIVELT_TESTDATA_DIR "/fernet/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return nlohmann::json::parse(file.readAll().toStdString());
}

QByteArray bytes(const nlohmann::json& value) {
    return QByteArray::fromStdString(value.get<std::string>());
}

std::int64_t seconds(const nlohmann::json& value) {
    return QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODate).toSecsSinceEpoch();
}

// Lowers the key derivation cost for the tests that do not measure it.
class FastKdf : public ::testing::Test {
protected:
    void SetUp() override { set_kdf_iterations_for_testing(1000); }
    void TearDown() override { set_kdf_iterations_for_testing(PBKDF2_ITERATIONS); }
};

QByteArray fresh_key() {
    return derive_key(QStringLiteral("key"), generate_salt());
}

}  // namespace

TEST(FernetVectors, GeneratedTokenMatchesByteForByte) {
    for (const auto& vector : load_vectors("generate.json")) {
        QByteArray iv;
        for (const auto& byte : vector["iv"]) iv.append(static_cast<char>(byte.get<int>()));
        const QByteArray token =
            encrypt_with_iv_for_testing(bytes(vector["src"]), bytes(vector["secret"]), seconds(vector["now"]), iv);
        EXPECT_EQ(token, bytes(vector["token"]));
    }
}

TEST(FernetVectors, ValidTokenDecrypts) {
    for (const auto& vector : load_vectors("verify.json")) {
        EXPECT_EQ(decrypt(bytes(vector["token"]), bytes(vector["secret"])), bytes(vector["src"]));
    }
}

TEST(FernetVectors, InvalidTokensAreRejected) {
    const auto vectors = load_vectors("invalid.json");
    ASSERT_FALSE(vectors.empty());
    for (const auto& vector : vectors) {
        const std::string description = vector["desc"].get<std::string>();
        const QByteArray token = bytes(vector["token"]);
        const QByteArray key = bytes(vector["secret"]);
        if (description.find("only when a TTL is checked") != std::string::npos) {
            // Without a time-to-live these may open, but only to the original data, never to anything else.
            try {
                EXPECT_EQ(decrypt(token, key), QByteArray("hello")) << description;
            } catch (const InvalidTokenError&) {
            }
            continue;
        }
        EXPECT_THROW(decrypt(token, key), InvalidTokenError) << description;
    }
}

TEST(FernetTokens, TamperedTokensAlwaysRaise) {
    const QByteArray key = bytes(load_vectors("verify.json")[0]["secret"]);
    const QByteArray token = bytes(load_vectors("verify.json")[0]["token"]);
    const QByteArray body = QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding);
    ASSERT_EQ(decrypt(token, key), QByteArray("hello"));

    auto flipped = [&](int offset) {
        QByteArray changed = body;
        changed[offset] = static_cast<char>(changed[offset] ^ 0x01);
        return changed.toBase64(QByteArray::Base64UrlEncoding);
    };
    // A body signed again under the right key, so that only the later checks can refuse it.
    const QByteArray signing_key = QByteArray::fromBase64(key, QByteArray::Base64UrlEncoding).left(16);
    auto resigned = [&](QByteArray changed) {
        const QByteArray unsigned_part = changed.left(changed.size() - 32);
        QByteArray mac(32, '\0');
        size_t written = 0;
        EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, signing_key.constData(), signing_key.size(),
                  reinterpret_cast<const unsigned char*>(unsigned_part.constData()), unsigned_part.size(),
                  reinterpret_cast<unsigned char*>(mac.data()), mac.size(), &written);
        return (unsigned_part + mac).toBase64(QByteArray::Base64UrlEncoding);
    };

    const struct {
        const char* name;
        QByteArray token;
    } cases[] = {
        {"version flipped", flipped(0)},
        {"time flipped", flipped(5)},
        {"IV flipped", flipped(12)},
        {"cipher text flipped", flipped(30)},
        {"MAC flipped", flipped(body.size() - 1)},
        {"last byte cut", body.left(body.size() - 1).toBase64(QByteArray::Base64UrlEncoding)},
        {"MAC cut off", body.left(body.size() - 32).toBase64(QByteArray::Base64UrlEncoding)},
        {"header only", body.left(25).toBase64(QByteArray::Base64UrlEncoding)},
        {"empty", QByteArray()},
        {"not Base64", QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n")},
        {"standard Base64 alphabet", body.toBase64()},
        {"padding missing", token.left(token.size() - 2)},
        {"trailing new line", token + "\n"},
        {"bad padding, signed again", resigned(body.left(25) + QByteArray(16, '\x07') + body.right(32))},
        {"cipher text not whole blocks, signed again", resigned(body.left(40) + body.right(32))},
        {"version 0x81, signed again", resigned(QByteArray(1, '\x81') + body.mid(1))},
    };
    for (const auto& c : cases) EXPECT_THROW(decrypt(c.token, key), InvalidTokenError) << c.name;
}

TEST_F(FastKdf, TokenUnderAnotherKeyIsRejected) {
    const QByteArray token = encrypt("secret", fresh_key());
    EXPECT_THROW(decrypt(token, fresh_key()), InvalidTokenError);
    EXPECT_TRUE(looks_like_token(token));
    EXPECT_FALSE(token_matches_key(token, fresh_key()));
}

TEST_F(FastKdf, TokensNeverExpire) {
    const QByteArray key = fresh_key();
    const QByteArray iv(16, 'i');
    for (std::int64_t time :
         {std::int64_t{0}, std::int64_t{1} << 40, std::int64_t{QDateTime::currentSecsSinceEpoch() + 86400}}) {
        EXPECT_EQ(decrypt(encrypt_with_iv_for_testing("old", key, time, iv), key), QByteArray("old")) << time;
    }
}

TEST_F(FastKdf, TokenLengthsFollowTheData) {
    const QByteArray key = fresh_key();
    const struct {
        QByteArray data;
        int length;
    } cases[] = {{QByteArray(), 100}, {QByteArray(23, 'x'), 120}, {key, 140}, {QByteArray(16, 'x'), 120}};
    for (const auto& c : cases) {
        const QByteArray token = encrypt(c.data, key);
        EXPECT_EQ(token.size(), c.length) << c.data.size();
        EXPECT_TRUE(token.startsWith("gAAAAA"));
        EXPECT_EQ(decrypt(token, key), c.data);
    }
}

TEST_F(FastKdf, EncryptionsOfTheSameDataDiffer) {
    const QByteArray key = fresh_key();
    EXPECT_NE(encrypt("same", key), encrypt("same", key));
}

TEST_F(FastKdf, MalformedKeyIsAnInvalidArgument) {
    const QByteArray token = encrypt("x", fresh_key());
    for (const QByteArray& key : {QByteArray(), QByteArray("short"), QByteArray(44, '%'),
                                  QByteArray(32, '\xff').toBase64(), QByteArray(31, 'k').toBase64()}) {
        EXPECT_THROW(encrypt("x", key), InvalidArgumentError) << key.constData();
        EXPECT_THROW(decrypt(token, key), InvalidArgumentError) << key.constData();
    }
}

TEST_F(FastKdf, DerivationIsStableAndSensitiveToEveryInput) {
    const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    QByteArray other_salt = salt;
    other_salt[15] = 0x0e;
    const QByteArray key = derive_key(QStringLiteral("password"), salt);
    EXPECT_EQ(key.size(), 44);
    EXPECT_TRUE(key.endsWith('='));
    EXPECT_EQ(derive_key(QStringLiteral("password"), salt), key);
    EXPECT_NE(derive_key(QStringLiteral("passworD"), salt), key);
    EXPECT_NE(derive_key(QStringLiteral("password"), other_salt), key);
    // Empty password and salt are accepted; the value comes from an independent PBKDF2 implementation.
    EXPECT_EQ(derive_key(QString(), QByteArray()), QByteArray("T8WKIcEAzhg1uPmZHXOLVpZdFLJOF2H73_xprF4LZno="));
}

TEST(KeyDerivation, RunsTheFullIterationCount) {
    ASSERT_EQ(kdf_iterations(), PBKDF2_ITERATIONS);
    // 600000 rounds of PBKDF2-HMAC-SHA256 over a non-ASCII password, computed by an independent implementation.
    EXPECT_EQ(derive_key(QStringLiteral("pässwörd"), QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")),
              QByteArray("l0uXQwXezpWgtYHXH17vsTUbx2tTgNr9kMaPbDXuxfM="));
}

TEST(RecoveryCode, HasFiveGroupsOfTheUnambiguousAlphabet) {
    const QString alphabet = QString::fromLatin1(RECOVERY_CODE_ALPHABET);
    ASSERT_EQ(alphabet.size(), 32);
    QSet<QChar> seen;
    QSet<QString> codes;
    for (int round = 0; round < 200; ++round) {
        const QString code = generate_recovery_code();
        codes.insert(code);
        ASSERT_EQ(code.size(), RECOVERY_CODE_LENGTH);
        for (int i = 0; i < code.size(); ++i) {
            if ((i + 1) % 6 == 0) {
                ASSERT_EQ(code[i], QLatin1Char('-')) << code.toStdString();
            } else {
                ASSERT_TRUE(alphabet.contains(code[i])) << code.toStdString();
                seen.insert(code[i]);
            }
        }
    }
    EXPECT_EQ(codes.size(), 200);
    // 5000 draws reach every one of the 32 symbols.
    EXPECT_EQ(seen.size(), 32);
    for (const char* banned : {"0", "1", "I", "O"}) EXPECT_FALSE(seen.contains(QLatin1Char(banned[0])));
}
