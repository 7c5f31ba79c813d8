#include "utils/ssh_key_loader.h"
#include "support/key_tools.h"
#include "utils/errors.h"
#include "utils/openssh_key_format.h"
#include "utils/pem_key_import.h"
#include "utils/ssh_private_key.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

// The public key libssh holds for a loaded key, as "<algorithm> <Base64 blob>".
QString libssh_public_line(const SshKeyPtr& key) {
    char* blob = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &blob) != SSH_OK) return {};
    const QString line =
        QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key.get()))) + ' ' + QString::fromLatin1(blob);
    ssh_string_free_char(blob);
    return line;
}

}  // namespace

// The loaded object carries the private key and the very public key we store.
TEST(SshKeyLoaderTest, LoadsOurOpensshKeysWithAndWithoutPassphrase) {
    for (const auto& [type, bits] : {std::pair{"ed25519", 0}, {"rsa", 2048}, {"ecdsa", 256}, {"ecdsa", 384}}) {
        const SshPrivateKey key = SshPrivateKey::generate(type, bits);
        for (const QByteArray& pass : {QByteArray(), QByteArray("secret")}) {
            SCOPED_TRACE(std::string(type) + std::to_string(bits) + (pass.isEmpty() ? " plain" : " encrypted"));
            const SshKeyPtr loaded = SshKeyLoader::load(OpensshKeyFormat::write(key, pass), pass);
            ASSERT_TRUE(loaded);
            EXPECT_TRUE(ssh_key_is_private(loaded.get()));
            EXPECT_EQ(libssh_public_line(loaded).toStdString(), key.public_line().toStdString());
        }
    }
}

// PKCS#8 Ed25519 is the form libssh cannot complete alone; compressed EC points and
// encrypted PEM must come out with the public key OpenSSH expects too.
TEST(SshKeyLoaderTest, LoadsEveryImportablePemForm) {
    QTemporaryDir dir;
    for (const auto& f : make_pem_fixtures(dir.path())) {
        SCOPED_TRACE(f.name.toStdString());
        const QByteArray pem = read_file(f.path);
        const SshKeyPtr loaded = SshKeyLoader::load(pem, f.passphrase);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(ssh_key_is_private(loaded.get()));
        EXPECT_EQ(libssh_public_line(loaded).toStdString(),
                  PemKeyImport::read(pem, f.passphrase).public_line().toStdString());
    }
}

TEST(SshKeyLoaderTest, WrongOrMissingPassphraseAndGarbageAreRefused) {
    const SshPrivateKey key = SshPrivateKey::generate("ed25519", 0);
    const QByteArray encrypted = OpensshKeyFormat::write(key, "secret");
    for (const QByteArray& pass : {QByteArray(), QByteArray("wrong")})
        EXPECT_THROW(SshKeyLoader::load(encrypted, pass), InvalidArgumentError);
    EXPECT_THROW(SshKeyLoader::load("not a key", {}), InvalidArgumentError);
}
