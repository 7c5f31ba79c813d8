#include "core/sync/signin/sync_token_store.h"

#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "utils/crypto.h"
#include "utils/logger.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

struct SyncTokenStoreTest : ::testing::Test {
    QTemporaryDir dir;
    QTemporaryDir log_dir;
    std::unique_ptr<Database> db;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<SyncTokenStore> store;

    void SetUp() override {
        set_kdf_iterations_for_testing(1000);
        setup_logging(log_dir.path());
        db = std::make_unique<Database>(dir.filePath("marivelt.db"));
        db->initialize();
        credentials = std::make_unique<CredentialStore>(*db, dir.filePath("vault.key"));
        credentials->set_master_password("first-pass");
        store = std::make_unique<SyncTokenStore>(*db, *credentials);
    }
    void TearDown() override { set_kdf_iterations_for_testing(PBKDF2_ITERATIONS); }

    QByteArray log_text() {
        flush_logging();
        QFile file(log_file_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::int64_t rows(const QString& provider) {
        return db->fetchone("SELECT COUNT(*) FROM sync_state WHERE provider = ?", {provider}).value()[0].to_int();
    }
};

TEST_F(SyncTokenStoreTest, SavingTwiceKeepsOneRowWithTheLatestPairEncrypted) {
    store->save_tokens("Dropbox", "access-1", "refresh-1");
    db->execute("UPDATE sync_state SET updated_at = '2000-01-01 00:00:00'");
    store->save_tokens("Dropbox", "access-2", "refresh-2");
    store->save_tokens("OneDrive", "{\"cache\": 1}", "");

    EXPECT_EQ(rows("Dropbox"), 1);
    const DatabaseRow row =
        db->fetchone("SELECT encrypted_tokens, updated_at FROM sync_state WHERE provider = 'Dropbox'").value();
    EXPECT_FALSE(row[0].to_bytes().contains("access-2"));
    EXPECT_NE(row[1].to_text(), "2000-01-01 00:00:00");
    EXPECT_EQ(credentials->decrypt_password(row[0].to_bytes()), R"({"access": "access-2", "refresh": "refresh-2"})");

    EXPECT_EQ(store->load_tokens("Dropbox"), (ProviderTokens{"access-2", "refresh-2"}));
    EXPECT_EQ(store->load_tokens("OneDrive"), (ProviderTokens{"{\"cache\": 1}", ""}));
    EXPECT_EQ(store->load_tokens("Google Drive"), std::nullopt);
    EXPECT_FALSE(log_text().contains("access-2"));
}

TEST_F(SyncTokenStoreTest, ClearingKeepsTheRowAndASaveRefillsIt) {
    store->save_tokens("OneDrive", "cache", "");
    store->clear_tokens("OneDrive");
    EXPECT_EQ(store->load_tokens("OneDrive"), std::nullopt);
    store->save_tokens("OneDrive", "cache-2", "");
    EXPECT_EQ(rows("OneDrive"), 1);
    EXPECT_EQ(store->load_tokens("OneDrive"), (ProviderTokens{"cache-2", ""}));
    store->clear_tokens("Dropbox");  // no row: nothing happens
    EXPECT_EQ(rows("Dropbox"), 0);
}

TEST_F(SyncTokenStoreTest, ALockedVaultNeitherLoadsNorOverwrites) {
    store->save_tokens("Dropbox", "a", "r");
    credentials->lock();
    EXPECT_EQ(store->load_tokens("Dropbox"), std::nullopt);
    EXPECT_FALSE(log_text().contains("Failed to decrypt"));
    store->save_tokens("Dropbox", "b", "s");
    EXPECT_TRUE(log_text().contains("Vault locked — tokens not persisted"));
    store->clear_tokens("Google Drive");

    ASSERT_TRUE(credentials->unlock("first-pass"));
    EXPECT_EQ(store->load_tokens("Dropbox"), (ProviderTokens{"a", "r"}));
}

TEST_F(SyncTokenStoreTest, APasswordChangeKeepsThePairAndANewKeyLosesIt) {
    store->save_tokens("Dropbox", "a", "r");
    credentials->change_master_password("first-pass", "second-pass");
    EXPECT_EQ(store->load_tokens("Dropbox"), (ProviderTokens{"a", "r"}));

    credentials->set_master_password("unrelated-pass");  // a vault key replaced from elsewhere
    EXPECT_EQ(store->load_tokens("Dropbox"), std::nullopt);
    EXPECT_TRUE(log_text().contains("Failed to decrypt tokens for Dropbox"));
}

TEST_F(SyncTokenStoreTest, ASignInSavedAfterARestoreOpensWithTheRestoredPassword) {
    struct Case {
        const char* what;
        const char* password_since;  // the password set after the backup was made
        const char* restored_password;
        ProviderTokens after_restart;
    };
    const Case cases[] = {
        // The session's password does not open the restored key file: the row keeps the
        // backup's sign-in.
        {"a backup from before a change of password", "second-pass", "first-pass", {"backup-access", "backup-refresh"}},
        // The same password with another salt: the new sign-in is saved under the file's key.
        {"a backup from before the password was set again",
         "first-pass",
         "first-pass",
         {"fresh-access", "fresh-refresh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.filePath("vault.key"));
        credentials->set_master_password("first-pass");
        store->save_tokens("OneDrive", "backup-access", "backup-refresh");
        // The backup: the key file and the row as they were.
        QFile key_file(dir.filePath("vault.key"));
        ASSERT_TRUE(key_file.open(QIODevice::ReadOnly));
        const QByteArray backup_key = key_file.readAll();
        key_file.close();
        const QByteArray backup_row =
            db->fetchone("SELECT encrypted_tokens FROM sync_state WHERE provider = 'OneDrive'").value()[0].to_bytes();

        credentials->change_master_password("first-pass", c.password_since);
        // The restore puts both back under the running session, which then saves its sign-in.
        ASSERT_TRUE(key_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key_file.write(backup_key);
        key_file.close();
        db->execute("UPDATE sync_state SET encrypted_tokens = ? WHERE provider = 'OneDrive'", {backup_row});
        store->save_tokens("OneDrive", "fresh-access", "fresh-refresh");

        // The next start, unlocked with the backup's password.
        CredentialStore restarted(*db, dir.filePath("vault.key"));
        ASSERT_TRUE(restarted.unlock(c.restored_password));
        SyncTokenStore tokens(*db, restarted);
        EXPECT_EQ(tokens.load_tokens("OneDrive"), c.after_restart);
        EXPECT_FALSE(log_text().contains("Failed to decrypt"));
    }
}

TEST_F(SyncTokenStoreTest, ABlobThatIsNotAPairLoadsAsNone) {
    for (const char* text : {"not json", R"({"access": "a"})", R"(["a", "r"])"}) {
        db->execute("DELETE FROM sync_state");
        db->execute("INSERT INTO sync_state (provider, encrypted_tokens) VALUES ('Dropbox', ?)",
                    {credentials->encrypt_password(text)});
        EXPECT_EQ(store->load_tokens("Dropbox"), std::nullopt) << text;
    }
    db->execute("UPDATE sync_state SET encrypted_tokens = ?", {QByteArray("garbage")});
    EXPECT_EQ(store->load_tokens("Dropbox"), std::nullopt);
}

}  // namespace
}  // namespace marivelt
