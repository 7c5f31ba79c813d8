#include "ui/settings/backup_settings.h"
#include "base/config.h"
#include "build_paths.h"
#include "core/backup/backup_manager.h"
#include "core/database/database.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/vault_key_file.h"
#include "ui/main_window.h"
#include "ui/settings/restore_sync_link.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/settings_test_support.h"
#include "ui/widgets/toggle_switch.h"
#include "utils/crypto.h"
#include "utils/errors.h"
#include "utils/worker_pool.h"

#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace marivelt;
using namespace marivelt::test;
using namespace std::chrono_literals;

namespace {

const QString DEFAULTS = QStringLiteral(MARIVELT_RUNTIME_DIR "/resources/default_config.json");

// Counts the request to leave the event loop instead of leaving it, so the test goes on after the
// quit and can look at the result.
class RecordingWindow : public MainWindow {
public:
    int quits = 0;

protected:
    void quit_event_loop() override { ++quits; }
};

// Cloud sync as the backup page sees it, with gates that hold a run or a push.
class FakeSyncLink : public RestoreSyncLink {
public:
    bool signed_in = true;
    bool run_in_progress = false;
    bool hold_push = false;
    PushOutcome outcome{PushOutcome::Kind::PUSHED, {}};
    // Each call is logged in the order it happens, so a test can check that sync was stopped and
    // idle before the push.
    QStringList events;
    // Runs when the wait is over but before the page continues, the last moment at which the old
    // database must still be in place.
    std::function<void()> when_idle;

    bool is_signed_in() const override { return signed_in; }
    void stop_auto_sync() override { events << "stop"; }
    void resume_auto_sync() override { events << "resume"; }
    // Sleeping in short steps keeps the event loop turning, so a test can open the gate while the
    // page is waiting.
    QCoro::Task<> wait_for_idle() override {
        events << "wait";
        while (run_in_progress) co_await QCoro::sleepFor(5ms);
        if (when_idle) when_idle();
        events << "idle";
    }
    QCoro::Task<PushOutcome> force_push() override {
        events << "push";
        while (hold_push) co_await QCoro::sleepFor(5ms);
        // Read after the gate opens, so the outcome in force at that moment is the one reported.
        co_return outcome;
    }
};

// Stops a restore after the first member was put in place.
class FailingMidwayManager : public BackupManager {
public:
    using BackupManager::BackupManager;

protected:
    // The counter is raised on each call: the first call sees 0 and does the real replacement, the
    // second sees 1 and throws. The data is then partly replaced.
    void put_in_place(const QString& name, const QString& staged_path) override {
        if (_done++ > 0) throw IoError("disk gone");
        BackupManager::put_in_place(name, staged_path);
    }

private:
    int _done = 0;
};

struct BackupPageFixture : ::testing::Test {
    QTemporaryDir dir;
    // Built from dir, so it has to be declared after it.
    QString data = dir.filePath("data");
    QString out = dir.filePath("out");
    WorkerPool workers;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<Database> db;
    std::unique_ptr<RecordingWindow> window;
    // Stays empty until the cleanup callback has run, so comparing it with a value also proves
    // that the callback ran.
    std::optional<QByteArray> config_at_cleanup;
    std::optional<bool> archive_whole_at_cleanup;
    QString archive_path;

    void SetUp() override {
        // The database and the settings live in this directory, so it has to exist before either
        // is opened.
        QDir().mkpath(data);
        QDir().mkpath(out);
        config = std::make_unique<ConfigManager>(data, DEFAULTS);
        db = std::make_unique<Database>(config->db_path());
        db->initialize();
        window = std::make_unique<RecordingWindow>();
        window->set_config(*config);
        // Cleanup first waits for the workers, so that a running archive or restore is finished
        // before the files are read. It polls and sleeps rather than blocking, because results may
        // need the event loop to get back to the page.
        window->set_cleanup_callback([this]() -> QCoro::Task<> {
            while (!workers.wait_for_done(0)) co_await QCoro::sleepFor(5ms);
            config_at_cleanup = file_bytes(config->config_path());
            if (!archive_path.isEmpty()) archive_whole_at_cleanup = BackupManager::is_valid_backup(archive_path);
        });
    }
    // The window goes first, then the running jobs are waited for; the database and the settings
    // are destroyed only afterwards, as fixture members.
    void TearDown() override {
        window.reset();
        workers.wait_for_done();
    }

    // Reads through the fixture's own Database object, which is not reopened here after a restore.
    QStringList labels() const {
        QStringList result;
        for (const auto& row : db->fetchall("SELECT label FROM hosts ORDER BY label")) result << row[0].to_text();
        return result;
    }
    void add_host(const QString& label) { db->execute("INSERT INTO hosts (vault_id, label) VALUES (1, ?)", {label}); }

    // An archive holding the host "archived" and the settings of that moment; then the
    // live data moves on: another host, another settings file.
    QString make_archive(QByteArray* archived_settings = nullptr) {
        add_host("archived");
        // Read before the live settings are changed, so a restore must bring back exactly these
        // bytes.
        if (archived_settings) *archived_settings = file_bytes(config->config_path());
        const QString path = BackupManager(data).create_backup(QDir(out).filePath("backup.zip"));
        db->execute("DELETE FROM hosts");
        add_host("live");
        // Changes the settings file as well. Without this the archived and the live bytes would be
        // equal, and a restore that skipped the settings would go unnoticed.
        config->set("general.confirm_close_tab", false);
        config->save();
        return path;
    }

    // Without arguments the page has neither a cloud sync nor a credential store. The window is
    // passed along, as a restore ends by quitting it.
    SettingsDialog* open_dialog(RestoreSyncLink* sync = nullptr, CredentialStore* vault = nullptr) {
        SettingsServices services;
        services.restore_sync = sync;
        services.credential_store = vault;
        auto* dialog = new SettingsDialog(*config, workers, services, window.get());
        dialog->show();
        return dialog;
    }
    static BackupSettings* page_of(SettingsDialog* dialog) {
        return qobject_cast<BackupSettings*>(dialog->page(SettingsDialog::BACKUP));
    }
    // Replaces the two file dialogs with fixed answers: the first path is where a backup is saved,
    // the second is the archive to restore. Tests pass an empty path for the one they don't use.
    static void choose(BackupSettings* page, const QString& save, const QString& open) {
        page->set_file_prompts({[save](QWidget*) { return save; }, [open](QWidget*) { return open; }});
    }
    // Runs the event loop until the window has been asked to quit once, for ten seconds at most.
    bool quit() {
        return QTest::qWaitFor([&] { return window->quits == 1; }, 10000);
    }
};

}  // namespace

TEST_F(BackupPageFixture, ABackupFinishedAfterTheDialogClosedIsStillReported) {
    add_host("kept");
    SettingsDialog* dialog = open_dialog();
    // The dialog deletes itself at some point after release(), so it is watched through a
    // QPointer; the raw pointer must not be used from then on.
    QPointer<SettingsDialog> watched(dialog);
    const QString path = QDir(out).filePath("saved.zip");
    choose(page_of(dialog), path, {});
    MessageBoxAnswers answers;

    page_of(dialog)->create_backup();
    // The button is already disabled when create_backup() returns, so a second backup cannot be
    // started by clicking it.
    EXPECT_FALSE(page_of(dialog)->backup_button()->isEnabled());
    EXPECT_EQ(page_of(dialog)->backup_button()->text(), "Creating backup…");
    // Closed while the archive is still being made: the report must reach the user without the
    // dialog.
    dialog->close();
    dialog->release();

    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.saw("Backup Created"); }, 10000));
    EXPECT_EQ(answers.text_of("Backup Created").toStdString(), ("Backup saved successfully:\n" + path).toStdString());
    EXPECT_TRUE(BackupManager::is_valid_backup(path));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 10000)) << "released once the archive reported";
}

TEST_F(BackupPageFixture, QuittingWhileTheArchiveIsWrittenWaitsForAWholeArchive) {
    // Enough rows that the copy is still running when the quit starts.
    db->execute("CREATE TABLE filler (data BLOB)");
    // Ten rows of one MiB each. Random bytes hardly compress, so the archive takes real work to
    // write.
    for (int i = 0; i < 10; ++i) db->execute("INSERT INTO filler VALUES (randomblob(1048576))");
    SettingsDialog* dialog = open_dialog();
    // Setting the path makes the cleanup callback test the archive.
    archive_path = QDir(out).filePath("at_quit.zip");
    choose(page_of(dialog), archive_path, {});
    MessageBoxAnswers answers;

    page_of(dialog)->create_backup();
    window->quit_application();
    ASSERT_TRUE(quit());
    // An empty optional would differ from true as well, so this also shows that the cleanup ran.
    EXPECT_EQ(archive_whole_at_cleanup, true);
    // Gives a late message time to appear before its absence is checked.
    QTest::qWait(50);
    EXPECT_FALSE(answers.saw("Backup Created")) << "no message while the program quits";
}

TEST_F(BackupPageFixture, FilesThatAreNoBackupAreRefusedBeforeAnythingChanges) {
    // Builds an archive whose members hold one byte each, as only their names matter. libzip reads
    // the buffer when the archive is closed and the final 0 tells it not to free it; a string
    // literal meets both needs.
    const auto zip_with = [&](const QString& name, const QStringList& members) {
        const QString path = QDir(out).filePath(name);
        int error = 0;
        zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (const QString& member : members)
            zip_file_add(archive, member.toUtf8().constData(), zip_source_buffer(archive, "x", 1, 0), 0);
        zip_close(archive);
        return path;
    };
    const QString no_zip = QDir(out).filePath("plain.zip");
    write_bytes(no_zip, "not an archive");
    add_host("live");
    const QByteArray settings = file_bytes(config->config_path());
    SettingsDialog* dialog = open_dialog();
    // Three ways to be refused: no database member, no metadata member, and no zip file at all.
    for (const QString& path : {zip_with("no_db.zip", {"backup_meta.json", "config.json"}),
                                zip_with("no_meta.zip", {"marivelt.db", "config.json"}), no_zip}) {
        SCOPED_TRACE(path.toStdString());
        choose(page_of(dialog), {}, path);
        MessageBoxAnswers answers;
        page_of(dialog)->restore_backup();
        // Exactly one message means that the refusal came before the question whether to restore.
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].first, "Invalid File");
        EXPECT_EQ(answers.seen()[0].second, "The selected file is not a valid Marivelt backup archive.");
    }
    EXPECT_EQ(labels(), QStringList{"live"});
    EXPECT_EQ(file_bytes(config->config_path()), settings);
    EXPECT_EQ(window->quits, 0);
}

TEST_F(BackupPageFixture, WithoutSyncARestoreListsItsFilesAndQuitsWithoutALastSync) {
    QByteArray archived_settings;
    const QString archive = make_archive(&archived_settings);
    // Set in memory but not saved, so the file on disk keeps its earlier content.
    config->set("sync.sync_on_close", true);
    SettingsDialog* dialog = open_dialog();
    choose(page_of(dialog), {}, archive);
    MessageBoxAnswers answers({{"Restore Backup", QMessageBox::Yes}});

    page_of(dialog)->restore_backup();
    ASSERT_TRUE(quit());
    EXPECT_FALSE(answers.saw("Upload Restored Data to Cloud?"));
    EXPECT_EQ(answers.text_of("Restore Complete"),
              "The following files were restored:\n  • marivelt.db\n  • config.json\n\n"
              "Please restart the application to apply the changes.");
    // The fallback is true, so a missing key would fail here: the restore itself has to switch the
    // option off. Otherwise a last sync at closing could run over the restored data.
    EXPECT_FALSE(config->get_bool("sync.sync_on_close", true));
    EXPECT_EQ(labels(), QStringList{"archived"});
    // The option was switched off in memory only; the restored file must not have been written
    // again by the time of the cleanup.
    EXPECT_EQ(config_at_cleanup, archived_settings);
}

TEST_F(BackupPageFixture, APushedRestoreIsCompleteAndNoSaveGoesOverTheRestoredSettings) {
    QByteArray archived_settings;
    const QString archive = make_archive(&archived_settings);
    FakeSyncLink sync;
    // Holds the upload, which leaves the restore unfinished with its files already in place.
    sync.hold_push = true;
    SettingsDialog* dialog = open_dialog(&sync);
    choose(page_of(dialog), {}, archive);
    MessageBoxAnswers answers(
        {{"Restore Backup", QMessageBox::Yes}, {"Upload Restored Data to Cloud?", QMessageBox::Yes}});

    page_of(dialog)->restore_backup();
    // The logged push marks the point where the page is waiting for the upload.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync.events.contains("push"); }, 10000));
    EXPECT_EQ(page_of(dialog)->restore_button()->text(), "Uploading to cloud…");
    EXPECT_FALSE(page_of(dialog)->restore_button()->isEnabled());
    // The user flips a switch while the upload runs.
    dialog->page(SettingsDialog::GENERAL)->findChild<ToggleSwitch*>("general.confirm_close_app")->set_checked(false);
    // Closing and releasing the dialog now must not cut off the restore that is still waiting for
    // the upload.
    dialog->close();
    dialog->release();
    sync.hold_push = false;

    ASSERT_TRUE(quit());
    EXPECT_EQ(
        answers.text_of("Restore Complete"),
        "Data restored and uploaded to cloud successfully.\n\nPlease restart the application to apply the changes.");
    // There is no "resume" after a completed restore: sync stays stopped until the program ends.
    EXPECT_EQ(sync.events, QStringList({"stop", "wait", "idle", "push"}));
    EXPECT_EQ(config_at_cleanup, archived_settings);
    // Checked once more after the quit: neither the flipped switch nor the shutdown may write the
    // old settings over the restored file.
    EXPECT_EQ(file_bytes(config->config_path()), archived_settings);
}

// A skipped push counts as not uploaded, just like a failed one. Each outcome has to give the
// warning with its own reason, and the program quits because the local restore did go through.
TEST_F(BackupPageFixture, APushThatDidNotHappenIsNeverShownAsSuccessAndStillQuits) {
    using Kind = RestoreSyncLink::PushOutcome::Kind;
    const RestoreSyncLink::PushOutcome outcomes[] = {
        {Kind::SKIPPED, "Not signed in"},
        {Kind::SKIPPED, "Sync already in progress"},
        {Kind::FAILED, "Upload failed: 503"},
    };
    for (const auto& outcome : outcomes) {
        SCOPED_TRACE(outcome.reason.toStdString());
        // quit() waits for a count of one, so each round needs a window that starts at zero. The
        // cleanup snapshots are not used here, so no callback is set.
        window = std::make_unique<RecordingWindow>();
        window->set_config(*config);
        const QString archive = make_archive();
        FakeSyncLink sync;
        sync.outcome = outcome;
        SettingsDialog* dialog = open_dialog(&sync);
        choose(page_of(dialog), {}, archive);
        MessageBoxAnswers answers({{"Restore Backup", QMessageBox::Yes}});

        page_of(dialog)->restore_backup();
        ASSERT_TRUE(quit());
        EXPECT_FALSE(answers.saw("Restore Complete"));
        EXPECT_EQ(answers.text_of("Cloud Upload Failed"),
                  "Data was restored locally but could not be uploaded to cloud:\n" + outcome.reason +
                      "\n\nThe next sync may re-apply newer cloud data.");
    }
}

TEST_F(BackupPageFixture, ASyncRunInProgressEndsBeforeTheDatabaseIsReplaced) {
    const QString archive = make_archive();
    FakeSyncLink sync;
    // Being signed out affects only the offer to upload; a run that is still going has to be
    // waited for all the same.
    sync.signed_in = false;
    sync.run_in_progress = true;
    QStringList labels_when_run_ended;
    // Takes the labels at the end of the run, before the restore is allowed to continue.
    sync.when_idle = [&] { labels_when_run_ended = labels(); };
    SettingsDialog* dialog = open_dialog(&sync);
    choose(page_of(dialog), {}, archive);
    MessageBoxAnswers answers({{"Restore Backup", QMessageBox::Yes}});

    page_of(dialog)->restore_backup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync.events.contains("wait"); }, 10000));
    // Several polls of the 5 ms gate pass in this time, enough for a replacement made too early to
    // show up.
    QTest::qWait(30);
    EXPECT_EQ(labels(), QStringList{"live"}) << "replaced while the run was still going";
    sync.run_in_progress = false;

    ASSERT_TRUE(quit());
    EXPECT_EQ(labels_when_run_ended, QStringList{"live"});
    EXPECT_EQ(labels(), QStringList{"archived"});
    EXPECT_FALSE(answers.saw("Upload Restored Data to Cloud?")) << "not signed in: no upload offered";
    EXPECT_TRUE(answers.saw("Restore Complete"));
}

TEST_F(BackupPageFixture, ARestoreRefusedBeforeReplacingKeepsTheProgramRunning) {
    // A database member that is no database: refused when staged, nothing replaced.
    const QString archive = QDir(out).filePath("bad_db.zip");
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // Both required members are present, so the archive passes the first check and the question is
    // asked. The numbers 2 and 7 are the byte lengths of the contents.
    zip_file_add(zip, "backup_meta.json", zip_source_buffer(zip, "{}", 2, 0), 0);
    zip_file_add(zip, "marivelt.db", zip_source_buffer(zip, "garbage", 7, 0), 0);
    zip_close(zip);
    add_host("live");
    FakeSyncLink sync;
    SettingsDialog* dialog = open_dialog(&sync);
    choose(page_of(dialog), {}, archive);
    MessageBoxAnswers answers({{"Restore Backup", QMessageBox::Yes}});

    page_of(dialog)->restore_backup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.saw("Restore Failed"); }, 10000));
    EXPECT_TRUE(answers.text_of("Restore Failed").startsWith("Could not restore backup:\n"));
    // Until the page has come back from the failure; the checks below tell what did not.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return page_of(dialog)->restore_button()->isEnabled() && sync.events.last() == "resume"; }, 10000))
        << "the page came back from the failure and the sync resumed";
    // As nothing was replaced, the program goes on as before: no quit, sync resumed, the button
    // usable again and the settings still being saved.
    EXPECT_EQ(window->quits, 0);
    EXPECT_FALSE(window->is_quitting());
    EXPECT_TRUE(page_of(dialog)->restore_button()->isEnabled());
    EXPECT_EQ(sync.events.last(), "resume");
    EXPECT_EQ(labels(), QStringList{"live"});
    EXPECT_FALSE(config->saving_stopped());
}

TEST_F(BackupPageFixture, ARestoreThatFailsAfterReplacingFilesSaysSoAndQuits) {
    const QString archive = make_archive();
    SettingsDialog* dialog = open_dialog();
    // Has to be set before the restore starts. The archive holds two files, the database and the
    // settings, so the second replacement is the one that fails.
    page_of(dialog)->set_backup_manager(std::make_shared<FailingMidwayManager>(data));
    choose(page_of(dialog), {}, archive);
    MessageBoxAnswers answers({{"Restore Backup", QMessageBox::Yes}});

    page_of(dialog)->restore_backup();
    ASSERT_TRUE(quit());
    const QString text = answers.text_of("Restore Failed");
    EXPECT_TRUE(text.startsWith("Could not restore backup:\ndisk gone")) << text.toStdString();
    EXPECT_TRUE(text.contains("completed at the next start")) << text.toStdString();
    // Some files are already the restored ones, so the settings held in memory must not be saved
    // over them, and the program has to quit rather than go on with mixed data.
    EXPECT_TRUE(config->saving_stopped());
}

TEST_F(BackupPageFixture, ADatabaseOnlyArchiveIsRestoredOnlyWhenTheLiveKeyOpensIt) {
    CredentialStore vault(*db, config->vault_key_path());
    vault.set_master_password("live password");
    IdentityManager identities(*db, vault);
    // From another vault: its identity's password is under a key this vault does not have.
    const QString foreign = [&] {
        // Removed when the lambda returns; the archive is written to the out directory and stays.
        QTemporaryDir other;
        {
            // The inner block closes this database before its directory is archived.
            Database other_db(other.filePath("marivelt.db"));
            other_db.initialize();
            other_db.execute("INSERT INTO hosts (vault_id, label) VALUES (1, 'foreign')");
            other_db.execute(
                "INSERT INTO identities (vault_id, label, username, encrypted_password) VALUES (1, 'a', 'u', ?)",
                {encrypt("secret", QByteArray(32, '9').toBase64(QByteArray::Base64UrlEncoding))});
        }
        return BackupManager(other.path()).create_backup(QDir(out).filePath("foreign.zip"));
    }();
    // This vault's own database, archived without its key file.
    identities.create_identity("mine", "me", "password", QStringLiteral("secret"));
    add_host("archived");
    const QString key_path = config->vault_key_path();
    // The key file is moved away while the archive is made, so that the archive holds no key, and
    // put back right after. The restore then has to rely on the key already in place.
    ASSERT_TRUE(QFile::rename(key_path, key_path + ".aside"));
    const QString own = BackupManager(data).create_backup(QDir(out).filePath("own.zip"));
    ASSERT_TRUE(QFile::rename(key_path + ".aside", key_path));
    db->execute("DELETE FROM hosts");
    add_host("live");
    const QByteArray key_before = file_bytes(key_path);
    const QByteArray settings_before = file_bytes(config->config_path());
    // The vault is passed in so that the page can check the archive's secrets against the live
    // key.
    SettingsDialog* dialog = open_dialog(nullptr, &vault);

    choose(page_of(dialog), {}, foreign);
    {
        // The block ends the first set of answers before the second restore brings its own.
        MessageBoxAnswers answers({{"Restore Backup", QMessageBox::Yes}});
        page_of(dialog)->restore_backup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.saw("Restore Failed"); }, 10000));
        EXPECT_TRUE(answers.text_of("Restore Failed").contains("passwords and keys would be unreadable"))
            << answers.text_of("Restore Failed").toStdString();
        // The message appears before the page is ready again; the next restore has to wait for the
        // button.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page_of(dialog)->restore_button()->isEnabled(); }, 10000));
    }
    EXPECT_EQ(window->quits, 0);
    EXPECT_EQ(labels(), QStringList{"live"});
    // The refused archive must leave no trace: key, settings and hosts are compared with their
    // state before the attempt.
    EXPECT_EQ(file_bytes(key_path), key_before);
    EXPECT_EQ(file_bytes(config->config_path()), settings_before);
    EXPECT_FALSE(config->saving_stopped());

    choose(page_of(dialog), {}, own);
    MessageBoxAnswers answers({{"Restore Backup", QMessageBox::Yes}});
    page_of(dialog)->restore_backup();
    ASSERT_TRUE(quit());
    EXPECT_EQ(labels(), QStringList{"archived"});
    EXPECT_EQ(identities.list_identities().size(), 1u);
    // Reading the secret back proves that the restored database and the untouched key file still
    // belong together.
    EXPECT_EQ(identities.get_decrypted_password(identities.list_identities().at(0).id.value_or(-1)),
              QStringLiteral("secret"));
    EXPECT_FALSE(answers.text_of("Restore Complete").contains("master password")) << "the password did not change";
}

TEST_F(BackupPageFixture, ARestoreThatBringsTheVaultKeySaysWhichPasswordNowOpensIt) {
    const QByteArray key = QByteArray(32, '1').toBase64(QByteArray::Base64UrlEncoding);
    // Written before the archive is made, so the key file becomes one of its members. That is why
    // three files are listed below instead of two.
    write_bytes(config->vault_key_path(), VaultKeyFile::serialize(QByteArray(16, '1'), encrypt("marivelt", key),
                                                                  QByteArray(16, 'r'), encrypt(key, key)));
    const QString archive = make_archive();
    SettingsDialog* dialog = open_dialog();
    choose(page_of(dialog), {}, archive);
    MessageBoxAnswers answers({{"Restore Backup", QMessageBox::Yes}});

    page_of(dialog)->restore_backup();
    ASSERT_TRUE(quit());
    // The paragraph about the master password appears because a key file was restored. The earlier
    // restores without one must not mention it, as the password stays the same there.
    EXPECT_EQ(answers.text_of("Restore Complete"),
              "The following files were restored:\n  • marivelt.db\n  • vault.key\n  • config.json\n\n"
              "The master password is now the one of the backup: unlock with the password that was in use when the "
              "backup was made. The recovery code that opens it is the one shown when that password was set, not "
              "one shown at a later change.\n\n"
              "Please restart the application to apply the changes.");
}
