/*
 * Checks which login an SSHCredentialResolver derives from a host, first with the vault open and
 * then with it locked. The fixture fills one vault with three identities, one with a key, one with
 * a password and one that uses an agent, and the tests resolve hosts that differ only in their
 * identity id. With the vault locked, the first two must end in a StateError with an exact text,
 * while the agent identity and a host without an identity still resolve.
 */
#include "core/secrets/ssh_credential_resolver.h"

#include "core/database_fixture.h"
#include "core/models/host.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "utils/errors.h"

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;

namespace {

class SSHCredentialResolverTest : public marivelt::testing::DatabaseFixture {
protected:
    void SetUp() override {
        // The base goes first because everything below is built on db and dir, which this class
        // does not declare itself.
        DatabaseFixture::SetUp();
        store = std::make_unique<CredentialStore>(db, dir.filePath("vault.key"));
        // Set before any key or identity is created, and the vault is then left open: the unlocked
        // test resolves without a further step.
        store->set_master_password(QStringLiteral("master"));
        identities = std::make_unique<IdentityManager>(db, *store);
        keychain = std::make_unique<Keychain>(db, *store);
        const std::int64_t key =
            *keychain->generate_key(QStringLiteral("ed25519"), 256, std::nullopt, QStringLiteral("deploy key")).id;
        // The key id is given and the password stays nullopt; the ops identity below does the
        // reverse.
        with_key = identities->create_identity(QStringLiteral("deploy"), QStringLiteral("admin"), QStringLiteral("key"),
                                               std::nullopt, key);
        with_password = identities->create_identity(QStringLiteral("ops"), QStringLiteral("operator"),
                                                    QStringLiteral("password"), QStringLiteral("s3cret"));
        agent_only =
            identities->create_identity(QStringLiteral("agent"), QStringLiteral("agent-user"), QStringLiteral("agent"));
    }

    static Host host_with(std::optional<std::int64_t> identity) {
        Host host;
        host.address = QStringLiteral("10.0.0.5");
        host.ssh_identity_id = identity;
        return host;
    }

    // Declared first and so destroyed last, since identities and keychain are both constructed
    // from *store.
    std::unique_ptr<CredentialStore> store;
    std::unique_ptr<IdentityManager> identities;
    std::unique_ptr<Keychain> keychain;
    std::int64_t with_key = 0;
    std::int64_t with_password = 0;
    std::int64_t agent_only = 0;
};

}  // namespace

TEST_F(SSHCredentialResolverTest, UnlockedTheIdentityGivesItsUserPasswordAndKey) {
    const SSHCredentialResolver resolver(*store, *identities, *keychain);
    const SSHCredentials key_login = resolver.resolve(host_with(with_key));
    EXPECT_EQ(key_login.username, QStringLiteral("admin"));
    // The key is generated anew for each test, so only its presence is checked.
    EXPECT_NE(key_login.key, nullptr);
    const SSHCredentials password_login = resolver.resolve(host_with(with_password));
    EXPECT_EQ(password_login.username, QStringLiteral("operator"));
    EXPECT_EQ(password_login.password, QStringLiteral("s3cret"));
}

// A locked vault cannot give an identity's key or password: such a login says so and what
// it needs, instead of trying the local login name at the server.
TEST_F(SSHCredentialResolverTest, LockedAnIdentityWithAKeyOrPasswordSaysTheVaultIsLockedAndWhatItNeeds) {
    store->lock();
    const SSHCredentialResolver resolver(*store, *identities, *keychain);
    const struct {
        const char* name;
        std::int64_t identity;
        QString message;
    } refused[] = {
        {"key", with_key,
         QStringLiteral("Vault is locked — unlock it to connect: this host logs in as \"admin\" with the SSH key of "
                        "identity \"deploy\".")},
        {"password", with_password,
         QStringLiteral("Vault is locked — unlock it to connect: this host logs in as \"operator\" with the password "
                        "of identity \"ops\".")},
    };
    for (const auto& c : refused) {
        try {
            resolver.resolve(host_with(c.identity));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const StateError& error) {
            // The whole text is compared, decoded as UTF-8 because of its long dash. An exception
            // of another type is not caught here and fails the test.
            EXPECT_EQ(QString::fromUtf8(error.what()), c.message) << c.name;
        }
    }
    // Nothing of the vault is needed: the local login name, as before.
    for (std::optional<std::int64_t> identity :
         {std::optional<std::int64_t>(agent_only), std::optional<std::int64_t>()}) {
        // The agent identity has the user name agent-user, yet the name expected here is the local
        // login name, the same as for a host with no identity.
        const SSHCredentials login = resolver.resolve(host_with(identity));
        EXPECT_EQ(login.username, SSHCredentialResolver::local_login_name());
        EXPECT_FALSE(login.password.has_value());
        EXPECT_EQ(login.key, nullptr);
    }
}
