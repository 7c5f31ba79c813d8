/*
 * Checks that an edit made on device B survives a change of the vault's master password on device
 * A, whichever of the two reaches the cloud first. For each entry of edit_cases a fresh
 * SharedVault brings both devices to the same contents, then the edit, the password change and the
 * runs follow in the order under test. The result is judged by vault_contents, which turns a whole
 * vault into one text that can be compared between devices and with the lines the case expects.
 * Rows get fixed times in the past, so a password change made at the real time of the test is
 * later than both.
 */
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "support/sync_harness.h"

#include <gtest/gtest.h>

#include <functional>

namespace marivelt::testing {
namespace {

using KeyQuestion = SyncEngine::KeyQuestion;

constexpr const char* SHARED_AT = "2019-01-01 00:00:00";  // the shared rows' time
constexpr const char* EDITED_AT = "2020-06-01 00:00:00";  // B's edit: before A's change of password

// Every secret of the vault with the record that holds it, as this device reads them:
// "identity id-1 (label): secret", … A secret that does not open reads "(unreadable)".
std::string vault_contents(SyncDevice& device) {
    CredentialStore& store = *device.credentials;
    // Each secret is read through its own call, so one that throws becomes a word in the text and
    // the rest of the vault is still listed.
    const auto open = [](const std::function<QString()>& read) {
        try {
            return read();
        } catch (const std::exception&) {
            return QStringLiteral("(unreadable)");
        }
    };
    QStringList contents;
    // Ordering by sync_uuid rather than by the local id keeps the text independent of the order in
    // which a device inserted its rows.
    for (const auto& row : device.database->fetchall("SELECT id, label FROM identities ORDER BY sync_uuid")) {
        const std::int64_t id = row[0].to_int();
        // value() on an empty optional throws std::bad_optional_access, so an identity without a
        // password also reads "(unreadable)".
        contents << "identity " + row[1].to_text() + ": " +
                        open([&] { return device.identities->get_decrypted_password(id).value(); });
    }
    for (const auto& row : device.database->fetchall(
             "SELECT label, encrypted_private_key, encrypted_passphrase FROM ssh_keys ORDER BY sync_uuid")) {
        // The private key and its passphrase are opened apart: if just the first fails, the line
        // reads "key laptop: (unreadable) / key passphrase".
        contents << "key " + row[0].to_text() + ": " +
                        open([&] { return QString::fromUtf8(store.decrypt_bytes(row[1].to_bytes())); }) + " / " +
                        open([&] { return store.decrypt_password(row[2].to_bytes()); });
    }
    for (const auto& row : device.database->fetchall("SELECT id, label FROM host_user_passwords ORDER BY sync_uuid")) {
        const std::int64_t id = row[0].to_int();
        contents << "saved password " + row[1].to_text() + ": " +
                        open([&] { return device.user_passwords->get_decrypted_user_password(id).value(); });
    }
    return contents.join("\n").toStdString();
}

// An unsynced edit made on B, and what the vault holds once it went everywhere.
struct EditCase {
    const char* what;
    std::function<void(SyncDevice& b)> edit;
    QStringList expected;
};

std::vector<EditCase> edit_cases() {
    // These three lines must match the wording and the order of vault_contents: identities, then
    // keys, then saved passwords. Each case below replaces the one line its edit touches, so
    // damage to the other two records shows as well.
    const QString identity = "identity deploy: identity secret";
    const QString key = "key laptop: PRIVATE KEY / key passphrase";
    const QString saved = "saved password web admin: web secret";
    return {
        {"an identity renamed",
         [](SyncDevice& b) {
             // No WHERE is needed, as share() leaves one row in this table. updated_at is written
             // by hand, since it is what makes the edit newer than the shared row.
             b.database->execute("UPDATE identities SET label = 'deploy-2', updated_at = ?", {EDITED_AT});
         },
         {"identity deploy-2: identity secret", key, saved}},
        {"an identity's new password",
         [](SyncDevice& b) {
             // The new secret is encrypted with the key B holds at this moment, the old one, so
             // the edit has to run before B takes the new key.
             b.database->execute("UPDATE identities SET encrypted_password = ?, updated_at = ?",
                                 {b.credentials->encrypt_password("new identity secret"), EDITED_AT});
         },
         {"identity deploy: new identity secret", key, saved}},
        {"a key renamed",
         [](SyncDevice& b) {
             b.database->execute("UPDATE ssh_keys SET label = 'desktop', updated_at = ?", {EDITED_AT});
         },
         {identity, "key desktop: PRIVATE KEY / key passphrase", saved}},
        {"a host's saved password changed",
         [](SyncDevice& b) {
             b.database->execute("UPDATE host_user_passwords SET encrypted_password = ?, updated_at = ?",
                                 {b.credentials->encrypt_password("new web secret"), EDITED_AT});
         },
         {identity, key, "saved password web admin: new web secret"}},
    };
}

// Two devices on one vault under "correct horse", holding an identity, a key and a
// host's saved password, all written long ago.
struct SharedVault {
    // Must stay above a and b: members are initialised in the order of declaration, and both
    // references are taken from the harness.
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;

    // A failed ASSERT returns from share() alone, so the caller has to look at HasFatalFailure()
    // before it goes on.
    void share() {
        for (SyncDevice* device : {&a, &b}) {
            device->engine->set_payloads({identities_payload(), records_payload()});
            device->database->execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        }
        // The password comes first because the secrets below are encrypted through the same
        // credential store.
        a.credentials->set_master_password("correct horse");
        a.identities->create_identity("deploy", "root", "password", QStringLiteral("identity secret"));
        a.database->execute(
            "INSERT INTO ssh_keys (sync_uuid, vault_id, label, key_type, encrypted_private_key, encrypted_passphrase) "
            "VALUES ('key-1', 1, 'laptop', 'ed25519', ?, ?)",
            {a.credentials->encrypt_bytes("PRIVATE KEY"), a.credentials->encrypt_password("key passphrase")});
        const std::int64_t host =
            a.database
                ->execute(
                    "INSERT INTO hosts (sync_uuid, vault_id, label, address) VALUES ('host-1', 1, 'web', '10.0.0.5')")
                .last_row_id;
        a.user_passwords->add_user_password(host, "web admin", "admin", "web secret");
        // Creating the rows may have given them the present time, which would beat the edit of
        // 2020; all four tables go back to 2019 before the first run. A table name cannot be bound
        // as a parameter, so it is joined in from this fixed list.
        for (const char* table : {"identities", "ssh_keys", "hosts", "host_user_passwords"})
            a.database->execute(std::string("UPDATE ") + table + " SET updated_at = ?", {SHARED_AT});
        a.sync();
        b.credentials->set_master_password("correct horse");
        // The saved password comes in the run after its host.
        b.sync();
        b.sync();
        ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
        ASSERT_EQ(vault_contents(b), vault_contents(a));
        // Set once B is in step, so the answer serves the later password change; it has to equal
        // the password the tests give A.
        b.answer_key_questions([](KeyQuestion) { return QStringLiteral("new horse"); });
    }
};

// One run that must complete without naming any change of this device as lost.
void sync(SyncDevice& device, const char* label) {
    // The label names the step in a failure. A failed ASSERT ends this helper but not the test,
    // which goes on to its next step.
    device.sync();
    ASSERT_EQ(device.events.last(), "completed") << label << ": " << device.events.join("; ").toStdString();
    EXPECT_TRUE(device.stats->lost.empty()) << label << ": " << device.stats->lost.log_lines().join("; ").toStdString();
}

TEST(SyncPasswordChangeEdits, AnEditMadeBeforeThePasswordChangedElsewhereIsKeptEverywhere) {
    for (const EditCase& c : edit_cases()) {
        SCOPED_TRACE(c.what);
        SharedVault vault;
        vault.share();
        if (::testing::Test::HasFatalFailure()) return;
        SyncDevice& a = vault.a;
        SyncDevice& b = vault.b;
        // Taken before the password change, so it shows that A's secrets read the same under the
        // new key.
        const std::string before = vault_contents(a);

        c.edit(b);
        a.credentials->change_master_password("correct horse", "new horse");
        sync(a, "A after its change");
        // The old key's copies in the cloud, of the same times, did not come back.
        EXPECT_EQ(vault_contents(a), before);
        // B enters this run with an unsynced edit under the old key and has to leave it with the
        // new key and the edit. A's next run then fetches that edit.
        sync(b, "B, which takes the new key");
        sync(a, "A again");
        EXPECT_EQ(vault_contents(a), c.expected.join("\n").toStdString());
        EXPECT_EQ(vault_contents(b), c.expected.join("\n").toStdString());
    }
}

TEST(SyncPasswordChangeEdits, AnEditThatReachedTheCloudBeforeThePasswordChangedIsKeptEverywhere) {
    for (const EditCase& c : edit_cases()) {
        SCOPED_TRACE(c.what);
        SharedVault vault;
        vault.share();
        if (::testing::Test::HasFatalFailure()) return;
        SyncDevice& a = vault.a;
        SyncDevice& b = vault.b;

        c.edit(b);
        // The edit now lies in the cloud under the old key, newer than A's row, when A changes the
        // password. A's next run therefore meets a record it has never seen, written under the key
        // it has just replaced.
        sync(b, "B with its edit");
        // A changes its password without having taken B's edit.
        a.credentials->change_master_password("correct horse", "new horse");
        sync(a, "A after its change");
        sync(b, "B, which takes the new key");
        sync(a, "A again");
        EXPECT_EQ(vault_contents(a), c.expected.join("\n").toStdString());
        EXPECT_EQ(vault_contents(b), c.expected.join("\n").toStdString());
    }
}

}  // namespace
}  // namespace marivelt::testing
