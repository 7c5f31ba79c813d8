/*
 * Tests the user and password entries that HostUserPasswordManager keeps for a host, in one long
 * scenario that moves the credential store from no master password to unlocked, locked and
 * unlocked again. Setting or reading a password needs an unlocked store, while listing, renaming
 * and looking up an absent id do not. Later steps build on the rows and the lock state left by
 * earlier ones, so their order matters.
 */
#include "core/records/host_user_password_manager.h"

#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "support/fast_key_derivation.h"
#include "utils/errors.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;

namespace {

// Members are destroyed in reverse order of declaration: the manager goes first, then the store
// and the database it was built on, and last the directory that holds their files.
class HostUserPasswordManagerTest : public ::testing::Test {
protected:
    test::FastKeyDerivation fast_key_derivation;
    // The tables must exist before the store and the manager are used, so the database is
    // initialized first.
    void SetUp() override {
        database = std::make_unique<Database>(dir.filePath("marivelt.db"));
        database->initialize();
        store = std::make_unique<CredentialStore>(*database, dir.filePath("vault.key"));
        user_passwords = std::make_unique<HostUserPasswordManager>(*database, *store);
    }

    std::int64_t add_host(const char* label) {
        return database
            ->execute("INSERT INTO hosts (vault_id, label, updated_at) VALUES (1, ?, ?)",
                      {label, "2000-01-01 00:00:00"})
            .last_row_id;
    }

    QTemporaryDir dir;
    std::unique_ptr<Database> database;
    std::unique_ptr<CredentialStore> store;
    std::unique_ptr<HostUserPasswordManager> user_passwords;
};

}  // namespace

TEST_F(HostUserPasswordManagerTest, EntriesOfAHostFollowTheLockStateAndLeaveTombstones) {
    const auto host = add_host("server");
    EXPECT_EQ(user_passwords->get_decrypted_user_password(1), std::nullopt);
    try {
        // A try block is used because the message is checked too. The refused entry must leave no
        // row, as the empty list below shows.
        user_passwords->add_user_password(host, "root", "root", "pw");
        FAIL();
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Vault is locked — cannot encrypt");
    }
    EXPECT_TRUE(user_passwords->list_user_passwords(host).empty());

    store->set_master_password("master");
    const auto root = user_passwords->add_user_password(host, "root", "root", "root-pw");
    EXPECT_TRUE(root.id);
    EXPECT_EQ(root.host_id, host);
    EXPECT_EQ(root.sort_order, 0);
    EXPECT_EQ(root.sync_uuid->size(), 36);
    EXPECT_TRUE(root.created_at && root.updated_at);
    EXPECT_EQ(user_passwords->get_decrypted_user_password(*root.id), QStringLiteral("root-pw"));
    const auto deploy = user_passwords->add_user_password(host, "deploy", "deploy", "deploy-pw");
    const auto admin = user_passwords->add_user_password(host, "Admin", "admin", "admin-pw");
    // Admin moves to sort_order 1 and so comes last, although its label would sort first; deploy
    // and root tie at 0 and follow by label.
    database->execute("UPDATE host_user_passwords SET sort_order = 1 WHERE id = ?", {*admin.id});
    std::vector<QString> labels;
    for (const auto& entry : user_passwords->list_user_passwords(host)) labels.push_back(entry.label);
    EXPECT_EQ(labels, (std::vector<QString>{"deploy", "root", "Admin"}));

    user_passwords->update_user_password(*root.id, "superuser", "root", std::nullopt);
    EXPECT_EQ(user_passwords->get_decrypted_user_password(*root.id), QStringLiteral("root-pw"));
    // An empty password is a value of its own here: it replaces the stored one and reads back as
    // empty, whereas nullopt keeps what is there.
    user_passwords->update_user_password(*root.id, "superuser", "root", QStringLiteral(""));
    EXPECT_EQ(user_passwords->get_decrypted_user_password(*root.id), QStringLiteral(""));

    store->lock();
    EXPECT_THROW(user_passwords->update_user_password(*deploy.id, "x", "y", QStringLiteral("new")), StateError);
    user_passwords->update_user_password(*deploy.id, "deployer", "deploy", std::nullopt);
    EXPECT_THROW(user_passwords->get_decrypted_user_password(*deploy.id), StateError);
    // An absent id gives nullopt even while locked; only an entry that holds something to decrypt
    // throws.
    EXPECT_EQ(user_passwords->get_decrypted_user_password(9999), std::nullopt);
    ASSERT_TRUE(store->unlock("master"));
    EXPECT_EQ(user_passwords->get_decrypted_user_password(*deploy.id), QStringLiteral("deploy-pw"));

    user_passwords->delete_user_password(*deploy.id);
    user_passwords->delete_user_password(*deploy.id);
    EXPECT_EQ(user_passwords->list_user_passwords(host).size(), 2u);
    const auto tombstones =
        database->fetchall("SELECT sync_uuid FROM sync_tombstones WHERE entity_type = 'host_user_passwords'");
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_EQ(tombstones[0][0].to_text(), deploy.sync_uuid.value());
    // The store is unlocked again by now, so the refusal comes from the database, which has no
    // host 4242.
    EXPECT_THROW(user_passwords->add_user_password(4242, "x", "y", "z"), DatabaseError);
}
