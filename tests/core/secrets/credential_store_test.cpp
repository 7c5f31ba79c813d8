#include "core/secrets/credential_store.h"

#include "core/database/database.h"
#include "core/records/host_user_password_manager.h"
#include "core/records/identity_manager.h"
#include "utils/crypto.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace marivelt;

namespace {

const QByteArray CONSTANT("marivelt-vault-verified");

// "legacy-pass" under 1000 PBKDF2 rounds, made by an independent Fernet implementation in the old layout:
// 16 bytes of salt, then the verification token.
const QByteArray V1_FIXTURE = QByteArray::fromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90") +
                              "gAAAAABZaC8AAAECAwQFBgcICQoLDA0ODx8aI4BOmgrbLa1MHoxDvwldDWACH08S1zaDkMFfZ-V6jCrhYybMop"
                              "MTW-mbljNVbnkLqAE83PSij-T8iGna4yo=";

// A key file whose renames can be made to fail, and which can run something just before failing.
class FaultyKeyFile : public VaultKeyFile {
public:
    using VaultKeyFile::VaultKeyFile;
    std::function<bool(const QString& from, const QString& to)> fail_when;
    std::function<void()> before_failing;

protected:
    void rename_file(const QString& from, const QString& to) override {
        if (fail_when && fail_when(from, to)) {
            if (before_failing) before_failing();
            throw IoError("injected rename failure");
        }
        VaultKeyFile::rename_file(from, to);
    }
};

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_kdf_iterations_for_testing(1000);
        database = std::make_unique<Database>(dir.filePath("marivelt.db"));
        database->initialize();
        key_path = dir.filePath("vault.key");
        faulty = new FaultyKeyFile(key_path);
        store = std::make_unique<CredentialStore>(*database, std::unique_ptr<VaultKeyFile>(faulty));
    }
    void TearDown() override { set_kdf_iterations_for_testing(PBKDF2_ITERATIONS); }

    // A store of a later start of the program on the same files.
    std::unique_ptr<CredentialStore> restarted() { return std::make_unique<CredentialStore>(*database, key_path); }

    std::int64_t add_host(const char* label, std::optional<std::int64_t> identity_id = std::nullopt) {
        return database
            ->execute("INSERT INTO hosts (vault_id, label, ssh_identity_id, updated_at) VALUES (1, ?, ?, ?)",
                      {label, identity_id, "2000-01-01 00:00:00"})
            .last_row_id;
    }

    // One secret of every kind, stored under the store's current key.
    struct Secrets {
        std::int64_t identity, key, user_password, sync_row;
    };
    Secrets store_secrets() {
        Secrets ids{};
        ids.identity =
            IdentityManager(*database, *store).create_identity("id", "root", "password", QStringLiteral("identity-pw"));
        ids.key = database
                      ->execute(
                          "INSERT INTO ssh_keys (vault_id, label, key_type, encrypted_private_key, "
                          "encrypted_passphrase, updated_at) VALUES (1, 'k', 'ed25519', ?, ?, '2000-01-01 00:00:00')",
                          {store->encrypt_bytes("PRIVATE KEY"), store->encrypt_password("key-pp")})
                      .last_row_id;
        ids.user_password = HostUserPasswordManager(*database, *store)
                                .add_user_password(add_host("h"), "deploy", "deploy", "user-pw")
                                .id.value();
        ids.sync_row =
            database
                ->execute("INSERT INTO sync_state (provider, encrypted_tokens, updated_at) VALUES ('x', ?, ?)",
                          {store->encrypt_password(R"({"access":"t"})"), "2000-01-01 00:00:00"})
                .last_row_id;
        database->execute("UPDATE identities SET updated_at = '2000-01-01 00:00:00'");
        database->execute("UPDATE host_user_passwords SET updated_at = '2000-01-01 00:00:00'");
        return ids;
    }

    void expect_secrets_open(CredentialStore& opened, const Secrets& ids) {
        EXPECT_EQ(IdentityManager(*database, opened).get_decrypted_password(ids.identity),
                  QStringLiteral("identity-pw"));
        EXPECT_EQ(HostUserPasswordManager(*database, opened).get_decrypted_user_password(ids.user_password),
                  QStringLiteral("user-pw"));
        const auto key = database->fetchone(
            "SELECT encrypted_private_key, encrypted_passphrase FROM ssh_keys WHERE id = ?", {ids.key});
        EXPECT_EQ(opened.decrypt_bytes((*key)[0].to_bytes()), QByteArray("PRIVATE KEY"));
        EXPECT_EQ(opened.decrypt_password((*key)[1].to_bytes()), QStringLiteral("key-pp"));
        const auto sync = database->fetchone("SELECT encrypted_tokens FROM sync_state WHERE id = ?", {ids.sync_row});
        EXPECT_EQ(opened.decrypt_password((*sync)[0].to_bytes()), QStringLiteral(R"({"access":"t"})"));
    }

    QString dashed_free(QString code) { return code.remove(QLatin1Char('-')); }

    QTemporaryDir dir;
    std::unique_ptr<Database> database;
    QString key_path;
    FaultyKeyFile* faulty = nullptr;
    std::unique_ptr<CredentialStore> store;
};

}  // namespace

TEST_F(CredentialStoreTest, FirstRunWritesAVersion2FileWhoseFieldsOpenIndependently) {
    EXPECT_FALSE(store->has_master_password());
    EXPECT_FALSE(store->has_recovery());
    EXPECT_FALSE(store->unlock("anything"));
    EXPECT_FALSE(store->is_unlocked());

    const QString code = store->set_master_password("first password");
    EXPECT_TRUE(store->is_unlocked());
    EXPECT_TRUE(store->has_master_password());
    EXPECT_TRUE(store->has_recovery());
    EXPECT_EQ(code.size(), 29);

    const QByteArray bytes = read_file(key_path);
    ASSERT_EQ(bytes.size(), 301);
    EXPECT_EQ(bytes.left(5), QByteArray("QNVF\x02"));
    const QByteArray salt = bytes.mid(5, 16);
    ASSERT_EQ(bytes.mid(21, 2), QByteArray::fromHex("0078"));
    const QByteArray token = bytes.mid(23, 120);
    const QByteArray recovery_salt = bytes.mid(143, 16);
    ASSERT_EQ(bytes.mid(159, 2), QByteArray::fromHex("008c"));
    const QByteArray wrapped = bytes.mid(161, 140);

    const QByteArray master_key = derive_key("first password", salt);
    EXPECT_EQ(decrypt(token, master_key), CONSTANT);
    EXPECT_EQ(decrypt(wrapped, derive_key(dashed_free(code), recovery_salt)), master_key);
    EXPECT_NE(salt, recovery_salt);
    // The store's secrets are under that very key.
    EXPECT_EQ(decrypt(store->encrypt_password("x"), master_key), QByteArray("x"));
    EXPECT_FALSE(QFile::exists(faulty->pending_path()));
}

TEST_F(CredentialStoreTest, UnlockLockAndReDerive) {
    store->set_master_password("correct");
    const QByteArray token = store->encrypt_password("secret");

    auto later = restarted();
    EXPECT_FALSE(later->is_unlocked());
    EXPECT_FALSE(later->re_derive_key());
    EXPECT_FALSE(later->unlock("wrong"));
    EXPECT_FALSE(later->unlock(" correct"));
    EXPECT_TRUE(later->unlock("correct"));
    EXPECT_EQ(later->decrypt_password(token), QStringLiteral("secret"));

    // A wrong password given to an unlocked store leaves its key.
    EXPECT_FALSE(later->unlock("wrong"));
    EXPECT_TRUE(later->is_unlocked());
    EXPECT_EQ(later->decrypt_password(token), QStringLiteral("secret"));
    EXPECT_TRUE(later->re_derive_key());

    later->lock();
    EXPECT_FALSE(later->is_unlocked());
    EXPECT_FALSE(later->re_derive_key());
    try {
        later->decrypt_password(token);
        FAIL();
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Vault is locked — cannot decrypt");
    }
    try {
        later->encrypt_bytes("x");
        FAIL();
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Vault is locked — cannot encrypt");
    }
    EXPECT_THROW(later->decrypt_bytes(token), StateError);
    EXPECT_THROW(later->encrypt_password("x"), StateError);
    later->lock();
    EXPECT_FALSE(later->is_unlocked());
}

TEST_F(CredentialStoreTest, ReDeriveFollowsANewSaltButNotANewPassword) {
    store->set_master_password("shared");
    // Another device set up the same password with its own salt, and sync replaced the file.
    QTemporaryDir other;
    CredentialStore elsewhere(*database, other.filePath("vault.key"));
    elsewhere.set_master_password("shared");
    write_file(key_path, read_file(other.filePath("vault.key")));
    EXPECT_TRUE(store->re_derive_key());
    const QByteArray token = elsewhere.encrypt_password("from elsewhere");
    EXPECT_EQ(store->decrypt_password(token), QStringLiteral("from elsewhere"));

    elsewhere.change_master_password("shared", "changed elsewhere");
    write_file(key_path, read_file(other.filePath("vault.key")));
    EXPECT_FALSE(store->re_derive_key());
    // The old key stays until the caller locks.
    EXPECT_TRUE(store->is_unlocked());
    EXPECT_EQ(store->decrypt_password(token), QStringLiteral("from elsewhere"));
}

TEST_F(CredentialStoreTest, OldLayoutUnlocksAndBecomesRecoverableAfterAChange) {
    write_file(key_path, V1_FIXTURE);
    EXPECT_TRUE(store->has_master_password());
    EXPECT_FALSE(store->has_recovery());
    EXPECT_FALSE(store->unlock("wrong"));
    EXPECT_TRUE(store->unlock("legacy-pass"));
    EXPECT_EQ(read_file(key_path), V1_FIXTURE);
    try {
        store->recover_with_code("AAAAA-AAAAA-AAAAA-AAAAA-AAAAA", "whatever");
        FAIL();
    } catch (const InvalidArgumentError& error) {
        EXPECT_STREQ(error.what(),
                     "Recovery not available for this vault. Change the password while logged in to enable recovery.");
    }

    const QString code = store->change_master_password("legacy-pass", "modern-pass");
    EXPECT_TRUE(store->has_recovery());
    EXPECT_EQ(read_file(key_path).size(), 301);
    auto later = restarted();
    later->recover_with_code(code, "recovered-pass");
    EXPECT_TRUE(later->is_unlocked());
    EXPECT_TRUE(restarted()->unlock("recovered-pass"));
}

TEST_F(CredentialStoreTest, RecoveryCodeSpellings) {
    QString code = store->set_master_password("forgotten");
    const Secrets ids = store_secrets();
    const struct {
        const char* name;
        std::function<QString(const QString&)> spell;
    } spellings[] = {
        {"as shown", [](const QString& c) { return c; }},
        {"lower case", [](const QString& c) { return c.toLower(); }},
        {"without hyphens", [](const QString& c) { return QString(c).remove('-'); }},
        {"spaces between groups", [](const QString& c) { return QString(c).replace('-', ' '); }},
        {"surrounded by blanks, mixed", [](const QString& c) { return "  " + c.left(10).toLower() + c.mid(10) + " "; }},
    };
    for (const auto& spelling : spellings) {
        auto later = restarted();
        const QString password = QStringLiteral("new %1").arg(spelling.name);
        const QString next = later->recover_with_code(spelling.spell(code), password);
        EXPECT_NE(next, code) << spelling.name;
        EXPECT_TRUE(later->is_unlocked()) << spelling.name;
        expect_secrets_open(*later, ids);
        EXPECT_TRUE(later->re_derive_key()) << spelling.name;
        EXPECT_TRUE(restarted()->unlock(password)) << spelling.name;
        code = next;
    }
}

TEST_F(CredentialStoreTest, RecoveryRefusals) {
    auto message = [&](const QString& code) {
        try {
            restarted()->recover_with_code(code, "new password");
        } catch (const InvalidArgumentError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message("AAAAA-AAAAA-AAAAA-AAAAA-AAAAA"), "No vault found");

    const QString code = store->set_master_password("pw");
    EXPECT_EQ(message("AAAAA-AAAAA-AAAAA-AAAAA-AAAAA"), "Invalid recovery code");

    // The code opens the wrapped key, but that key opens the token to something else.
    const QByteArray bytes = read_file(key_path);
    const auto fields = VaultKeyFile::parse(bytes);
    const QByteArray key = derive_key("pw", fields.password_salt);
    write_file(key_path, VaultKeyFile::serialize(fields.password_salt, encrypt("not the constant", key),
                                                 fields.recovery_salt, fields.wrapped_key));
    EXPECT_EQ(message(code), "Recovery code mismatch");

    // The wrapped key opens to something that is no key at all.
    const QByteArray recovery_key = derive_key(dashed_free(code), fields.recovery_salt);
    write_file(key_path, VaultKeyFile::serialize(fields.password_salt, fields.verification_token, fields.recovery_salt,
                                                 encrypt("garbage", recovery_key)));
    EXPECT_EQ(message(code), "Invalid recovery code");

    for (int size : {5, 22, 142, 150, 160, 300}) {
        write_file(key_path, bytes.left(size));
        EXPECT_EQ(message(code), "Invalid recovery code") << size;
        // Unlocking needs only the fields up to the verification token.
        EXPECT_EQ(restarted()->unlock("pw"), size >= 143) << size;
    }
}

TEST_F(CredentialStoreTest, ChangeReEncryptsEverySecret) {
    const QString first_code = store->set_master_password("old password");
    const Secrets ids = store_secrets();
    // A secret written while locked, and one made on a device with another key.
    QTemporaryDir other;
    CredentialStore foreign(*database, other.filePath("vault.key"));
    foreign.set_master_password("foreign");
    const QByteArray foreign_token = foreign.encrypt_password("theirs");
    const auto plain_id = database
                              ->execute(
                                  "INSERT INTO identities (vault_id, label, username, encrypted_password, "
                                  "updated_at) VALUES (1, 'plain', 'u', ?, '2000-01-01 00:00:00')",
                                  {QByteArray("stored in clear")})
                              .last_row_id;
    const auto foreign_id = database
                                ->execute(
                                    "INSERT INTO identities (vault_id, label, username, encrypted_password, "
                                    "updated_at) VALUES (1, 'foreign', 'u', ?, '2000-01-01 00:00:00')",
                                    {foreign_token})
                                .last_row_id;
    const QByteArray old_file = read_file(key_path);

    const QString code = store->change_master_password("old password", "new password");
    EXPECT_NE(code, first_code);
    EXPECT_NE(read_file(key_path), old_file);
    EXPECT_FALSE(QFile::exists(faulty->pending_path()));
    EXPECT_TRUE(store->re_derive_key());

    auto later = restarted();
    EXPECT_FALSE(later->unlock("old password"));
    ASSERT_TRUE(later->unlock("new password"));
    expect_secrets_open(*later, ids);
    EXPECT_EQ(IdentityManager(*database, *later).get_decrypted_password(plain_id), QStringLiteral("stored in clear"));
    const auto foreign_row =
        database->fetchone("SELECT encrypted_password, updated_at FROM identities WHERE id = ?", {foreign_id});
    EXPECT_EQ((*foreign_row)[0].to_bytes(), foreign_token);
    EXPECT_EQ((*foreign_row)[1].to_text(), QStringLiteral("2000-01-01 00:00:00"));
    EXPECT_EQ(foreign.decrypt_password((*foreign_row)[0].to_bytes()), QStringLiteral("theirs"));

    // A new key changes no content: every re-encrypted row keeps its time, so that it never
    // wins over an edit made elsewhere.
    for (const char* table : {"identities", "ssh_keys", "host_user_passwords", "sync_state"}) {
        const auto moved = database->fetchone(std::string("SELECT count(*) FROM ") + table +
                                              " WHERE updated_at <> '2000-01-01 00:00:00'");
        EXPECT_EQ((*moved)[0].to_int(), 0) << table;
    }
    // Every secret column now holds tokens only.
    for (const char* query :
         {"SELECT encrypted_password FROM identities", "SELECT encrypted_private_key FROM ssh_keys",
          "SELECT encrypted_passphrase FROM ssh_keys", "SELECT encrypted_password FROM host_user_passwords",
          "SELECT encrypted_tokens FROM sync_state"}) {
        for (const auto& row : database->fetchall(query)) EXPECT_TRUE(looks_like_token(row[0].to_bytes())) << query;
    }
    try {
        restarted()->recover_with_code(first_code, "again");
        FAIL();
    } catch (const InvalidArgumentError& error) {
        EXPECT_STREQ(error.what(), "Invalid recovery code");
    }
}

TEST_F(CredentialStoreTest, WrongCurrentPasswordChangesNothing) {
    store->set_master_password("right");
    const QByteArray before = read_file(key_path);
    try {
        store->change_master_password("wrong", "new password");
        FAIL();
    } catch (const InvalidArgumentError& error) {
        EXPECT_STREQ(error.what(), "Wrong current password");
    }
    EXPECT_EQ(read_file(key_path), before);
    EXPECT_TRUE(store->is_unlocked());
}

TEST_F(CredentialStoreTest, EmptyAndUnreadableKeyFiles) {
    write_file(key_path, QByteArray());
    EXPECT_TRUE(store->has_master_password());
    EXPECT_FALSE(store->has_recovery());
    EXPECT_FALSE(store->unlock(""));
    EXPECT_FALSE(store->unlock("anything"));

    QFile::remove(key_path);
    ASSERT_TRUE(QDir(dir.path()).mkdir("vault.key"));
    EXPECT_THROW(store->unlock("anything"), IoError);
    EXPECT_THROW(store->has_recovery(), IoError);
    EXPECT_THROW(store->recover_with_code("AAAAA", "x"), IoError);
    EXPECT_FALSE(store->is_unlocked());
}

TEST_F(CredentialStoreTest, FailedKeyFileWriteLeavesEverythingAsItWas) {
    faulty->fail_when = [](const QString&, const QString&) { return true; };
    EXPECT_THROW(store->set_master_password("pw"), IoError);
    EXPECT_FALSE(store->has_master_password());
    EXPECT_FALSE(store->is_unlocked());

    faulty->fail_when = nullptr;
    store->set_master_password("pw");
    const Secrets ids = store_secrets();
    const QByteArray before = read_file(key_path);
    // The prepared file cannot even be written.
    faulty->fail_when = [&](const QString&, const QString& to) { return to == faulty->pending_path(); };
    EXPECT_THROW(store->change_master_password("pw", "new password"), IoError);
    EXPECT_EQ(read_file(key_path), before);
    EXPECT_EQ(QDir(dir.path()).entryList({"vault.key*"}, QDir::Files), QStringList{"vault.key"});
    auto later = restarted();
    ASSERT_TRUE(later->unlock("pw"));
    expect_secrets_open(*later, ids);
}

TEST_F(CredentialStoreTest, AbortedReEncryptionLosesNoSecret) {
    for (const char* table : {"identities", "ssh_keys", "host_user_passwords", "sync_state"}) {
        SCOPED_TRACE(table);
        QFile::remove(key_path);
        database->execute("DELETE FROM identities");
        database->execute("DELETE FROM ssh_keys");
        database->execute("DELETE FROM hosts");
        database->execute("DELETE FROM sync_state");
        store->set_master_password("pw");
        const Secrets ids = store_secrets();
        const QByteArray before = read_file(key_path);
        database->execute(std::string("CREATE TRIGGER abort_rekey BEFORE UPDATE ON ") + table +
                          " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");

        EXPECT_ANY_THROW(store->change_master_password("pw", "new password"));
        database->execute("DROP TRIGGER abort_rekey");

        EXPECT_EQ(read_file(key_path), before);
        EXPECT_FALSE(QFile::exists(faulty->pending_path()));
        expect_secrets_open(*store, ids);
        auto later = restarted();
        EXPECT_FALSE(later->unlock("new password"));
        ASSERT_TRUE(later->unlock("pw"));
        expect_secrets_open(*later, ids);
    }
}

TEST_F(CredentialStoreTest, AbortedRecoveryLosesNoSecret) {
    const QString code = store->set_master_password("pw");
    const Secrets ids = store_secrets();
    store->lock();
    database->execute(
        "CREATE TRIGGER abort_rekey BEFORE UPDATE ON host_user_passwords BEGIN SELECT RAISE(ABORT, 'x'); END");
    EXPECT_ANY_THROW(store->recover_with_code(code, "new password"));
    EXPECT_FALSE(store->is_unlocked());
    database->execute("DROP TRIGGER abort_rekey");
    auto later = restarted();
    ASSERT_TRUE(later->unlock("pw"));
    expect_secrets_open(*later, ids);
    // The code is still the valid one.
    later->recover_with_code(code, "new password");
    expect_secrets_open(*later, ids);
}

TEST_F(CredentialStoreTest, FailedRenameAfterCommitCarriesSecretsBack) {
    store->set_master_password("pw");
    const Secrets ids = store_secrets();
    const QByteArray before = read_file(key_path);
    faulty->fail_when = [&](const QString& from, const QString&) { return from == faulty->pending_path(); };

    EXPECT_THROW(store->change_master_password("pw", "new password"), IoError);
    EXPECT_EQ(read_file(key_path), before);
    EXPECT_FALSE(QFile::exists(faulty->pending_path()));
    EXPECT_TRUE(store->is_unlocked());
    expect_secrets_open(*store, ids);
    auto later = restarted();
    EXPECT_FALSE(later->unlock("new password"));
    ASSERT_TRUE(later->unlock("pw"));
    expect_secrets_open(*later, ids);
}

TEST_F(CredentialStoreTest, ChangeInterruptedAfterCommitIsCompletedAtTheNextUnlock) {
    store->set_master_password("pw");
    const Secrets ids = store_secrets();
    // The rename fails and so does carrying the secrets back: the state a crash right after the commit leaves.
    faulty->fail_when = [&](const QString& from, const QString&) { return from == faulty->pending_path(); };
    faulty->before_failing = [&] {
        database->execute("CREATE TRIGGER abort_undo BEFORE UPDATE ON identities BEGIN SELECT RAISE(ABORT, 'x'); END");
    };
    const QString code = store->change_master_password("pw", "new password");
    database->execute("DROP TRIGGER abort_undo");
    EXPECT_TRUE(QFile::exists(faulty->pending_path()));
    expect_secrets_open(*store, ids);

    // The old password still opens the old file, but the secrets are no longer under it.
    EXPECT_FALSE(restarted()->unlock("pw"));
    EXPECT_TRUE(QFile::exists(faulty->pending_path()));
    auto later = restarted();
    ASSERT_TRUE(later->unlock("new password"));
    EXPECT_FALSE(QFile::exists(faulty->pending_path()));
    expect_secrets_open(*later, ids);
    EXPECT_TRUE(restarted()->unlock("new password"));
    restarted()->recover_with_code(code, "third password");
}

TEST_F(CredentialStoreTest, CodeOfAChangeInterruptedAfterCommitRecovers) {
    store->set_master_password("pw");
    const Secrets ids = store_secrets();
    faulty->fail_when = [&](const QString& from, const QString&) { return from == faulty->pending_path(); };
    faulty->before_failing = [&] {
        database->execute("CREATE TRIGGER abort_undo BEFORE UPDATE ON identities BEGIN SELECT RAISE(ABORT, 'x'); END");
    };
    const QString code = store->change_master_password("pw", "new password");
    database->execute("DROP TRIGGER abort_undo");

    // The new password is forgotten before any unlock completed the change.
    auto later = restarted();
    later->recover_with_code(code, "third password");
    EXPECT_FALSE(QFile::exists(faulty->pending_path()));
    expect_secrets_open(*later, ids);
    auto last = restarted();
    ASSERT_TRUE(last->unlock("third password"));
    expect_secrets_open(*last, ids);
}

TEST_F(CredentialStoreTest, StalePendingFileFromACrashBeforeCommitIsDiscarded) {
    store->set_master_password("pw");
    const Secrets ids = store_secrets();
    QTemporaryDir other;
    CredentialStore elsewhere(*database, other.filePath("vault.key"));
    elsewhere.set_master_password("never committed");
    write_file(faulty->pending_path(), read_file(other.filePath("vault.key")));

    EXPECT_FALSE(restarted()->unlock("never committed"));
    auto later = restarted();
    ASSERT_TRUE(later->unlock("pw"));
    EXPECT_FALSE(QFile::exists(faulty->pending_path()));
    expect_secrets_open(*later, ids);
}

TEST_F(CredentialStoreTest, VerifyPasswordChecksWithoutChangingAnything) {
    store->set_master_password("pw");
    const Secrets ids = store_secrets();
    const QByteArray key_file = read_file(key_path);
    EXPECT_TRUE(store->verify_password("pw"));
    EXPECT_FALSE(store->verify_password("wrong"));
    EXPECT_FALSE(store->verify_password(""));
    EXPECT_TRUE(store->is_unlocked());
    expect_secrets_open(*store, ids);
    EXPECT_TRUE(store->re_derive_key());  // the remembered password is still the right one

    // Another key file in place: the password opens it, but not into the held key.
    QTemporaryDir other;
    CredentialStore elsewhere(*database, other.filePath("vault.key"));
    elsewhere.set_master_password("pw");
    write_file(key_path, read_file(other.filePath("vault.key")));
    EXPECT_FALSE(store->verify_password("pw"));
    EXPECT_TRUE(store->is_unlocked());
    expect_secrets_open(*store, ids);
    write_file(key_path, key_file);

    // A pending replacement is neither completed nor discarded.
    write_file(faulty->pending_path(), read_file(other.filePath("vault.key")));
    EXPECT_TRUE(store->verify_password("pw"));
    EXPECT_FALSE(store->verify_password("wrong"));
    EXPECT_TRUE(QFile::exists(faulty->pending_path()));
    EXPECT_EQ(read_file(key_path), key_file);

    store->lock();
    EXPECT_FALSE(store->verify_password("pw"));
    EXPECT_FALSE(store->is_unlocked());
}

TEST_F(CredentialStoreTest, VerifyPasswordFollowsTheKeyOfAnUnfinishedChange) {
    store->set_master_password("pw");
    const Secrets ids = store_secrets();
    faulty->fail_when = [&](const QString& from, const QString&) { return from == faulty->pending_path(); };
    faulty->before_failing = [&] {
        database->execute("CREATE TRIGGER abort_undo BEFORE UPDATE ON identities BEGIN SELECT RAISE(ABORT, 'x'); END");
    };
    store->change_master_password("pw", "new password");
    database->execute("DROP TRIGGER abort_undo");
    ASSERT_TRUE(QFile::exists(faulty->pending_path()));

    EXPECT_TRUE(store->verify_password("new password"));
    EXPECT_FALSE(store->verify_password("pw"));
    EXPECT_TRUE(QFile::exists(faulty->pending_path()));
    expect_secrets_open(*store, ids);
}
