/*
 * Checks the files that sync as a whole, the vault key and the settings, together with the local
 * copies taken before each run. A key the device cannot open, or a key of a separately created
 * vault, must stop the run and leave the local file alone, whatever the conflict strategy.
 * Settings that are no JSON object are skipped without stopping the run, and accepted ones are
 * merged so that each device keeps its own "sync" section. The tests drive two or more devices
 * over one cloud folder and compare files, events and provider calls.
 */
#include "core/sync/engine/pre_sync_backup.h"
#include "support/sync_two_devices_test.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>

namespace marivelt::testing {
namespace {

struct SyncWholeFilesTest : SyncTwoDevicesTest {
    void SetUp() override {
        // Whoever takes a new key file opens it with the same password, as the user would.
        QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed,
                         [this] { b.credentials->unlock("correct horse"); });
    }

    // Builds a real vault in a temporary directory and returns its key file as bytes, read before
    // the directory is removed on return. The file is well formed, so it gets past the format
    // check and fails only because the password does not open it.
    static QByteArray key_of_another_vault() {
        QTemporaryDir dir;
        Database database(QDir(dir.path()).filePath("other.db"));
        database.initialize();
        CredentialStore other(database, QDir(dir.path()).filePath("vault.key"));
        other.set_master_password("another password");
        database.close();
        QFile file(QDir(dir.path()).filePath("vault.key"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
};

TEST_F(SyncWholeFilesTest, ACloudKeyThatDoesNotOpenIsRefusedAndTheGoodKeyOutlivesThePreSyncCopies) {
    struct Case {
        const char* what;
        QByteArray cloud_key;
        const char* reason;
    };
    a.credentials->set_master_password("correct horse");
    a.sync();
    b.sync();
    ASSERT_TRUE(b.events.contains("completed")) << b.events.join("; ").toStdString();
    const QByteArray good = b.read("vault.key");
    ASSERT_EQ(good, a.read("vault.key"));
    const Case cases[] = {
        {"thirty bytes of junk", QByteArray(30, 'j'), "it is not a vault key file"},
        {"cut in half", good.left(good.size() / 2), "it is not a vault key file"},
        {"another vault's key", key_of_another_vault(), "this device's master password does not open it"},
    };
    auto clock = std::chrono::system_clock::now();
    // The engine reads the clock through a reference, so advancing `clock` in the loop moves its
    // time without waiting.
    b.engine->set_clock([&clock] { return clock; });
    for (const Case& c : cases) {
        publish_cloud_key(c.cloud_key);
        // Twelve failing runs per case, 36 in all, give the pruning repeated chances to push out
        // the copy that holds the good key.
        for (int run = 0; run < 12; ++run) {
            clock += std::chrono::seconds(1);  // a pre-sync copy of its own per run
            b.sync();
            ASSERT_EQ(b.events.size(), 2) << c.what << ": " << b.events.join("; ").toStdString();
            EXPECT_TRUE(b.events[1].startsWith("error: ")) << c.what;
            EXPECT_TRUE(b.events[1].contains(c.reason)) << c.what << ": " << b.events[1].toStdString();
        }
        EXPECT_EQ(b.read("vault.key"), good) << c.what;
        EXPECT_TRUE(b.credentials->re_derive_key()) << c.what;
        // The lock drops the open session, so the unlock has to succeed from the key file on disk.
        b.credentials->lock();
        EXPECT_TRUE(b.credentials->unlock("correct horse")) << c.what;
        const QDir backups(b.path("backups"));
        bool good_copy = false;
        for (const QString& copy : backups.entryList({"marivelt_*.vault.key"})) {
            QFile file(backups.filePath(copy));
            file.open(QIODevice::ReadOnly);
            // One matching copy is enough; once it is found, the remaining files are no longer
            // read.
            good_copy = good_copy || file.readAll() == good;
        }
        EXPECT_TRUE(good_copy) << c.what;
    }
    // Once the cloud holds a key that opens again, it is taken.
    publish_cloud_key(good);
    b.sync();
    EXPECT_EQ(b.events.last(), "completed");
}

TEST_F(SyncWholeFilesTest, TwoVaultsSetUpApartAreNeverSettledByTheStrategy) {
    for (const ConflictStrategy strategy :
         {ConflictStrategy::LAST_WRITE_WINS, ConflictStrategy::KEEP_LOCAL, ConflictStrategy::KEEP_REMOTE}) {
        // A new harness for each strategy, so that no key or metadata from the previous pass
        // influences the next.
        SyncHarness fresh;
        SyncDevice& alpha = *fresh.a;
        SyncDevice& bravo = *fresh.b;
        alpha.credentials->set_master_password("alpha");
        bravo.credentials->set_master_password("bravo");
        alpha.identities->create_identity("web", "root", "password", "alpha secret");
        bravo.identities->create_identity("db", "admin", "password", "bravo secret");
        alpha.sync();
        ASSERT_EQ(alpha.events.last(), "completed");
        const QByteArray alpha_key = alpha.read("vault.key");
        const QByteArray bravo_key = bravo.read("vault.key");
        // Dated an hour ahead, Bravo's file is the newer one. LAST_WRITE_WINS and KEEP_LOCAL would
        // therefore pick Bravo's key and KEEP_REMOTE Alpha's; in all three passes the run must
        // refuse instead, because either choice would leave one side's secrets without their key.
        bravo.touch("vault.key", QDateTime::currentSecsSinceEpoch() + 3600);  // the newer copy
        bravo.engine->conflict_resolver().set_strategy(strategy);

        bravo.sync();
        // No answer to a key question is set up here, so the run has just "started" and the error,
        // without the vault_key_changed event.
        ASSERT_EQ(bravo.events.size(), 2) << bravo.events.join("; ").toStdString();
        EXPECT_TRUE(bravo.events[1].startsWith("error: ")) << bravo.events[1].toStdString();
        EXPECT_TRUE(bravo.events[1].contains("two different vaults")) << bravo.events[1].toStdString();
        EXPECT_EQ(bravo.read("vault.key"), bravo_key);
        EXPECT_EQ(fresh.cloud_bytes("vault.key"), alpha_key);
        alpha.sync();
        EXPECT_EQ(alpha.read("vault.key"), alpha_key);
        EXPECT_EQ(alpha.events.last(), "completed");
        // Each keeps its own secrets readable.
        EXPECT_TRUE(bravo.credentials->unlock("bravo"));
        EXPECT_EQ(bravo.identities->list_identities().front().label, "db");
    }
}

TEST_F(SyncWholeFilesTest, ANewDeviceWhoseVaultHoldsNoSecretYetJoinsTheCloudsVaultOnlyWhenItsPasswordOpensIt) {
    a.credentials->set_master_password("correct horse");
    a.identities->create_identity("web", "root", "password", "a secret");
    a.sync();
    ASSERT_EQ(a.events.last(), "completed");
    const QByteArray cloud_key = a.read("vault.key");

    struct Case {
        const char* password;
        bool joins;
    };
    for (const Case& c : {Case{"correct horse", true}, Case{"another password", false}}) {
        // Each case gets a new device on the same cloud folder, so the second one does not inherit
        // the vault that the first has joined.
        SyncDevice fresh(harness.cloud.path(), harness.workers);
        fresh.credentials->set_master_password(c.password);
        // re_derive_key() is called without a password being passed in; the is_unlocked() check
        // below shows that the joined vault is open afterwards.
        QObject::connect(fresh.engine.get(), &SyncEngine::vault_key_changed,
                         [&fresh] { fresh.credentials->re_derive_key(); });
        const QByteArray own_key = fresh.read("vault.key");
        fresh.sync();
        if (c.joins) {
            EXPECT_EQ(fresh.events,
                      QStringList({"started", "conflict vault.key remote", "vault_key_changed", "completed"}))
                << fresh.events.join("; ").toStdString();
            EXPECT_EQ(fresh.read("vault.key"), cloud_key);
            EXPECT_TRUE(fresh.credentials->is_unlocked());
        } else {
            ASSERT_EQ(fresh.events.size(), 2) << fresh.events.join("; ").toStdString();
            EXPECT_TRUE(fresh.events[1].contains("two different vaults")) << fresh.events[1].toStdString();
            EXPECT_EQ(fresh.read("vault.key"), own_key);
        }
        // Holds for both cases: a device that joins adopts the cloud key, and one that is refused
        // must not overwrite it.
        EXPECT_EQ(harness.cloud_bytes("vault.key"), cloud_key) << c.password;
    }
}

TEST_F(SyncWholeFilesTest, PulledSettingsThatAreNotAJsonObjectAreRefusedAndTheRunGoesOn) {
    struct Case {
        const char* what;
        QByteArray cloud_config;
    };
    // The last case is 120000 bytes of balanced brackets, so it is not refused for a missing
    // bracket: it is a list, and nested extremely deep. The first case is valid JSON too, but no
    // object.
    const Case cases[] = {
        {"a list", "[1, 2, 3]"},
        {"not JSON", "<html>portal</html>"},
        {"nested sixty thousand levels", QByteArray(60000, '[') + QByteArray(60000, ']')},
    };
    a.credentials->set_master_password("correct horse");
    a.write("config.json", R"({"theme": "dark"})");
    a.sync();
    b.sync();
    ASSERT_EQ(b.read("config.json"), R"({"theme": "dark"})");
    for (const Case& c : cases) {
        write_cloud("config.json", c.cloud_config);
        PayloadJson meta = cloud_json("sync_meta.json");
        // The metadata must carry the hash of the planted file, or B could take the settings for
        // unchanged and skip the pull. The file is therefore written before the hash is computed
        // from it.
        meta["file_hashes"]["config.json"] =
            SyncState::compute_file_hash(harness.cloud_file("config.json")).toStdString();
        write_cloud("sync_meta.json", QByteArray::fromStdString(meta.dump(2)));
        b.sync();
        // Unlike a bad vault key, bad settings produce no error event: the run completes and B's
        // earlier file stays in place.
        EXPECT_EQ(b.events, QStringList({"started", "completed"}))
            << c.what << ": " << b.events.join("; ").toStdString();
        EXPECT_EQ(b.read("config.json"), R"({"theme": "dark"})") << c.what;
    }
}

TEST(PreSyncBackupPruning, TheNewestCopyWithAnotherKeyFileStays) {
    QTemporaryDir data;
    const QDir dir(data.path());
    {
        Database database(dir.filePath("marivelt.db"));
        database.initialize();
        database.close();
    }
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    };
    write(dir.filePath("vault.key"), "current key");
    const PreSyncBackup backup(data.path());
    QDir().mkpath(backup.backups_dir());
    const QDir backups(backup.backups_dir());
    // Fills the folder up to the limit with copies dated 2000, which sort before anything taken
    // now. Copies 00 and 01 carry the earlier key, the others the current one.
    for (int i = 0; i < PreSyncBackup::KEPT; ++i) {
        const QString base = QStringLiteral("marivelt_20000101_0000%1").arg(i, 2, 10, QLatin1Char('0'));
        write(backups.filePath(base + ".db"), "copy");
        write(backups.filePath(base + ".vault.key"), i < 2 ? "earlier key" : "current key");
    }
    backup.take(std::chrono::system_clock::now());
    // One second later, so that this copy gets a file name of its own. The folder now has had KEPT
    // + 2 copies. The newest KEPT begin at 02; 01 stays in addition as the newest copy with a
    // different key, and 00 goes, which leaves KEPT + 1.
    backup.take(std::chrono::system_clock::now() + std::chrono::seconds(1));
    const QStringList left = backups.entryList({"marivelt_*.db"}, QDir::Files, QDir::Name);
    EXPECT_EQ(left.size(), PreSyncBackup::KEPT + 1);
    EXPECT_FALSE(left.contains("marivelt_20000101_000000.db"));
    EXPECT_TRUE(left.contains("marivelt_20000101_000001.db"));
    EXPECT_TRUE(QFile::exists(backups.filePath("marivelt_20000101_000001.vault.key")));
    EXPECT_TRUE(left.contains("marivelt_20000101_000002.db"));
}

}  // namespace
}  // namespace marivelt::testing

namespace marivelt::testing {
namespace {

PayloadJson settings_json(const QByteArray& text) {
    return PayloadJson::parse(text.toStdString());
}

// One device's settings file: this machine's own sync set-up and the settings that
// travel.
QByteArray settings_with_sync_setup(const char* provider, const char* folder, bool proxy, const char* proxy_url,
                                    int interval, bool on_close, const char* theme, int font_size) {
    PayloadJson settings = {
        {"appearance", {{"theme", theme}}},
        {"sync",
         {{"provider", provider},
          {"cloud_folder", folder},
          {"auto_sync", true},
          {"interval_minutes", interval},
          {"sync_on_close", on_close},
          {"proxy_enabled", proxy},
          {"proxy_url", proxy_url}}},
        {"terminal", {{"font_size", font_size}}},
    };
    return QByteArray::fromStdString(settings.dump(4));
}

TEST_F(SyncWholeFilesTest, APulledSettingsFileKeepsThisDevicesOwnSyncSetUpAndTakesEveryOtherSetting) {
    // Both devices sync before any settings are written, so B already belongs to the vault when
    // A's file arrives.
    a.sync();
    b.sync();
    a.write("config.json",
            settings_with_sync_setup("OneDrive", "/Marivelt", true, "http://10.1.1.1:3128", 1, true, "light", 15));
    a.sync();
    ASSERT_EQ(a.events.last(), "completed") << a.events.join("; ").toStdString();
    // B had no settings of its own to keep: its sync set-up falls back to the defaults.
    b.sync();
    ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
    // The section must be absent altogether: A's provider, folder and proxy may not turn up on B
    // even when B has nothing of its own to put there.
    EXPECT_FALSE(settings_json(b.read("config.json")).contains("sync"));
    EXPECT_EQ(settings_json(b.read("config.json"))["appearance"]["theme"], "light");

    // B sets up its own sync (as its settings page saves), then A changes what travels.
    b.write("config.json", settings_with_sync_setup("Dropbox", "/Elsewhere", false, "", 30, false, "light", 15));
    // B uploads nothing that A should notice, and A's run here brings both into step, so the next
    // difference comes from A's edit alone.
    b.sync();
    a.sync();
    a.write("config.json",
            settings_with_sync_setup("OneDrive", "/Marivelt", true, "http://10.1.1.1:3128", 1, true, "dark", 17));
    a.sync();
    b.sync();
    ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();

    struct Case {
        const char* section;
        const char* key;
        PayloadJson on_a;
        PayloadJson on_b;
    };
    // The six "sync" rows expect different values on the two devices, the last two the same. B's
    // own file said "light" and 15, so "dark" and 17 there can only have come from A.
    const Case cases[] = {
        {"sync", "provider", "OneDrive", "Dropbox"}, {"sync", "cloud_folder", "/Marivelt", "/Elsewhere"},
        {"sync", "proxy_enabled", true, false},      {"sync", "proxy_url", "http://10.1.1.1:3128", ""},
        {"sync", "interval_minutes", 1, 30},         {"sync", "sync_on_close", true, false},
        {"appearance", "theme", "dark", "dark"},     {"terminal", "font_size", 17, 17},
    };
    const PayloadJson on_a = settings_json(a.read("config.json"));
    const PayloadJson on_b = settings_json(b.read("config.json"));
    for (const Case& c : cases) {
        EXPECT_EQ(on_a[c.section][c.key], c.on_a) << c.section << "." << c.key;
        EXPECT_EQ(on_b[c.section][c.key], c.on_b) << c.section << "." << c.key;
    }

    // In step now: neither device sends its settings file again.
    a.provider->clear_calls();
    b.provider->clear_calls();
    // Two rounds in turn, so that a file sent by one device in the first round would show up as a
    // download or another upload in the second.
    for (SyncDevice* device : {&a, &b, &a, &b}) {
        device->sync();
        ASSERT_EQ(device->events.last(), "completed") << device->events.join("; ").toStdString();
        EXPECT_EQ(device->events.filter("conflict").size(), 0) << device->events.join("; ").toStdString();
    }
    // The two files differ in their "sync" sections for good, so comparing whole files would make
    // the devices send them back and forth endlessly.
    EXPECT_EQ(a.provider->calls_of("upload").filter("config.json").size(), 0);
    EXPECT_EQ(b.provider->calls_of("upload").filter("config.json").size(), 0);
    EXPECT_EQ(b.provider->calls_of("download").filter("config.json").size(), 0);
}

TEST_F(SyncWholeFilesTest, ADeviceThatJoinsTakesTheVaultsSettingsAndItsOwnSyncSetUpAloneTravelsNowhere) {
    // A turned a setting that travels off and synced; B, new, then saved its own sync
    // set-up at sign-in (a newer file, with B's defaults for the rest).
    a.write("config.json", settings_with_sync_setup("OneDrive", "/Marivelt", false, "", 5, true, "light", 13));
    a.touch("config.json", 1735812000);
    a.sync();
    ASSERT_EQ(a.events.last(), "completed") << a.events.join("; ").toStdString();
    b.write("config.json", settings_with_sync_setup("OneDrive", "/Marivelt", false, "", 5, false, "dark", 11));
    // B's file is 3600 seconds newer than A's. If the later file simply won, B's "dark" and 11
    // would replace A's settings; a joining device has to take "light" and 13 instead.
    b.touch("config.json", 1735815600);
    b.sync();
    ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
    a.sync();
    ASSERT_EQ(a.events.last(), "completed") << a.events.join("; ").toStdString();
    for (SyncDevice* device : {&a, &b}) {
        const PayloadJson settings = settings_json(device->read("config.json"));
        EXPECT_EQ(settings["appearance"]["theme"], "light");
        EXPECT_EQ(settings["terminal"]["font_size"], 13);
    }
    // The same merge seen from the other side: sync_on_close stays true on A and false on B,
    // although both now share the other settings.
    EXPECT_EQ(settings_json(a.read("config.json"))["sync"]["sync_on_close"], true);
    EXPECT_EQ(settings_json(b.read("config.json"))["sync"]["sync_on_close"], false);

    // A change of B's own sync set-up alone is no change of the settings for A.
    b.write("config.json",
            settings_with_sync_setup("OneDrive", "/Marivelt", true, "http://10.2.2.2:3128", 9, false, "light", 13));
    b.touch("config.json", 1735819200);
    b.sync();
    ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
    // B's theme and font size equal what the cloud holds, so its new proxy and interval must not
    // count as an edit that competes with A's.
    EXPECT_EQ(b.events.filter("conflict").size(), 0) << b.events.join("; ").toStdString();
    a.write("config.json", settings_with_sync_setup("OneDrive", "/Marivelt", false, "", 5, true, "solarized", 13));
    // A's edit is dated 3200 seconds before B's last write. It still has to reach B, because B
    // changed nothing that travels; judged by file time alone, "solarized" would lose.
    a.touch("config.json", 1735816000);
    a.sync();
    b.sync();
    ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
    const PayloadJson on_b = settings_json(b.read("config.json"));
    EXPECT_EQ(on_b["appearance"]["theme"], "solarized");
    // B takes the new theme but keeps the proxy it set up itself, and the check on A below shows
    // that this proxy did not travel.
    EXPECT_EQ(on_b["sync"]["proxy_url"], "http://10.2.2.2:3128");
    EXPECT_EQ(settings_json(a.read("config.json"))["appearance"]["theme"], "solarized");
    EXPECT_EQ(settings_json(a.read("config.json"))["sync"]["proxy_enabled"], false);
}

}  // namespace
}  // namespace marivelt::testing
