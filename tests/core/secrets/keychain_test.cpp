#include "core/secrets/keychain.h"
#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "support/key_tools.h"
#include "support/sshd_fixture.h"
#include "utils/crypto.h"
#include "utils/errors.h"
#include "utils/pem_key_import.h"
#include "utils/ssh_private_key.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

template <typename Call>
std::string error_of(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// The public key libssh holds for a key object, as "<algorithm> <Base64 blob>".
std::string libssh_public_line(const SshKeyPtr& key) {
    char* blob = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &blob) != SSH_OK) return {};
    std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key.get()))) + " " + blob;
    ssh_string_free_char(blob);
    return line;
}

template <typename F>
void expect_passphrase_error(F call, bool missing) {
    try {
        call();
        ADD_FAILURE() << "no PassphraseError";
    } catch (const PassphraseError& error) {
        EXPECT_EQ(error.missing(), missing) << error.what();
    }
}

// Public-key authentication with libssh alone, so the key object is all that is tested.
bool authenticates(const test::SshdFixture& sshd, const SshKeyPtr& key, std::string& error) {
    ssh_session session = ssh_new();
    const int port = sshd.port();
    const bool no = false;
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, sshd.user().toUtf8().constData());
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    bool ok = false;
    if (ssh_connect(session) != SSH_OK) {
        error = std::string("connect: ") + ssh_get_error(session);
    } else {
        ok = ssh_userauth_publickey(session, nullptr, key.get()) == SSH_AUTH_SUCCESS;
        if (!ok) error = std::string("auth: ") + ssh_get_error(session);
        ssh_disconnect(session);
    }
    ssh_free(session);
    return ok;
}

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _database = std::make_unique<Database>(_dir.filePath("marivelt.db"));
        _database->initialize();
        _credentials = std::make_unique<CredentialStore>(*_database, _dir.filePath("vault.key"));
        _credentials->set_master_password("master password");
        _keychain = std::make_unique<Keychain>(*_database, *_credentials);
    }

    std::int64_t count(const char* table) {
        return _database->fetchone(std::string("SELECT COUNT(*) FROM ") + table)->values()[0].to_int();
    }

    std::int64_t add_identity(std::int64_t key_id) {
        return _database
            ->execute(
                "INSERT INTO identities (vault_id, label, username, auth_type, ssh_key_id, sync_uuid) "
                "VALUES (1, 'ops', 'root', 'key', ?, ?)",
                {key_id, new_sync_uuid()})
            .last_row_id;
    }

    QString path(const QString& name) const { return _dir.filePath(name); }

    QTemporaryDir _dir;
    std::unique_ptr<Database> _database;
    std::unique_ptr<CredentialStore> _credentials;
    std::unique_ptr<Keychain> _keychain;
};

}  // namespace

// ssh-keygen is the oracle: every generated key, exported, opens with the stored
// passphrase to the stored public line and prints the stored fingerprint.
TEST_F(KeychainTest, GeneratedKeysWorkWithSshKeygen) {
    const struct {
        const char* type;
        int bits;
        const char* passphrase;
        const char* algorithm;
        int recorded_bits;
    } cases[] = {
        {"ed25519", 4096, nullptr, "ssh-ed25519", 256},
        {"ed25519", 4096, "ed pass", "ssh-ed25519", 256},
        {"rsa", 2048, nullptr, "ssh-rsa", 2048},
        {"rsa", 2048, "rsa pass", "ssh-rsa", 2048},
        {"ecdsa", 256, nullptr, "ecdsa-sha2-nistp256", 256},
        {"ecdsa", 256, "ec pass", "ecdsa-sha2-nistp256", 256},
        {"ecdsa", 384, "ec pass", "ecdsa-sha2-nistp384", 384},
        {"ecdsa", 300, nullptr, "ecdsa-sha2-nistp384", 384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.bits) + (c.passphrase ? " encrypted" : " plain"));
        const std::optional<QString> passphrase =
            c.passphrase ? std::optional<QString>(QString::fromUtf8(c.passphrase)) : std::nullopt;
        const SSHKey key = _keychain->generate_key(c.type, c.bits, passphrase, "label");
        ASSERT_TRUE(key.id && key.public_key && key.fingerprint && key.sync_uuid && key.encrypted_private_key);
        EXPECT_EQ(key.key_type, c.type);
        EXPECT_EQ(key.bits, c.recorded_bits);
        EXPECT_TRUE(key.public_key->startsWith(QString::fromLatin1(c.algorithm) + ' '));
        EXPECT_EQ(key.public_key->count(' '), 1);
        EXPECT_EQ(key.sync_uuid->size(), 36);
        EXPECT_EQ(key.encrypted_passphrase.has_value(), c.passphrase != nullptr);
        if (c.passphrase) {
            EXPECT_EQ(_credentials->decrypt_password(*key.encrypted_passphrase), *passphrase);
        }

        const auto text = _keychain->export_private_key(*key.id);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->startsWith("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
        const QString file = path(QStringLiteral("key_%1").arg(*key.id));
        write_private_file(file, *text);
        const QByteArray line =
            run_tool_ok("ssh-keygen", {"-y", "-P", passphrase.value_or(QString()), "-f", file}).trimmed();
        EXPECT_EQ(line.toStdString(), key.public_key->toStdString());
        EXPECT_EQ(ssh_keygen_fingerprint(file).toStdString(), key.fingerprint->toStdString());
        if (c.passphrase) {
            EXPECT_NE(run_tool("ssh-keygen", {"-y", "-P", "", "-f", file}).exit_code, 0);
        }

        EXPECT_EQ(_keychain->export_public_key(*key.id), key.public_key);
        const SshKeyPtr object = _keychain->get_pkey(*key.id);
        ASSERT_TRUE(object);
        EXPECT_EQ(libssh_public_line(object), key.public_key->toStdString());
    }
}

TEST_F(KeychainTest, UnsupportedTypeIsRefusedAndStoresNothing) {
    EXPECT_EQ(error_of([&] { _keychain->generate_key("dsa", 1024); }), "Unsupported key type: dsa");
    EXPECT_EQ(count("ssh_keys"), 0);
}

// Import keeps the given bytes unchanged and the passphrase encrypted; the key works.
TEST_F(KeychainTest, ImportStoresTheBytesUnchanged) {
    for (const auto& f : make_pem_fixtures(_dir.path())) {
        SCOPED_TRACE(f.name.toStdString());
        const QByteArray pem = marivelt::testing::read_file(f.path);
        const std::optional<QString> passphrase =
            f.passphrase.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(f.passphrase));
        const SSHKey key = _keychain->import_key(pem, passphrase, f.name);
        ASSERT_TRUE(key.id);
        EXPECT_EQ(key.key_type, f.kind);
        EXPECT_EQ(key.bits, f.bits);
        EXPECT_EQ(key.public_key, PemKeyImport::read(pem, f.passphrase).public_line());
        EXPECT_EQ(key.fingerprint, SshPrivateKey::fingerprint_of_line(*key.public_key));
        EXPECT_EQ(_keychain->export_private_key(*key.id), pem);
        EXPECT_EQ(key.encrypted_passphrase.has_value(), passphrase.has_value());
        const SshKeyPtr object = _keychain->get_pkey(*key.id);
        ASSERT_TRUE(object);
        EXPECT_EQ(libssh_public_line(object), key.public_key->toStdString());
    }
}

TEST_F(KeychainTest, ImportWithWrongOrMissingPassphraseStoresNothing) {
    const auto fixtures = make_pem_fixtures(_dir.path());
    for (const auto& f : fixtures) {
        if (f.passphrase.isEmpty()) continue;
        SCOPED_TRACE(f.name.toStdString());
        const QByteArray pem = marivelt::testing::read_file(f.path);
        expect_passphrase_error([&] { _keychain->import_key(pem); }, true);
        expect_passphrase_error([&] { _keychain->import_key(pem, QStringLiteral("wrong")); }, false);
    }
    EXPECT_THROW(_keychain->import_key("not a key"), InvalidArgumentError);
    EXPECT_EQ(count("ssh_keys"), 0);
}

// ssh-keygen writes Ed25519 keys in its own format even when asked for PEM or PKCS#8.
TEST_F(KeychainTest, ImportReadsSshKeygenEd25519Keys) {
    struct Case {
        const char* name;
        const char* passphrase;
        QStringList format;
    } cases[] = {
        {"plain", "", {}},
        {"protected", "key pass", {}},
        {"asked_for_pem", "key pass", {"-m", "PEM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        run_tool_ok("ssh-keygen", QStringList{"-q", "-t", "ed25519", "-N", QString::fromUtf8(c.passphrase), "-C",
                                              "me@host", "-f", file} +
                                      c.format);
        const QByteArray text = marivelt::testing::read_file(file);
        const std::optional<QString> passphrase =
            *c.passphrase ? std::optional<QString>(QString::fromUtf8(c.passphrase)) : std::nullopt;
        if (passphrase) {
            expect_passphrase_error([&] { _keychain->import_key(text); }, true);
            expect_passphrase_error([&] { _keychain->import_key(text, QStringLiteral("wrong")); }, false);
        }
        const SSHKey key = _keychain->import_key(text, passphrase, QString::fromLatin1(c.name));
        EXPECT_EQ(key.key_type, "ed25519");
        EXPECT_EQ(key.bits, 256);
        EXPECT_EQ(key.public_key->toStdString(),
                  marivelt::testing::read_file(file + ".pub").split(' ').mid(0, 2).join(' ').toStdString());
        EXPECT_EQ(key.fingerprint, ssh_keygen_fingerprint(file));
        EXPECT_EQ(_keychain->export_private_key(*key.id), text);
        const SshKeyPtr object = _keychain->get_pkey(*key.id);
        ASSERT_TRUE(object);
        EXPECT_EQ(libssh_public_line(object), key.public_key->toStdString());
    }
}

TEST_F(KeychainTest, LockedVaultRefusesSecretsButListsAndDeletes) {
    const SSHKey key = _keychain->generate_key("ed25519", 0, std::nullopt, "kept");
    run_tool_ok("openssl", {"genpkey", "-algorithm", "ed25519", "-out", path("import.pem")});
    const QByteArray pem = marivelt::testing::read_file(path("import.pem"));
    _credentials->lock();

    EXPECT_EQ(error_of([&] { _keychain->generate_key(); }), "Vault is locked — cannot encrypt");
    EXPECT_EQ(error_of([&] { _keychain->import_key(pem); }), "Vault is locked — cannot encrypt");
    EXPECT_EQ(count("ssh_keys"), 1);
    EXPECT_EQ(error_of([&] { _keychain->export_private_key(*key.id); }), "Vault is locked — cannot decrypt");
    EXPECT_EQ(error_of([&] { _keychain->get_pkey(*key.id); }), "Vault is locked — cannot decrypt");

    EXPECT_EQ(_keychain->export_public_key(*key.id), key.public_key);
    EXPECT_EQ(_keychain->list_keys().size(), 1u);
    _keychain->delete_key(*key.id);
    EXPECT_EQ(count("ssh_keys"), 0);
}

TEST_F(KeychainTest, ListIsOrderedByLabelBytesAndCarriesNoSecrets) {
    _database->execute("INSERT INTO vaults (name) VALUES ('Work')");
    for (const char* label : {"b", "Ä", "B", "a"}) _keychain->generate_key("ed25519", 0, QStringLiteral("p"), label);
    _keychain->generate_key("ed25519", 0, std::nullopt, "elsewhere", 2);

    const auto keys = _keychain->list_keys();
    ASSERT_EQ(keys.size(), 4u);
    QStringList labels;
    for (const auto& key : keys) {
        labels << key.label;
        EXPECT_FALSE(key.encrypted_private_key);
        EXPECT_FALSE(key.encrypted_passphrase);
        EXPECT_TRUE(key.id && key.public_key && key.fingerprint && key.bits && key.sync_uuid && key.created_at);
        EXPECT_EQ(key.vault_id, 1);
    }
    EXPECT_EQ(labels, QStringList({"B", "a", "b", "Ä"}));
    ASSERT_EQ(_keychain->list_keys(2).size(), 1u);
}

TEST_F(KeychainTest, DeletingAKeyInUseFailsWithoutTombstone) {
    const SSHKey used = _keychain->generate_key("ed25519", 0);
    const SSHKey other = _keychain->generate_key("ed25519", 0);
    const std::int64_t identity = add_identity(*used.id);

    EXPECT_THROW(_keychain->delete_key(*used.id), IntegrityError);
    EXPECT_EQ(count("ssh_keys"), 2);
    EXPECT_EQ(count("sync_tombstones"), 0);

    _database->execute("UPDATE identities SET ssh_key_id = ? WHERE id = ?", {*other.id, identity});
    _keychain->delete_key(*used.id);
    EXPECT_EQ(_keychain->export_public_key(*used.id), std::nullopt);
    const auto tombstones = _database->fetchall("SELECT entity_type, sync_uuid, deleted_at FROM sync_tombstones");
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_EQ(tombstones[0][0].to_text(), "ssh_keys");
    EXPECT_EQ(tombstones[0][1].to_text(), *used.sync_uuid);
    EXPECT_TRUE(tombstones[0][2].to_text().endsWith('Z'));

    _keychain->delete_key(9999);
    EXPECT_EQ(count("ssh_keys"), 1);
    EXPECT_EQ(count("sync_tombstones"), 1);
}

TEST_F(KeychainTest, MissingKeysAndBrokenValuesAreReported) {
    EXPECT_EQ(_keychain->export_public_key(42), std::nullopt);
    EXPECT_EQ(_keychain->export_private_key(42), std::nullopt);
    EXPECT_EQ(_keychain->get_pkey(42), nullptr);

    const SSHKey key = _keychain->generate_key("ecdsa", 256, QStringLiteral("right"));
    // A stored passphrase that does not open the key.
    _database->execute("UPDATE ssh_keys SET encrypted_passphrase = ? WHERE id = ?",
                       {_credentials->encrypt_password("wrong"), *key.id});
    const std::string error = error_of([&] { _keychain->get_pkey(*key.id); });
    EXPECT_NE(error.find("Loading the key with the SSH library failed"), std::string::npos) << error;

    // A value that is not a token under the master key.
    _database->execute("UPDATE ssh_keys SET encrypted_private_key = ? WHERE id = ?",
                       {QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----"), *key.id});
    EXPECT_THROW(_keychain->export_private_key(*key.id), InvalidTokenError);

    _database->execute("UPDATE ssh_keys SET encrypted_private_key = NULL WHERE id = ?", {*key.id});
    EXPECT_EQ(_keychain->get_pkey(*key.id), nullptr);
}

// The key objects of every generated type (passphrase-protected) and of every imported
// PEM form log in to a real OpenSSH server.
TEST_F(KeychainTest, KeyObjectsLogInToARealServer) {
    test::SshdFixture sshd;
    if (!sshd.start()) GTEST_SKIP() << sshd.error().toStdString();

    std::vector<std::pair<std::string, SSHKey>> keys;
    for (const auto& [type, bits] : {std::pair{"ed25519", 0}, {"rsa", 2048}, {"ecdsa", 256}, {"ecdsa", 384}})
        keys.emplace_back(type + std::to_string(bits),
                          _keychain->generate_key(type, bits, QStringLiteral("key pass"), type));
    for (const auto& f : make_pem_fixtures(_dir.path())) {
        const std::optional<QString> passphrase =
            f.passphrase.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(f.passphrase));
        keys.emplace_back(f.name.toStdString(),
                          _keychain->import_key(marivelt::testing::read_file(f.path), passphrase, f.name));
    }

    QFile authorized(sshd.dir() + "/authorized_keys");
    ASSERT_TRUE(authorized.open(QIODevice::Append));
    for (const auto& [name, key] : keys) authorized.write(key.public_key->toUtf8() + "\n");
    authorized.close();

    for (const auto& [name, key] : keys) {
        std::string error;
        EXPECT_TRUE(authenticates(sshd, _keychain->get_pkey(*key.id), error)) << name << ": " << error;
    }

    // A key the server does not know is refused, so the check above means something.
    const SSHKey stranger = _keychain->generate_key("ed25519", 0);
    std::string error;
    EXPECT_FALSE(authenticates(sshd, _keychain->get_pkey(*stranger.id), error));
}
