/*
 * Tests IdentityManager: how an identity's password is encrypted, kept, cleared or replaced
 * depending on the lock state, how identities are listed, and what deleting one leaves behind.
 * Each test gets its own database and credential store in a temporary directory. Passwords go
 * through the store and are checked both as stored tokens and as decrypted text, while hosts,
 * groups and keys are inserted by SQL because only their references to identities matter here.
 */
#include "core/records/identity_manager.h"

#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "support/fast_key_derivation.h"
#include "utils/errors.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;

namespace {

// The order of the members matters: they are destroyed from the last to the first, so the manager
// and the store go before the database, and the database before the directory that holds its file.
class IdentityManagerTest : public ::testing::Test {
protected:
    test::FastKeyDerivation fast_key_derivation;
    void SetUp() override {
        database = std::make_unique<Database>(dir.filePath("marivelt.db"));
        database->initialize();
        store = std::make_unique<CredentialStore>(*database, dir.filePath("vault.key"));
        identities = std::make_unique<IdentityManager>(*database, *store);
    }

    // Without an identity_id the column is stored as null. The fixed old updated_at lets a test
    // see whether a later call touched the row.
    std::int64_t add_host(const char* label, std::optional<std::int64_t> identity_id = std::nullopt) {
        return database
            ->execute("INSERT INTO hosts (vault_id, label, ssh_identity_id, updated_at) VALUES (1, ?, ?, ?)",
                      {label, identity_id, "2000-01-01 00:00:00"})
            .last_row_id;
    }

    QTemporaryDir dir;
    std::unique_ptr<Database> database;
    std::unique_ptr<CredentialStore> store;
    std::unique_ptr<IdentityManager> identities;
};

}  // namespace

TEST_F(IdentityManagerTest, IdentityPasswordsFollowTheLockState) {
    store->set_master_password("pw");
    const auto id = identities->create_identity("web", "admin", "password", QStringLiteral("s3cret"));
    const auto identity = identities->get_identity(id);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->label, QStringLiteral("web"));
    EXPECT_EQ(identity->vault_id, 1);
    EXPECT_EQ(identity->sync_uuid->size(), 36);
    EXPECT_TRUE(identity->created_at && identity->updated_at);
    EXPECT_TRUE(looks_like_token(identity->encrypted_password.value()));
    EXPECT_EQ(identities->get_decrypted_password(id), QStringLiteral("s3cret"));

    const auto without = identities->create_identity("agent", "me", "agent");
    // Without a password nothing is encrypted and the column stays null. Such an identity can be
    // created and read while the store is locked, since there is nothing to decrypt.
    EXPECT_FALSE(identities->get_identity(without)->encrypted_password);
    EXPECT_EQ(identities->get_decrypted_password(without), std::nullopt);
    EXPECT_EQ(identities->get_decrypted_password(999), std::nullopt);

    store->lock();
    try {
        identities->create_identity("locked", "u", "password", QStringLiteral("pw"));
        FAIL();
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Vault is locked — cannot encrypt");
    }
    // The refused create must leave no row, so only web and agent are counted.
    EXPECT_EQ(identities->list_identities().size(), 2u);
    EXPECT_THROW(identities->update_identity(id, "web", "admin", "password", QStringLiteral("other"), std::nullopt),
                 StateError);
    // Without a password a locked update keeps the stored one.
    identities->update_identity(id, "renamed", "admin", "password", std::nullopt, std::nullopt);
    EXPECT_EQ(identities->get_identity(id)->label, QStringLiteral("renamed"));
    // The stored token is compared as it stands: a locked update must leave it alone, and
    // encrypting the same password anew is not possible without the key.
    EXPECT_EQ(identities->get_identity(id)->encrypted_password, identity->encrypted_password);
    EXPECT_THROW(identities->get_decrypted_password(id), StateError);
    EXPECT_EQ(identities->get_decrypted_password(without), std::nullopt);

    ASSERT_TRUE(store->unlock("pw"));
    EXPECT_EQ(identities->get_decrypted_password(id), QStringLiteral("s3cret"));
    // For an identity an empty password means none: the column becomes null and holds no token of
    // an empty text.
    identities->update_identity(id, "web", "admin", "key", QStringLiteral(""), std::nullopt);
    EXPECT_FALSE(identities->get_identity(id)->encrypted_password);
    identities->update_identity(id, "web", "admin", "password", QStringLiteral("back"), std::nullopt);
    // Unlocked, nullopt clears the password: back was stored one line earlier and is gone after
    // this. The same argument kept the password while the store was locked, so a caller that wants
    // one fixed meaning has to pass a PasswordUpdate, as in the next test.
    identities->update_identity(id, "web", "admin", "password", std::nullopt, std::nullopt);
    EXPECT_FALSE(identities->get_identity(id)->encrypted_password);
    EXPECT_EQ(identities->get_identity(id)->sync_uuid, identity->sync_uuid);
}

TEST_F(IdentityManagerTest, IdentityUpdateKeepsClearsOrSetsThePassword) {
    using Update = IdentityManager::PasswordUpdate;
    store->set_master_password("pw");
    // A token made under another device's key, which this store cannot read.
    const QByteArray foreign = encrypt("elsewhere", derive_key("another device", generate_salt()));
    const auto id = database
                        ->execute(
                            "INSERT INTO identities (vault_id, label, username, auth_type, encrypted_password, "
                            "sync_uuid) VALUES (1, 'web', 'admin', 'password', ?, 'u-1')",
                            {foreign})
                        .last_row_id;
    // ssh_key_id must name an existing key, so the update below needs a real row to point at.
    const auto key_id =
        database->execute("INSERT INTO ssh_keys (vault_id, label, key_type, sync_uuid) VALUES (1, 'k', 'rsa', 'k-1')")
            .last_row_id;

    // The store is unlocked here, where a plain nullopt would clear the password. keep() leaves it
    // alone while the label, the auth type and the key all change.
    identities->update_identity(id, "renamed", "root", "key+passphrase", Update::keep(), key_id);
    auto identity = identities->get_identity(id);
    EXPECT_EQ(identity->label, QStringLiteral("renamed"));
    EXPECT_EQ(identity->ssh_key_id, key_id);
    EXPECT_EQ(identity->encrypted_password, foreign);

    // The spaces around the password belong to it and must come back untrimmed.
    identities->update_identity(id, "web", "admin", "password", Update::set(QStringLiteral(" new ")), std::nullopt);
    EXPECT_EQ(identities->get_decrypted_password(id), QStringLiteral(" new "));
    identities->update_identity(id, "web", "admin", "agent", Update::clear(), std::nullopt);
    EXPECT_FALSE(identities->get_identity(id)->encrypted_password);

    // A key that no longer exists is refused and nothing changes.
    identities->update_identity(id, "web", "admin", "password", Update::set(QStringLiteral("kept")), std::nullopt);
    const QByteArray token = *identities->get_identity(id)->encrypted_password;
    // The new label, the cleared password and the key belong to one update. When key 999 is
    // refused, neither of the other two may remain, so both the label and the exact token are
    // checked.
    EXPECT_ANY_THROW(identities->update_identity(id, "other", "admin", "key", Update::clear(), 999));
    identity = identities->get_identity(id);
    EXPECT_EQ(identity->label, QStringLiteral("web"));
    EXPECT_EQ(identity->encrypted_password, token);
}

TEST_F(IdentityManagerTest, IdentitiesListInByteOrderAndRefuseBadValues) {
    // No master password is set in this test; creating an identity without a password does not
    // need one.
    identities->create_identity("alpha", "u");
    identities->create_identity("Zeta", "u");
    identities->create_identity("beta", "u");
    std::vector<QString> labels;
    for (const auto& identity : identities->list_identities()) labels.push_back(identity.label);
    // Byte order puts capitals first: Z is 0x5A and a is 0x61, so Zeta comes before alpha.
    EXPECT_EQ(labels, (std::vector<QString>{"Zeta", "alpha", "beta"}));
    EXPECT_TRUE(identities->list_identities(2).empty());

    // The database refuses both an unknown auth type and a key id that does not exist, and the
    // count after them shows that neither attempt left a row.
    EXPECT_THROW(identities->create_identity("bad", "u", "telepathy"), DatabaseError);
    EXPECT_THROW(identities->create_identity("bad", "u", "key", std::nullopt, 12345), DatabaseError);
    EXPECT_EQ(identities->list_identities().size(), 3u);
}

TEST_F(IdentityManagerTest, DeletingAnIdentityTombstonesItAndClearsItsHosts) {
    const auto id = identities->create_identity("gone", "u");
    const auto kept = identities->create_identity("kept", "u");
    const QString uuid = identities->get_identity(id)->sync_uuid.value();
    const auto pointing = add_host("pointing", id);
    // This host names the identity that stays. It must keep both its reference and its old
    // updated_at, which shows that the delete touches only rows naming the deleted one.
    const auto other = add_host("other", kept);

    database->execute("INSERT INTO groups_ (vault_id, name, default_identity_id) VALUES (1, 'g', ?)", {id});

    identities->delete_identity(id);
    EXPECT_FALSE(identities->get_identity(id));
    EXPECT_TRUE((*database->fetchone("SELECT default_identity_id FROM groups_ WHERE name = 'g'"))[0].is_null());
    const auto host = database->fetchone("SELECT ssh_identity_id, updated_at FROM hosts WHERE id = ?", {pointing});
    EXPECT_TRUE((*host)[0].is_null());
    EXPECT_NE((*host)[1].to_text(), QStringLiteral("2000-01-01 00:00:00"));
    const auto untouched = database->fetchone("SELECT ssh_identity_id, updated_at FROM hosts WHERE id = ?", {other});
    EXPECT_EQ((*untouched)[0].to_int(), kept);
    EXPECT_EQ((*untouched)[1].to_text(), QStringLiteral("2000-01-01 00:00:00"));

    const auto tombstone = database->fetchone(
        "SELECT deleted_at FROM sync_tombstones WHERE entity_type = 'identities' AND sync_uuid = ?", {uuid});
    ASSERT_TRUE(tombstone);
    const QString first_time = (*tombstone)[0].to_text();
    // The time has the form 2001-01-01T00:00:00Z: 10 characters of date, the T, 8 of time and the
    // Z, which makes 20.
    EXPECT_TRUE(first_time.endsWith('Z'));
    EXPECT_EQ(first_time.size(), 20);

    // Setting a known time makes a rewrite visible. Deleting the same identity again, or one that
    // never existed, must neither renew this tombstone nor add another.
    database->execute("UPDATE sync_tombstones SET deleted_at = '2001-01-01T00:00:00Z'");
    identities->delete_identity(id);
    identities->delete_identity(12345);
    const auto all = database->fetchall("SELECT deleted_at FROM sync_tombstones");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0][0].to_text(), QStringLiteral("2001-01-01T00:00:00Z"));
}
