#include "utils/pem_key_import.h"
#include "support/key_tools.h"
#include "utils/errors.h"
#include "utils/openssh_key_format.h"
#include "utils/ssh_private_key.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

class PemKeyImportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _dir = std::make_unique<QTemporaryDir>();
        _fixtures = make_pem_fixtures(_dir->path());
    }
    static void TearDownTestSuite() { _dir.reset(); }

    static QString path(const QString& name) { return _dir->filePath(name); }

    static inline std::unique_ptr<QTemporaryDir> _dir;
    static inline QList<PemFixture> _fixtures;
};

}  // namespace

// Every accepted form gives the right kind and size, a public line and fingerprint
// ssh-keygen agrees with, and converts to an OpenSSH key that ssh-keygen opens.
TEST_F(PemKeyImportTest, EveryAcceptedFormMatchesSshKeygen) {
    ASSERT_EQ(_fixtures.size(), 8);
    for (const auto& f : _fixtures) {
        SCOPED_TRACE(f.name.toStdString());
        const SshPrivateKey key = PemKeyImport::read(read_file(f.path), f.passphrase);
        EXPECT_EQ(key.kind(), f.kind);
        EXPECT_EQ(key.bits(), f.bits);

        // ssh-keygen 9.2 cannot read PKCS#8 Ed25519 itself; the conversion below covers those.
        if (f.kind != "ed25519") {
            const QByteArray line = run_tool_ok("ssh-keygen", {"-y", "-P", f.passphrase, "-f", f.path}).trimmed();
            EXPECT_EQ(QString::fromLatin1(line), key.public_line());
        }
        const QString converted = path(f.name + ".openssh");
        write_private_file(converted, OpensshKeyFormat::write(key, "converted"));
        const QByteArray line = run_tool_ok("ssh-keygen", {"-y", "-P", "converted", "-f", converted}).trimmed();
        EXPECT_EQ(QString::fromLatin1(line), key.public_line());
        EXPECT_EQ(ssh_keygen_fingerprint(converted), key.fingerprint());
    }
}

// A compressed point is re-encoded as the uncompressed one OpenSSH uses.
TEST_F(PemKeyImportTest, CompressedPointsComeOutUncompressed) {
    const SshPrivateKey key = PemKeyImport::read(read_file(path("ec256_compressed.pem")), {});
    const QByteArray blob = key.public_blob();
    // string "ecdsa-sha2-nistp256", string "nistp256", string Q: 4 + 19 + 4 + 8 + 4 + 65.
    ASSERT_EQ(blob.size(), 104);
    EXPECT_EQ(blob[39], '\x04');
}

TEST_F(PemKeyImportTest, EncryptedKeysNeedTheirPassphrase) {
    for (const auto& f : _fixtures) {
        if (f.passphrase.isEmpty()) continue;
        SCOPED_TRACE(f.name.toStdString());
        const QByteArray pem = read_file(f.path);
        try {
            PemKeyImport::read(pem, {});
            ADD_FAILURE() << "read without passphrase";
        } catch (const InvalidArgumentError& error) {
            EXPECT_STREQ(error.what(), "The private key is encrypted: a passphrase is required");
        }
        EXPECT_THROW(PemKeyImport::read(pem, "not the passphrase"), InvalidArgumentError);
    }
}

TEST_F(PemKeyImportTest, OtherInputIsRefused) {
    run_tool_ok("openssl", {"genpkey", "-algorithm", "ed448", "-out", path("ed448.pem")});
    try {
        PemKeyImport::read(read_file(path("ed448.pem")), {});
        ADD_FAILURE() << "ed448 accepted";
    } catch (const InvalidArgumentError& error) {
        EXPECT_STREQ(error.what(), "Unsupported key type: ED448");
    }

    run_tool_ok("openssl", {"ecparam", "-name", "secp256k1", "-genkey", "-noout", "-out", path("k1.pem")});
    EXPECT_THROW(PemKeyImport::read(read_file(path("k1.pem")), {}), InvalidArgumentError);

    run_tool_ok("openssl", {"pkey", "-in", path("ec256_compressed.pem"), "-pubout", "-out", path("public.pem")});
    for (const QByteArray& input : {read_file(path("public.pem")), QByteArray("no key here"), QByteArray()})
        EXPECT_THROW(PemKeyImport::read(input, {}), InvalidArgumentError);
}
