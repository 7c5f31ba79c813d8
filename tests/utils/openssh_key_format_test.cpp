#include "utils/openssh_key_format.h"
#include "support/key_tools.h"
#include "utils/errors.h"
#include "utils/ssh_private_key.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

struct KeyCase {
    const char* type;
    int bits;
    const char* algorithm;
    int recorded_bits;
};

const KeyCase key_cases[] = {
    {"ed25519", 4096, "ssh-ed25519", 256},      {"rsa", 2048, "ssh-rsa", 2048},
    {"ecdsa", 256, "ecdsa-sha2-nistp256", 256}, {"ecdsa", 384, "ecdsa-sha2-nistp384", 384},
    {"ecdsa", 300, "ecdsa-sha2-nistp384", 384},
};

// A passphrase that is more than ASCII, so its UTF-8 bytes are what counts.
const QByteArray passphrase = QString::fromUtf8("zażółć gęślą").toUtf8();

class OpensshKeyFormatTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return _dir.filePath(name); }
    QTemporaryDir _dir;
};

}  // namespace

// ssh-keygen is the oracle: what we write it opens (with and without passphrase),
// deriving our public line and printing our fingerprint.
TEST_F(OpensshKeyFormatTest, SshKeygenReadsWhatWeWrite) {
    for (const auto& c : key_cases) {
        const SshPrivateKey key = SshPrivateKey::generate(c.type, c.bits);
        EXPECT_EQ(key.bits(), c.recorded_bits) << c.type;
        EXPECT_TRUE(key.public_line().startsWith(QString::fromLatin1(c.algorithm) + ' ')) << c.type;
        for (const QByteArray& pass : {QByteArray(), passphrase}) {
            SCOPED_TRACE(std::string(c.algorithm) + (pass.isEmpty() ? " plain" : " encrypted"));
            const QByteArray text = OpensshKeyFormat::write(key, pass, QStringLiteral("comment"));
            const QString file = path(QStringLiteral("%1_%2_%3").arg(c.type).arg(c.bits).arg(pass.size()));
            write_private_file(file, text);

            const QByteArray line = run_tool_ok("ssh-keygen", {"-y", "-P", QString::fromUtf8(pass), "-f", file});
            // ssh-keygen appends the comment; the stored line has none.
            EXPECT_TRUE(line.startsWith(key.public_line().toUtf8() + ' ')) << line.constData();
            EXPECT_EQ(ssh_keygen_fingerprint(file), key.fingerprint());

            const SshPrivateKey back = OpensshKeyFormat::read(text, pass);
            EXPECT_EQ(back.public_line(), key.public_line());
            EXPECT_EQ(back.private_fields(), key.private_fields());
        }
    }
}

TEST_F(OpensshKeyFormatTest, ArmourIsSeventyColumnsAndEncryptionIsDeclared) {
    const SshPrivateKey key = SshPrivateKey::generate("rsa", 2048);
    const QByteArray text = OpensshKeyFormat::write(key, passphrase);
    const QList<QByteArray> lines = text.trimmed().split('\n');
    ASSERT_GT(lines.size(), 3);
    EXPECT_EQ(lines.front(), "-----BEGIN OPENSSH PRIVATE KEY-----");
    EXPECT_EQ(lines.back(), "-----END OPENSSH PRIVATE KEY-----");
    for (qsizetype i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 70);
    EXPECT_LE(lines[lines.size() - 2].size(), 70);
    EXPECT_TRUE(text.endsWith("-----\n"));

    // Cipher and KDF names sit in clear near the start of the container.
    QByteArray body;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) body += lines[i];
    const QByteArray decoded = QByteArray::fromBase64(body);
    EXPECT_TRUE(decoded.startsWith(QByteArray("openssh-key-v1", 15)));
    EXPECT_TRUE(decoded.contains("aes256-ctr"));
    EXPECT_TRUE(decoded.contains("bcrypt"));
    EXPECT_FALSE(OpensshKeyFormat::write(key, {}).contains("bcrypt"));
}

// Keys that ssh-keygen made, with and without passphrase, read back to the public
// line ssh-keygen derives.
TEST_F(OpensshKeyFormatTest, ReadsKeysMadeBySshKeygen) {
    const struct {
        const char* type;
        const char* bits;
    } made[] = {{"ed25519", "256"}, {"rsa", "2048"}, {"ecdsa", "256"}, {"ecdsa", "384"}, {"ecdsa", "521"}};
    for (const auto& m : made) {
        for (const QByteArray& pass : {QByteArray(), passphrase}) {
            SCOPED_TRACE(std::string(m.type) + m.bits + (pass.isEmpty() ? " plain" : " encrypted"));
            const QString file = path(QStringLiteral("made_%1_%2_%3").arg(m.type, m.bits).arg(pass.size()));
            run_tool_ok("ssh-keygen",
                        {"-q", "-t", m.type, "-b", m.bits, "-N", QString::fromUtf8(pass), "-C", "x", "-f", file});
            const SshPrivateKey key = OpensshKeyFormat::read(read_file(file), pass);
            EXPECT_EQ(key.public_line().toUtf8() + " x", read_file(file + ".pub").trimmed());
        }
    }
}

TEST_F(OpensshKeyFormatTest, WrongOrMissingPassphraseAndDamageAreRefused) {
    const SshPrivateKey key = SshPrivateKey::generate("ed25519", 0);
    const QByteArray encrypted = OpensshKeyFormat::write(key, passphrase);
    EXPECT_THROW(OpensshKeyFormat::read(encrypted, "wrong"), InvalidArgumentError);
    EXPECT_THROW(OpensshKeyFormat::read(encrypted, {}), InvalidArgumentError);

    const QByteArray plain = OpensshKeyFormat::write(key, {});
    QByteArray cut = plain;
    cut.remove(80, 60);
    EXPECT_THROW(OpensshKeyFormat::read(cut, {}), InvalidArgumentError);
    EXPECT_THROW(OpensshKeyFormat::read("not a key", {}), InvalidArgumentError);
    EXPECT_FALSE(OpensshKeyFormat::is_openssh_key("-----BEGIN PRIVATE KEY-----"));
    EXPECT_TRUE(OpensshKeyFormat::is_openssh_key(plain));
}

TEST(SshPrivateKeyTest, UnsupportedTypesAreRefusedByName) {
    try {
        SshPrivateKey::generate("dsa", 1024);
        FAIL() << "dsa was generated";
    } catch (const InvalidArgumentError& error) {
        EXPECT_STREQ(error.what(), "Unsupported key type: dsa");
    }
}

// The fingerprint is computed from the blob of a public line, comment or not.
TEST(SshPrivateKeyTest, FingerprintOfLineIgnoresTheComment) {
    const SshPrivateKey key = SshPrivateKey::generate("ed25519", 0);
    const QString fingerprint = key.fingerprint();
    EXPECT_TRUE(fingerprint.startsWith("SHA256:"));
    EXPECT_EQ(fingerprint.size(), 7 + 43);
    EXPECT_EQ(SshPrivateKey::fingerprint_of_line(key.public_line() + " user@host"), fingerprint);
    EXPECT_EQ(SshPrivateKey::fingerprint_of_line(key.public_line().section(' ', 1)), fingerprint);
}
