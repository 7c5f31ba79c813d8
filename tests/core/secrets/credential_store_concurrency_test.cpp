/*
 * Runs changes of the vault's key on a worker thread while this thread keeps saving secrets, then
 * checks that every secret still decrypts. A key file from a second, separate vault is prepared
 * first, because one of the steps adopts it. The steps run one after another, each starting from
 * the password the previous one left. At the end all values are read back twice, through the store
 * that was in use and through a new one opened from the same key file.
 */
#include "core/database/database.h"
#include "core/records/host_user_password_manager.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "core/sync/signin/sync_token_store.h"
#include "utils/crypto.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

namespace marivelt {
namespace {

// The key file of a vault set up elsewhere with `password`, as another device would push it.
QByteArray key_file_of_another_set_up(const QString& password) {
    // The directory is deleted on return, so the key file is handed back as bytes and not as a
    // path.
    QTemporaryDir dir;
    Database database(QDir(dir.path()).filePath("other.db"));
    database.initialize();
    CredentialStore other(database, QDir(dir.path()).filePath("vault.key"));
    other.set_master_password(password);
    database.close();
    QFile file(QDir(dir.path()).filePath("vault.key"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Secrets are written on this thread, as the GUI thread goes on saving edits and refreshed tokens, while the
// dialogs' calls change the key on another. Every value written must read back under the key the store ends
// with, and again after a restart.
TEST(CredentialStoreConcurrency, SecretsWrittenWhileTheKeyChangesOnAWorkerAllReadBack) {
    // Lowers the cost of deriving keys from passwords, which happens many times here. It is set
    // before the first password and put back at the end, so tests running later in the process get
    // the normal count.
    set_kdf_iterations_for_testing(1000);
    QTemporaryDir dir;
    Database database(QDir(dir.path()).filePath("marivelt.db"));
    database.initialize();
    const QString key_path = QDir(dir.path()).filePath("vault.key");
    CredentialStore store(database, key_path);
    // All of these share one store, so each encrypts with whatever key that store holds at the
    // moment of the write.
    Keychain keychain(database, store);
    SyncTokenStore tokens(database, store);
    IdentityManager identity_records(database, store);
    HostUserPasswordManager user_password_records(database, store);

    QString password = "first password";
    // The recovery code is replaced by the change step, and the recovery step then uses the new
    // one, so code has to follow every call that returns one.
    QString code = store.set_master_password(password);
    // Enough stored secrets that each re-encryption takes a while.
    std::map<std::int64_t, QString> identities;
    for (int i = 0; i < 300; ++i) {
        const QString secret = QStringLiteral("earlier secret %1").arg(i);
        identities[identity_records.create_identity(QStringLiteral("earlier %1").arg(i), "root", "password", secret)] =
            secret;
    }
    const std::int64_t host = database.execute("INSERT INTO hosts (vault_id, label) VALUES (1, 'web')").last_row_id;

    struct Step {
        const char* what;
        std::function<void()> run;  // on the worker
    };
    const QByteArray other_vault = key_file_of_another_set_up("cloud password");
    // The order is fixed, since each step needs the password left by the one before: first,
    // second, third, third again because unlock changes nothing, cloud, last.
    const Step steps[] = {
        {"change", [&] { code = store.change_master_password(password, "second password"); }},
        {"recovery", [&] { code = store.recover_with_code(code, "third password"); }},
        {"unlock", [&] { ASSERT_TRUE(store.unlock("third password")); }},
        {"taking another vault's key file", [&] { ASSERT_TRUE(store.adopt_key_file(other_vault, "cloud password")); }},
        {"change after the taking", [&] { code = store.change_master_password("cloud password", "last password"); }},
    };
    // Entry by entry this must match steps: it holds the password valid once the step at the same
    // index has finished.
    const QString passwords_after[] = {"second password", "third password", "third password", "cloud password",
                                       "last password"};

    std::map<std::int64_t, QString> user_passwords;
    std::vector<SSHKey> keys;
    QString last_access;
    int written_during = 0;
    int counter = 0;
    for (std::size_t at = 0; at < std::size(steps); ++at) {
        std::atomic<bool> done = false;
        // The lambda refers to steps and done by reference, which holds because the worker is
        // joined before this pass of the loop ends.
        std::thread worker([&, at] {
            steps[at].run();
            done = true;
        });
        // Until the worker is done, and a few more after it.
        for (int after = 0; after < 5; after += done ? 1 : 0) {
            // Read before the writes, so a pass counts as overlapping only if it began while the
            // step was still running. The loop counter rises only once done is set, so writing
            // goes on for the whole step and ends after five passes that finish with done true.
            const bool during = !done;
            // The counter runs on across all steps, so no name or secret repeats and each value
            // read back can be told from the others.
            const QString n = QString::number(++counter);
            identities[identity_records.create_identity("written " + n, "root", "password", "secret " + n)] =
                "secret " + n;
            user_passwords[user_password_records.add_user_password(host, "user " + n, "user", "user secret " + n)
                               .id.value()] = "user secret " + n;
            // Each save replaces the previous tokens for this provider, so only the latest value
            // is expected at the end.
            last_access = "access " + n;
            tokens.save_tokens("OneDrive", last_access, "refresh " + n);
            if (counter % 10 == 0) keys.push_back(keychain.generate_key("ed25519", 256, "pass " + n, "key " + n));
            if (during) ++written_during;
        }
        worker.join();
        // Assigned only after the join, because the first step reads password on the worker.
        password = passwords_after[at];
    }
    // Without any overlap the rest would pass without having tested concurrency at all.
    EXPECT_GT(written_during, 0) << "no write overlapped a change of key";

    // Builds new managers on the store passed in, so the values must decrypt with that store's key
    // and not with anything the writing managers still hold.
    auto expect_all_read_back = [&](CredentialStore& opened, const char* when) {
        const IdentityManager reading_identities(database, opened);
        for (const auto& [id, secret] : identities)
            ASSERT_EQ(reading_identities.get_decrypted_password(id), secret) << when << ": identity " << id;
        const HostUserPasswordManager reading_user_passwords(database, opened);
        for (const auto& [id, secret] : user_passwords)
            ASSERT_EQ(reading_user_passwords.get_decrypted_user_password(id), secret)
                << when << ": user password " << id;
        Keychain reading(database, opened);
        for (const SSHKey& key : keys) ASSERT_TRUE(reading.get_pkey(*key.id)) << when << ": key " << *key.id;
        const auto saved = SyncTokenStore(database, opened).load_tokens("OneDrive");
        ASSERT_TRUE(saved) << when;
        EXPECT_EQ(saved->access, last_access) << when;
    };
    expect_all_read_back(store, "in this run");
    // A new store knows only what is in the key file. Rows encrypted under a key that never
    // reached the file would pass the check above and fail here.
    CredentialStore restarted(database, key_path);
    ASSERT_TRUE(restarted.unlock(password));
    expect_all_read_back(restarted, "after a restart");
    database.close();
    set_kdf_iterations_for_testing(PBKDF2_ITERATIONS);
}

}  // namespace
}  // namespace marivelt
