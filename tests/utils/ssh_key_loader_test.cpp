#include "utils/ssh_key_loader.h"
#include "support/key_tools.h"
#include "utils/errors.h"
#include "utils/openssh_key_format.h"
#include "utils/pem_key_import.h"
#include "utils/ssh_private_key.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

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

namespace {

// An encrypted key whose file states `rounds` bcrypt rounds; its body was made with 16.
QByteArray with_kdf_rounds(const QByteArray& armoured, std::uint32_t rounds) {
    const QByteArray begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    const QByteArray end = "-----END OPENSSH PRIVATE KEY-----\n";
    QByteArray blob = QByteArray::fromBase64(armoured.mid(begin.size(), armoured.indexOf(end) - begin.size()));
    // magic, "aes256-ctr", "bcrypt", the options' length, the 16-byte salt: then the rounds.
    const qsizetype offset = 15 + (4 + 10) + (4 + 6) + 4 + (4 + 16);
    for (int i = 0; i < 4; ++i) blob[offset + i] = static_cast<char>((rounds >> (24 - 8 * i)) & 0xFF);
    const QByteArray text = blob.toBase64();
    QByteArray lines;
    for (qsizetype at = 0; at < text.size(); at += 70) lines += text.mid(at, 70) + '\n';
    return begin + lines + end;
}

}  // namespace

// The round count is read before any derivation runs, so a hostile file is refused at once.
TEST(SshKeyLoaderTest, KeysAskingForHugeRoundCountsAreRefusedUnread) {
    const SshPrivateKey key = SshPrivateKey::generate("ed25519", 0);
    const QByteArray encrypted = OpensshKeyFormat::write(key, "secret");
    ASSERT_TRUE(SshKeyLoader::load(with_kdf_rounds(encrypted, 16), "secret"));
    for (const std::uint32_t rounds : {OpensshKeyFormat::max_rounds + 1, 1'000'000'000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rounds);
        const QByteArray hostile = with_kdf_rounds(encrypted, rounds);
        for (const auto& load : {std::function([&] { SshKeyLoader::load(hostile, "secret"); }),
                                 std::function([&] { OpensshKeyFormat::read(hostile, "secret"); })}) {
            try {
                load();
                ADD_FAILURE() << "loaded";
            } catch (const InvalidArgumentError& error) {
                EXPECT_NE(std::string(error.what()).find("key derivation rounds"), std::string::npos) << error.what();
            }
        }
    }
}
