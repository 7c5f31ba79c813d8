/*
 * Exercises what happens to a device's vault key file when the cloud holds a different one: the
 * password was changed elsewhere, the file is damaged, or the two vaults were created apart.
 * Device A usually publishes first and B then syncs against it, with its answers to key questions
 * scripted by the test. The tests compare the key file bytes, the order of events and the readable
 * secrets, so that a refused key leaves B as it was and a taken key costs no secret on either
 * side.
 */
#include "core/sync/payloads/identities_payload.h"
#include "support/sync_two_devices_test.h"

#include <QFile>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

using KeyQuestion = SyncEngine::KeyQuestion;

// Two devices that share one vault under "correct horse", with the identities payload
// beside the tags, so that secrets travel.
struct SyncVaultKeyLifeTest : SyncTwoDevicesTest {
    void SetUp() override {
        for (SyncDevice* device : {&a, &b}) prepare(*device);
    }
    static void prepare(SyncDevice& device) { device.engine->set_payloads({identities_payload(), tags_payload()}); }
    // Both devices in step on one vault, each with a secret the other has.
    void share_vault() {
        a.credentials->set_master_password("correct horse");
        a.identities->create_identity("from a", "root", "password", "a secret");
        a.sync();
        ASSERT_EQ(a.events.last(), "completed") << a.events.join("; ").toStdString();
        // B sets its password before its first sync, so it already has a key file of its own and
        // must move over to the one A uploaded.
        b.credentials->set_master_password("correct horse");
        b.sync();
        ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
        // A failed ASSERT in this helper returns from the helper only; the test that called it
        // carries on.
        ASSERT_EQ(b.identity_secret("from a"), "a secret");
    }
};

TEST_F(SyncVaultKeyLifeTest, APasswordChangedOnAnotherDeviceIsAskedForAndOnlyTheRightOneIsTaken) {
    struct Case {
        const char* what;
        std::optional<QString> typed;
        bool taken;
    };
    // The order matters: the three refused answers come first, because the accepted one replaces
    // B's key file and the later runs would have nothing left to ask about.
    const Case cases[] = {
        {"dismissed", std::nullopt, false},
        {"a wrong password", QStringLiteral("wrong horse"), false},
        {"the old password", QStringLiteral("correct horse"), false},
        {"the new password", QStringLiteral("new horse"), true},
    };
    share_vault();
    // Not yet synced when the password changes elsewhere.
    b.identities->create_identity("from b", "admin", "password", "b secret");
    a.credentials->change_master_password("correct horse", "new horse");
    a.sync();
    ASSERT_EQ(a.events.last(), "completed") << a.events.join("; ").toStdString();
    // Both files are kept as bytes: `own_key` shows that a refusal leaves B's file alone,
    // `new_key` that B ends up with exactly A's file and that no refused run overwrites the cloud.
    const QByteArray new_key = a.read("vault.key");
    const QByteArray own_key = b.read("vault.key");

    std::optional<QString> typed;
    // The callback reads `typed` by reference, so each case changes the reply without installing a
    // new callback.
    b.answer_key_questions([&](KeyQuestion) { return typed; });
    for (const Case& c : cases) {
        typed = c.typed;
        // The questions are cleared by hand, while the exact event counts below rely on sync()
        // starting each run with an empty event list.
        b.questions.clear();
        b.sync();
        ASSERT_EQ(b.questions, std::vector<KeyQuestion>{KeyQuestion::PASSWORD_CHANGED}) << c.what;
        if (!c.taken) {
            ASSERT_EQ(b.events.size(), 3) << c.what << ": " << b.events.join("; ").toStdString();
            // This event comes even when the answer is refused, so it does not prove that the key
            // file was replaced; the byte comparison below does.
            EXPECT_EQ(b.events[1], "vault_key_changed") << c.what;
            EXPECT_TRUE(b.events[2].contains("was not taken")) << c.what << ": " << b.events[2].toStdString();
            EXPECT_EQ(b.read("vault.key"), own_key) << c.what;
            EXPECT_TRUE(b.credentials->verify_password("correct horse")) << c.what;
            EXPECT_EQ(b.identity_secret("from b"), "b secret") << c.what;
            EXPECT_EQ(harness.cloud_bytes("vault.key"), new_key) << c.what;
            continue;
        }
        EXPECT_EQ(b.events, QStringList({"started", "vault_key_changed", "completed"})) << c.what;
    }
    EXPECT_EQ(b.read("vault.key"), new_key);
    EXPECT_EQ(b.identity_secret("from a"), "a secret");
    EXPECT_EQ(b.identity_secret("from b"), "b secret");
    // Locking first makes the unlock depend on the new key file and the new password, not on a key
    // still held in memory from the run.
    b.credentials->lock();
    ASSERT_TRUE(b.credentials->unlock("new horse"));
    EXPECT_EQ(b.identity_secret("from b"), "b secret");
    // B stored this secret under the old key and had not synced it. A can read it only if B
    // re-encrypted it under the new key before uploading.
    a.sync();
    EXPECT_EQ(a.identity_secret("from b"), "b secret");
    EXPECT_EQ(a.read("vault.key"), new_key);
}

TEST_F(SyncVaultKeyLifeTest, KeyFilesThatAreNoKeyFilesAreRefusedWithoutAQuestion) {
    share_vault();
    const QByteArray good = b.read("vault.key");
    // A correct password stands ready, so the refusal cannot come from a missing answer, and the
    // empty question list shows that the file was rejected before anyone was asked.
    b.answer_key_questions([](KeyQuestion) { return QStringLiteral("correct horse"); });
    // Three kinds of damage: 30 bytes of filler, the first half of a real key file, and a whole
    // key file with 8 extra bytes. The last one shows that a valid beginning is not enough.
    for (const QByteArray& junk : {QByteArray(30, 'j'), good.left(good.size() / 2), good + "trailing"}) {
        publish_cloud_key(junk);
        b.sync();
        ASSERT_EQ(b.events.size(), 2) << b.events.join("; ").toStdString();
        EXPECT_TRUE(b.events[1].contains("it is not a vault key file")) << b.events[1].toStdString();
        EXPECT_TRUE(b.questions.empty());
        EXPECT_EQ(b.read("vault.key"), good);
    }
}

TEST_F(SyncVaultKeyLifeTest, TakingTheChangedKeyIsNoEditThatBeatsANewerEditElsewhere) {
    // Times in the past, so that a row re-encrypted here "now" would be the newest.
    a.credentials->set_master_password("correct horse");
    a.identities->create_identity("from a", "root", "password", "a secret");
    a.database->execute("UPDATE identities SET updated_at = '2019-01-01 00:00:00'");
    a.sync();
    b.credentials->set_master_password("correct horse");
    b.sync();
    ASSERT_EQ(b.identity_secret("from a"), "a secret");

    // The other device changes the password, then edits the identity.
    a.credentials->change_master_password("correct horse", "new horse");
    const auto id = a.database->fetchone("SELECT id FROM identities WHERE label = 'from a'").value()[0].to_int();
    a.identities->update_identity(id, "from a", "root", "password", QStringLiteral("edited on a"), std::nullopt);
    // The edit is dated 2021, between the 2019 copy that B holds and the present. If taking the
    // key stamped B's re-encrypted row with the current time, B's old secret would beat the edit;
    // with the 2019 date kept, the edit wins.
    a.database->execute("UPDATE identities SET updated_at = '2021-01-01 00:00:00' WHERE id = ?", {id});
    a.sync();
    ASSERT_EQ(a.events.last(), "completed") << a.events.join("; ").toStdString();

    b.answer_key_questions([](KeyQuestion) { return QStringLiteral("new horse"); });
    b.sync();
    ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
    EXPECT_EQ(b.identity_secret("from a"), "edited on a");
    a.sync();
    EXPECT_EQ(a.identity_secret("from a"), "edited on a");
}

TEST_F(SyncVaultKeyLifeTest, ADeviceWithASecretStoredBeforeItsFirstSyncJoinsReadingTheKeyOnce) {
    a.credentials->set_master_password("correct horse");
    a.identities->create_identity("from a", "root", "password", "a secret");
    a.sync();
    ASSERT_EQ(a.events.last(), "completed");

    b.credentials->set_master_password("correct horse");
    b.identities->create_identity("from b", "admin", "password", "b secret");
    // The call log is emptied so that the download count below covers this one run.
    b.provider->clear_calls();
    b.sync();
    // Both vaults use the same password, so the cloud key opens without an answer being scripted
    // and the conflict settles as remote. The single download means that the bytes that were
    // checked are also the ones that get installed.
    EXPECT_EQ(b.events, QStringList({"started", "conflict vault.key remote", "vault_key_changed", "completed"}))
        << b.events.join("; ").toStdString();
    EXPECT_EQ(b.joins, 1);
    EXPECT_EQ(b.provider->calls_of("download").count("/Marivelt/vault.key"), 1)
        << b.provider->calls().join("; ").toStdString();
    EXPECT_EQ(b.read("vault.key"), a.read("vault.key"));
    EXPECT_EQ(b.identity_secret("from a"), "a secret");
    EXPECT_EQ(b.identity_secret("from b"), "b secret");
    a.sync();
    EXPECT_EQ(a.identity_secret("from b"), "b secret");
}

TEST_F(SyncVaultKeyLifeTest, TwoVaultsMadeApartJoinWithTheCloudVaultsPasswordAndLoseNoSecret) {
    a.credentials->set_master_password("alpha password");
    a.identities->create_identity("from a", "root", "password", "a secret");
    a.sync();
    ASSERT_EQ(a.events.last(), "completed");
    b.credentials->set_master_password("bravo password");
    b.identities->create_identity("from b", "admin", "password", "b secret");
    const QByteArray own_key = b.read("vault.key");

    std::optional<QString> typed;
    b.answer_key_questions([&](KeyQuestion) { return typed; });
    // Skipped, then answered with this device's own password: the remedy is the question again.
    for (const std::optional<QString>& answer : {std::optional<QString>(), std::optional<QString>("bravo password")}) {
        typed = answer;
        b.questions.clear();
        b.sync();
        ASSERT_EQ(b.questions, std::vector<KeyQuestion>{KeyQuestion::OTHER_VAULT});
        ASSERT_EQ(b.events.size(), 3) << b.events.join("; ").toStdString();
        EXPECT_TRUE(b.events[2].contains("two different vaults")) << b.events[2].toStdString();
        EXPECT_TRUE(b.events[2].contains("sync again and type its master password")) << b.events[2].toStdString();
        EXPECT_FALSE(b.events[2].contains("Restore or reset")) << b.events[2].toStdString();
        EXPECT_EQ(b.read("vault.key"), own_key);
        EXPECT_EQ(b.joins, 0);
    }

    typed = QStringLiteral("alpha password");
    b.sync();
    // With a question involved, vault_key_changed comes before the conflict event; in the join
    // without a question it comes after it.
    EXPECT_EQ(b.events, QStringList({"started", "vault_key_changed", "conflict vault.key remote", "completed"}))
        << b.events.join("; ").toStdString();
    EXPECT_EQ(b.joins, 1);
    EXPECT_EQ(b.read("vault.key"), a.read("vault.key"));
    EXPECT_EQ(b.identity_secret("from a"), "a secret");
    EXPECT_EQ(b.identity_secret("from b"), "b secret");
    b.credentials->lock();
    ASSERT_TRUE(b.credentials->unlock("alpha password"));
    // A reads B's secret with its own unchanged key, which shows that B re-encrypted what it had
    // stored under its former vault.
    a.sync();
    EXPECT_EQ(a.identity_secret("from b"), "b secret");
}

}  // namespace
}  // namespace marivelt::testing
