#include "core/sync/signin/sync_proxy_setting.h"

#include "base/config.h"
#include "base/constants.h"
#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "utils/crypto.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>

namespace marivelt {
namespace {

constexpr const char* WITH_PASSWORD = "http://alice:proxy-secret@proxy.lan:3128";

// A vault with a proxy whose password the settings keep under the vault's key.
struct SyncProxySettingTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<Database> database;
    std::unique_ptr<CredentialStore> store;

    void SetUp() override {
        set_kdf_iterations_for_testing(1000);
        config = std::make_unique<ConfigManager>(dir.path());
        database = std::make_unique<Database>(config->db_path());
        database->initialize();
        store = std::make_unique<CredentialStore>(*database, config->vault_key_path());
        SyncProxySetting::follow_key_changes(*config, *store);
    }
    void TearDown() override { set_kdf_iterations_for_testing(PBKDF2_ITERATIONS); }

    std::optional<QString> proxy_in_use(ConfigManager& settings) const {
        return SyncProxySetting(settings, store.get()).in_use();
    }
};

TEST_F(SyncProxySettingTest, TheStoredPasswordFollowsEveryChangeOfTheVaultsKey) {
    struct Case {
        const char* what;
        bool on_worker;  // the dialogs change the key on the worker pool, sync on the GUI thread
        std::function<void(CredentialStore&, const QString& recovery_code)> change;
    };
    const Case cases[] = {
        {"a new master password", true,
         [](CredentialStore& store, const QString&) { store.change_master_password("old password", "new password"); }},
        {"a recovery with the code", true,
         [](CredentialStore& store, const QString& code) { store.recover_with_code(code, "new password"); }},
        {"the key file of a password changed on another device", false,
         [this](CredentialStore& store, const QString&) {
             // The same vault with another password, as the other device left it.
             QTemporaryDir elsewhere;
             QFile::copy(config->vault_key_path(), elsewhere.filePath("vault.key"));
             Database other_database(elsewhere.filePath("marivelt.db"));
             other_database.initialize();
             CredentialStore other(other_database, elsewhere.filePath("vault.key"));
             ASSERT_TRUE(other.unlock("old password"));
             other.change_master_password("old password", "new password");
             QFile file(elsewhere.filePath("vault.key"));
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             ASSERT_TRUE(store.adopt_key_file(file.readAll(), QStringLiteral("new password")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(config->vault_key_path());
        const QString code = store->set_master_password("old password");
        SyncProxySetting(*config, store.get()).set_url(WITH_PASSWORD);
        config->set(SyncProxySetting::ENABLED_KEY, true);
        config->save();
        const QString stored = config->get_string(SyncProxySetting::PASSWORD_KEY);
        ASSERT_FALSE(stored.isEmpty());

        if (c.on_worker) {
            std::async(std::launch::async, [&] { c.change(*store, code); }).get();
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return config->get_string(SyncProxySetting::PASSWORD_KEY) != stored; }, 30000))
                << "the password carried to the new key";
        } else {
            c.change(*store, code);
        }
        if (HasFatalFailure()) return;
        EXPECT_EQ(proxy_in_use(*config), QString::fromLatin1(WITH_PASSWORD));
        // Saved so: a later start reads it under the new password.
        ConfigManager reread(dir.path());
        EXPECT_EQ(proxy_in_use(reread), QString::fromLatin1(WITH_PASSWORD));
    }
}

// The program ends (a quit, a crash) after a change of password has put the new key in place and before
// the settings took the proxy password under it: the next start still reads the password, and the next
// change carries it and lets the earlier key go.
TEST_F(SyncProxySettingTest, APasswordChangeCutShortBeforeTheCarryLeavesTheProxyPasswordReadable) {
    store->set_master_password("old password");
    SyncProxySetting(*config, store.get()).set_url(WITH_PASSWORD);
    config->set(SyncProxySetting::ENABLED_KEY, true);
    config->save();
    store.reset();
    database.reset();
    config.reset();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A process of its own with its own connections, killed by the first listener told of the change:
        // the carry that follows it never runs.
        try {
            ConfigManager settings(dir.path());
            Database vault(settings.db_path());
            vault.initialize();
            CredentialStore credentials(vault, settings.vault_key_path());
            credentials.add_key_change_listener([](auto) { ::kill(::getpid(), SIGKILL); });
            SyncProxySetting::follow_key_changes(settings, credentials);
            if (credentials.unlock("old password")) credentials.change_master_password("old password", "new password");
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child never reached the change's end";

    SetUp();
    ASSERT_TRUE(store->unlock("new password")) << "the change had put the new key in place";
    EXPECT_EQ(proxy_in_use(*config).value_or(QString()).toStdString(), WITH_PASSWORD);

    store->change_master_password("new password", "third password");
    const QString earlier_keys = config->vault_key_path() + ".earlier";
    EXPECT_FALSE(QFile::exists(earlier_keys)) << "the earlier keys outlived the carry";
    ConfigManager reread(dir.path());
    EXPECT_EQ(proxy_in_use(reread).value_or(QString()).toStdString(), WITH_PASSWORD);
}

}  // namespace
}  // namespace marivelt
