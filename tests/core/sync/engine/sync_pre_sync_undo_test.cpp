/*
 * Checks the way back from a pull that replaced a device's own work: after a forced push from A,
 * B's next run takes the cloud's state, signals records_replaced with the path of a copy made
 * beforehand, and restore_pre_sync_copy brings the lost records back from it. The tests cover
 * plain tags, secrets whose copy lies under a replaced vault key, and runs that replace nothing.
 * Handlers are connected before the run under test, because the path of the copy arrives through
 * the signal. After a restore, further runs must carry the records to A as well.
 */
#include "core/sync/payloads/identities_payload.h"
#include "support/sync_harness.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

// Runs the engine's coroutine to its end and hands back its outcome, which keeps its default value
// if the push fails. The lambda is a named local because a coroutine reaches its captures through
// the closure, which therefore has to live until finish() returns.
SyncEngine::ForcePushOutcome force_push(SyncDevice& device) {
    SyncEngine::ForcePushOutcome outcome;
    auto push = [&]() -> QCoro::Task<> { outcome = co_await device.engine->force_push(); };
    EXPECT_EQ(finish(push()), "");
    return outcome;
}

TEST(SyncPreSyncUndo, AFullPullThatReplacedNewerWorkSaysSoAndTheCopyBringsItBackToBeMergedAgain) {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;
    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    a.sync();
    b.sync();
    ASSERT_EQ(b.tag_color("tag-1"), "#ff0000");
    QStringList replaced;
    QObject::connect(b.engine.get(), &SyncEngine::records_replaced, [&](const QString& copy) { replaced << copy; });

    // B's newer edit has not reached the cloud when A forces its copy.
    b.database->execute("UPDATE tags SET color = ?, updated_at = ? WHERE sync_uuid = ?",
                        {QString("#00ff00"), QString("2024-06-01 10:00:00"), QString("tag-1")});
    // tag-1 exists on both sides and tag-2 on B alone, so the pull has one record to overwrite and
    // one to remove.
    b.add_tag("tag-2", "only on b", "#0000ff", "2024-06-01 10:00:00");
    ASSERT_EQ(force_push(a).kind, SyncEngine::ForcePushOutcome::Kind::PUSHED);
    // An ordinary merge would keep B's tag-1, dated June against May. After a forced push the
    // cloud's copy wins regardless of time, so the colour goes back to #ff0000 and tag-2
    // disappears.
    b.sync();
    ASSERT_EQ(b.events.last(), "completed");
    // An ASSERT, since replaced[0] is read right after it.
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_TRUE(QFileInfo(replaced[0]).isFile()) << replaced[0].toStdString();
    EXPECT_EQ(b.tag_color("tag-1"), "#ff0000");
    EXPECT_FALSE(b.tag_color("tag-2"));

    const auto restored = run_task(b.engine->restore_pre_sync_copy(replaced[0]));
    ASSERT_EQ(restored.value, std::optional<bool>(true)) << restored.error.toStdString();
    EXPECT_EQ(b.tag_color("tag-1"), "#00ff00");
    EXPECT_EQ(b.tag_color("tag-2"), "#0000ff");
    // Reading the copy left nothing of a write-ahead log beside it.
    const QStringList left = QDir(QFileInfo(replaced[0]).absolutePath()).entryList({"*-wal", "*-shm"}, QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();

    // Merged as any other edit: the newer record wins on both devices.
    b.sync();
    EXPECT_EQ(b.events.last(), "completed");
    a.sync();
    EXPECT_EQ(a.tag_color("tag-1"), "#00ff00");
    EXPECT_EQ(a.tag_color("tag-2"), "#0000ff");
    // Still one signal: the runs that merged the restored records must not count as another
    // replacement on B.
    EXPECT_EQ(replaced.size(), 1);
}

// The newest pre-sync copy of a device.
QString newest_pre_sync_copy(SyncDevice& device) {
    // Picks the last name in sorted order, so it relies on names that sort by time. Without any
    // copy the result is an empty string, which the caller checks.
    const QDir backups(device.path("backups"));
    const QStringList copies = backups.entryList({"marivelt_*.db"}, QDir::Files, QDir::Name);
    return copies.isEmpty() ? QString() : backups.filePath(copies.last());
}

// A forced copy that came with another vault key: the copy taken before it holds its
// secrets under the key the pull replaced.
TEST(SyncPreSyncUndo, ACopyTakenUnderTheKeyAPullReplacedComesBackWithItsSecretsOpenOrIsRefusedSayingWhy) {
    struct Case {
        const char* what;
        const char* password_on_a;  // set on A before its force push
        const char* copy_password;  // the user's answer when asked for the copy's password; none: declined
        bool told_left_out;         // the password B remembers then does not open the copy's key file
        bool secrets_come_back;
    };
    // In the first row the password stays "correct horse" and just the key is new, so the password
    // B remembers still opens the copy's key file and nothing has to be asked. In the other rows B
    // remembers "new horse" while the copy needs "correct horse": given, the secrets return;
    // declined or answered with "old horse", they stay out.
    const Case cases[] = {
        {"the same password set anew (a new key)", "correct horse", nullptr, false, true},
        {"another password, typed on B when asked; the copy's declined", "new horse", nullptr, true, false},
        {"another password, typed on B when asked; the copy's given", "new horse", "correct horse", true, true},
        {"another password, typed on B when asked; a wrong one for the copy", "new horse", "old horse", true, false},
    };
    for (const Case& c : cases) {
        SyncHarness harness;
        SyncDevice& a = *harness.a;
        SyncDevice& b = *harness.b;
        for (SyncDevice* device : {&a, &b}) device->engine->set_payloads({identities_payload(), tags_payload()});
        a.credentials->set_master_password("correct horse");
        a.identities->create_identity("from a", "root", "password", "a secret");
        a.sync();
        b.credentials->set_master_password("correct horse");
        b.sync();
        ASSERT_EQ(b.identity_secret("from a"), "a secret") << c.what;
        // Answers whatever the engine asks during a run with A's new password. The password for
        // the copy does not come this way; it is passed to the restore below.
        b.answer_key_questions([&c](SyncEngine::KeyQuestion) { return QString::fromLatin1(c.password_on_a); });
        QStringList replaced;
        // Starts at -1, so a signal that never came cannot be taken for zero dropped records.
        int dropped = -1;
        bool left_out_told = false;
        // The details are read inside the handler, which fixes them as they stand when the signal
        // is raised, before the restore can change the engine's state.
        QObject::connect(b.engine.get(), &SyncEngine::records_replaced, [&](const QString& copy) {
            replaced << copy;
            dropped = b.engine->replaced_records().dropped;
            left_out_told = b.engine->replaced_records().secrets_left_out;
        });

        // B's secret has not reached the cloud when A forces its copy under a new key.
        b.identities->create_identity("only on b", "admin", "password", "b secret");
        a.credentials->change_master_password("correct horse", QString::fromLatin1(c.password_on_a));
        ASSERT_EQ(force_push(a).kind, SyncEngine::ForcePushOutcome::Kind::PUSHED) << c.what;
        b.sync();
        ASSERT_EQ(b.events.last(), "completed") << c.what << ": " << b.events.join("; ").toStdString();
        // Equal key files show that B has taken A's key, so the copy now holds secrets under a key
        // B no longer uses.
        ASSERT_EQ(b.read("vault.key"), a.read("vault.key")) << c.what;
        ASSERT_EQ(replaced.size(), 1) << c.what;
        EXPECT_EQ(b.identity_secret("only on b"), std::nullopt) << c.what;
        const QString copy = newest_pre_sync_copy(b);
        ASSERT_FALSE(copy.isEmpty()) << c.what;

        EXPECT_EQ(replaced[0], copy) << c.what << ": the bring-back is offered";
        // The one dropped record is "only on b"; "from a" is in the cloud too.
        EXPECT_EQ(dropped, 1) << c.what;
        EXPECT_EQ(left_out_told, c.told_left_out) << c.what;
        // Left empty when the case has no password, which tells the restore that the user declined
        // rather than typed an empty one.
        std::optional<QString> copy_password;
        if (c.copy_password) copy_password = QString::fromLatin1(c.copy_password);
        const auto restored = run_task(b.engine->restore_pre_sync_copy(copy, copy_password));
        if (!c.secrets_come_back) {
            // The record comes back without the secret no password at hand opens; the
            // cloud's readable secrets stand in for the copy's where the cloud has the row.
            ASSERT_EQ(restored.value, std::optional<bool>(true)) << c.what << ": " << restored.error.toStdString();
            // Two identities come out of the copy but one secret is counted as left out, since
            // "from a" can be read from the cloud's row.
            EXPECT_EQ(b.engine->secrets_left_out(), 1) << c.what;
            EXPECT_FALSE(b.engine->secrets_carried()) << c.what;
            EXPECT_TRUE(b.database->fetchone("SELECT 1 FROM identities WHERE label = 'only on b'")) << c.what;
            // Holds both for no secret at all and for some other text; the case just rules out the
            // old secret.
            EXPECT_NE(b.identity_secret("only on b"), "b secret") << c.what;
            EXPECT_EQ(b.identity_secret("from a"), "a secret") << c.what;
            b.sync();
            ASSERT_EQ(b.events.last(), "completed") << c.what << ": " << b.events.join("; ").toStdString();
            a.sync();
            ASSERT_EQ(a.events.last(), "completed") << c.what << ": " << a.events.join("; ").toStdString();
            // The record has to travel to A even without its secret, and these runs must not
            // damage the readable secret of "from a" on either device.
            EXPECT_TRUE(a.database->fetchone("SELECT 1 FROM identities WHERE label = 'only on b'")) << c.what;
            EXPECT_EQ(a.identity_secret("from a"), "a secret") << c.what;
            EXPECT_EQ(b.identity_secret("from a"), "a secret") << c.what;
            continue;
        }
        ASSERT_EQ(restored.value, std::optional<bool>(true)) << c.what << ": " << restored.error.toStdString();
        EXPECT_EQ(b.engine->secrets_left_out(), 0) << c.what;
        EXPECT_TRUE(b.engine->secrets_carried()) << c.what;
        EXPECT_EQ(b.identity_secret("only on b"), "b secret") << c.what;
        EXPECT_EQ(b.identity_secret("from a"), "a secret") << c.what;
        b.sync();
        ASSERT_EQ(b.events.last(), "completed") << c.what << ": " << b.events.join("; ").toStdString();
        a.sync();
        EXPECT_EQ(a.identity_secret("only on b"), "b secret") << c.what;
        EXPECT_EQ(b.identity_secret("from a"), "a secret") << c.what;
        // Locking and unlocking with A's password makes B load its key anew, so the restored
        // secret is shown to be stored under the current vault key and not merely readable in the
        // session that restored it.
        b.credentials->lock();
        ASSERT_TRUE(b.credentials->unlock(QString::fromLatin1(c.password_on_a))) << c.what;
        EXPECT_EQ(b.identity_secret("only on b"), "b secret") << c.what;
    }
}

// The second run finds the tag already in the cloud, so both a first upload and a run without
// changes are covered. The restore is then given a path with no file: it must yield no value and
// leave the tag as it was.
TEST(SyncPreSyncUndo, ARegularRunReplacesNothingAndARestoreWaitsForNoRun) {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    QStringList replaced;
    QObject::connect(a.engine.get(), &SyncEngine::records_replaced, [&](const QString& copy) { replaced << copy; });
    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    a.sync();
    a.sync();
    EXPECT_TRUE(replaced.isEmpty());
    const auto missing = run_task(a.engine->restore_pre_sync_copy(a.path("backups/none.db")));
    EXPECT_FALSE(missing.value);
    EXPECT_EQ(a.tag_color("tag-1"), "#ff0000");
}

}  // namespace
}  // namespace marivelt::testing
