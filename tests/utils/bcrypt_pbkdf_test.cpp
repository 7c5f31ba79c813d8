#include "utils/bcrypt_pbkdf.h"
#include "utils/blowfish.h"
#include "utils/errors.h"
#include "utils/openssh_key_format.h"
#include "utils/ssh_private_key.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

std::uint64_t encipher(const char* key_hex, std::uint64_t block) {
    const QByteArray key = QByteArray::fromHex(key_hex);
    Blowfish cipher;
    cipher.expand_key(reinterpret_cast<const std::uint8_t*>(key.constData()), std::size_t(key.size()));
    std::uint32_t left = std::uint32_t(block >> 32), right = std::uint32_t(block);
    cipher.encipher(left, right);
    std::uint32_t back_left = left, back_right = right;
    cipher.decipher(back_left, back_right);
    EXPECT_EQ((std::uint64_t{back_left} << 32) | back_right, block);
    return (std::uint64_t{left} << 32) | right;
}

QByteArray run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return process.readAllStandardOutput();
}

}  // namespace

// Eric Young's published Blowfish test vectors: they pin the pi tables and the rounds.
TEST(BlowfishTest, MatchesPublishedVectors) {
    EXPECT_EQ(encipher("0000000000000000", 0x0000000000000000), 0x4EF997456198DD78u);
    EXPECT_EQ(encipher("FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF), 0x51866FD5B85ECB8Au);
    EXPECT_EQ(encipher("3000000000000000", 0x1000000000000001), 0x7D856F9A613063F2u);
    EXPECT_EQ(encipher("0123456789ABCDEF", 0x1111111111111111), 0x61F9C3802281B096u);
    EXPECT_EQ(encipher("1111111111111111", 0x0123456789ABCDEF), 0x7D0CC630AFDA1EC7u);
    EXPECT_EQ(encipher("FEDCBA9876543210", 0x0123456789ABCDEF), 0x0ACEAB0FC6A0A28Du);
}

TEST(BcryptPbkdfTest, IsDeterministicAndDependsOnEveryInput) {
    const QByteArray base = bcrypt_pbkdf("password", "salt", 48, 4);
    EXPECT_EQ(base.size(), 48);
    EXPECT_EQ(bcrypt_pbkdf("password", "salt", 48, 4), base);
    EXPECT_NE(bcrypt_pbkdf("passwore", "salt", 48, 4), base);
    EXPECT_NE(bcrypt_pbkdf("password", "salu", 48, 4), base);
    EXPECT_NE(bcrypt_pbkdf("password", "salt", 48, 5), base);
    EXPECT_THROW(bcrypt_pbkdf("password", "salt", 48, 0), InvalidArgumentError);
    EXPECT_THROW(bcrypt_pbkdf("password", "", 48, 4), InvalidArgumentError);
}

// ssh-keygen is the oracle: a key it encrypts (bcrypt_pbkdf + aes256-ctr) opens with
// our derivation, for its default rounds and for others.
TEST(BcryptPbkdfTest, OpensKeysEncryptedBySshKeygen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* rounds : {"16", "3"}) {
        const QString path = dir.filePath(QStringLiteral("key_%1").arg(rounds));
        run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "pass phrase", "-a", rounds, "-C", "", "-f", path});
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const SshPrivateKey key = OpensshKeyFormat::read(file.readAll(), "pass phrase");
        const QByteArray expected = run("ssh-keygen", {"-y", "-P", "pass phrase", "-f", path}).trimmed();
        EXPECT_EQ(key.public_line().toUtf8(), expected) << rounds;
    }
}
