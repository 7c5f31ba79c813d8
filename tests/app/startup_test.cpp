#include "app/startup.h"

#include "app/data_folder_lock.h"
#include "app/single_instance.h"
#include "base/config.h"
#include "build_paths.h"
#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "support/local_files.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <unistd.h>
#include <functional>
#include <future>

using namespace marivelt;
using namespace std::chrono_literals;

namespace {

const QString PROGRAM = QStringLiteral(MARIVELT_RUNTIME_DIR "/marivelt");

void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A data folder of the test's own, so no instance outside the test answers.
struct SingleInstanceFixture : ::testing::Test {
    QTemporaryDir dir;
    QString data_home() const { return dir.filePath("data"); }
    QString data_dir() const { return dir.filePath("data/marivelt"); }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(data_dir())); }

    // Started as from a shell without a runtime folder, while the test's own start had one.
    std::unique_ptr<QProcess> start_program(const QString& data_home) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("XDG_DATA_HOME", data_home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(env);
        process->start(PROGRAM, {});
        return process;
    }
};

// Answers the next modal dialog once it is up.
void when_dialog_shows(const std::function<void(QMessageBox&)>& act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*box);
        }
    });
    timer->start();
}

}  // namespace

TEST_F(SingleInstanceFixture, TheChannelLivesInTheDataFolderWhateverTheEnvironmentAndIsOwnerOnly) {
    const QByteArray saved_runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString name = SingleInstance::server_name(data_dir());
    EXPECT_EQ(name, QDir(data_dir()).filePath("marivelt-single-instance"));
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::server_name(data_dir()), name);
    qputenv("XDG_RUNTIME_DIR", saved_runtime);

    // A path too long for a socket's name: a name of the user and the folder elsewhere.
    const QString deep = dir.filePath(QString(120, 'd') + "/marivelt");
    const QString elsewhere = SingleInstance::server_name(deep);
    EXPECT_FALSE(elsewhere.startsWith(deep));
    EXPECT_TRUE(QFileInfo(elsewhere).fileName().startsWith(QString("marivelt-single-instance-%1-").arg(::getuid())));
    EXPECT_EQ(SingleInstance::server_name(deep), elsewhere);
    EXPECT_NE(SingleInstance::server_name(deep + "2"), elsewhere);

    DataFolderLock lock(data_dir());
    ASSERT_EQ(lock.state(), DataFolderLock::State::Held);
    SingleInstance first;
    ASSERT_TRUE(first.listen(name));
    const QFile::Permissions perms = QFile::permissions(first.server()->fullServerName());
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

TEST_F(SingleInstanceFixture, OneLockPerDataFolderUntilItsHolderEnds) {
    auto first = std::make_unique<DataFolderLock>(data_dir());
    EXPECT_EQ(first->state(), DataFolderLock::State::Held);
    EXPECT_TRUE(QFile::exists(QDir(data_dir()).filePath("marivelt.lock")));
    EXPECT_EQ(QFile::permissions(data_dir()) & QFile::Permissions(0x7777), QFile::Permissions(0x7700));
    EXPECT_EQ(DataFolderLock(data_dir()).state(), DataFolderLock::State::HeldElsewhere);
    EXPECT_EQ(DataFolderLock(dir.filePath("other/marivelt")).state(), DataFolderLock::State::Held);
    first.reset();
    EXPECT_EQ(DataFolderLock(data_dir()).state(), DataFolderLock::State::Held);
}

TEST_F(SingleInstanceFixture, ASecondStartOnTheSameDataFolderRaisesTheFirstAndWritesNothing) {
    DataFolderLock lock(data_dir());
    ASSERT_EQ(lock.state(), DataFolderLock::State::Held);
    SingleInstance first;
    ASSERT_TRUE(first.listen(SingleInstance::server_name(data_dir())));
    first.start_answering();
    QSignalSpy raised(&first, &SingleInstance::raise_requested);
    const QStringList before = QDir(data_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    auto second = start_program(data_home());
    QSignalSpy finished(second.get(), &QProcess::finished);
    ASSERT_TRUE(raised.wait(10000));
    ASSERT_TRUE(finished.count() > 0 || finished.wait(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // No settings, no log, no restore clean-up in the running instance's folder.
    EXPECT_EQ(QDir(data_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(raised.count(), 1);
}

// The first instance still starting (its splash and master password dialog run event loops, which
// accept the connection): the second ends "handed over", and the first raises once it answers.
TEST_F(SingleInstanceFixture, ASecondStartWhileTheFirstIsStillStartingRaisesItOnceItAnswers) {
    DataFolderLock lock(data_dir());
    ASSERT_EQ(lock.state(), DataFolderLock::State::Held);
    SingleInstance first;
    ASSERT_TRUE(first.listen(SingleInstance::server_name(data_dir())));
    QSignalSpy raised(&first, &SingleInstance::raise_requested);

    auto second = start_program(data_home());
    QSignalSpy finished(second.get(), &QProcess::finished);
    ASSERT_TRUE(finished.wait(20000)) << "the second start ending";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.server()->hasPendingConnections(); }, 10000))
        << "the first accepting the connection while it starts";
    EXPECT_EQ(raised.count(), 0);

    first.start_answering();
    ASSERT_TRUE(raised.count() > 0 || raised.wait(10000)) << "the raise once the first answers";
    EXPECT_EQ(raised.count(), 1);
}

// A start made while the running instance quits (its window gone, the quit waiting for a sync run):
// the first is told of it, and the second waits for the folder and then runs in its place.
TEST_F(SingleInstanceFixture, ASecondStartDuringAQuitWaitsForTheFirstToEndAndThenRuns) {
    auto lock = std::make_unique<DataFolderLock>(data_dir());
    ASSERT_EQ(lock->state(), DataFolderLock::State::Held);
    const QString name = SingleInstance::server_name(data_dir());
    auto first = std::make_unique<SingleInstance>();
    first->set_closing_check([] { return true; });
    ASSERT_TRUE(first->listen(name));
    first->start_answering();
    QSignalSpy raised(first.get(), &SingleInstance::raise_requested);

    auto second = start_program(data_home());
    ASSERT_TRUE(raised.wait(30000)) << "the quitting instance told of the second start";
    // The first ends as the program does: its channel closes before the folder is let go.
    first->close();
    first.reset();
    lock.reset();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return second->state() == QProcess::NotRunning ||
                   SingleInstance::ask(name, SingleInstance::STATUS_REQUEST) != SingleInstance::Answer::Unreached;
        },
        60000))
        << "the second start never took the folder";
    EXPECT_EQ(second->state(), QProcess::Running) << "the second start ended with the first";
    EXPECT_EQ(DataFolderLock(data_dir()).state(), DataFolderLock::State::HeldElsewhere);
}

// The running instance says whether it quits; only a request for the window raises it.
TEST_F(SingleInstanceFixture, TheAnswerSaysWhetherTheInstanceQuitsAndOnlyARaiseRaises) {
    const QString name = SingleInstance::server_name(data_dir());
    bool closing = false;
    SingleInstance first;
    first.set_closing_check([&] { return closing; });
    ASSERT_TRUE(first.listen(name));
    first.start_answering();
    QSignalSpy raised(&first, &SingleInstance::raise_requested);
    // Asked from another thread, as another process would, while this one's event loop answers.
    const auto ask = [&](const char* request) {
        auto asking = std::async(std::launch::async, [&] { return SingleInstance::ask(name, request); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return asking.wait_for(0s) == std::future_status::ready; }, 30000));
        return asking.get();
    };
    EXPECT_EQ(ask(SingleInstance::STATUS_REQUEST), SingleInstance::Answer::Running);
    closing = true;
    EXPECT_EQ(ask(SingleInstance::STATUS_REQUEST), SingleInstance::Answer::Closing);
    QCoreApplication::processEvents();
    EXPECT_EQ(raised.count(), 0);
    EXPECT_EQ(ask(SingleInstance::RAISE_REQUEST), SingleInstance::Answer::Closing);
    EXPECT_TRUE(raised.count() > 0 || raised.wait(10000));
    EXPECT_EQ(raised.count(), 1);

    first.close();
    EXPECT_EQ(ask(SingleInstance::STATUS_REQUEST), SingleInstance::Answer::Unreached);
}

TEST_F(SingleInstanceFixture, ConnectionThatSendsNothingStillRaises) {
    SingleInstance first;
    ASSERT_TRUE(first.listen(SingleInstance::server_name(data_dir())));
    first.start_answering();
    QSignalSpy raised(&first, &SingleInstance::raise_requested);
    QLocalSocket silent;
    silent.connectToServer(SingleInstance::server_name(data_dir()));
    ASSERT_TRUE(silent.waitForConnected(10000));
    EXPECT_TRUE(raised.wait(10000));
}

TEST_F(SingleInstanceFixture, NoRunningInstanceMeansNoHandOver) {
    EXPECT_FALSE(SingleInstance::hand_over(SingleInstance::server_name(data_dir())));
}

// The whole start-up, which now waits at the master password, runs in process in
// full_start_test.cpp: files written, owner-only data folder, a second start meanwhile.

TEST(StartupSteps, SplashPercentages) {
    QList<int> six;
    for (int i = 0; i < 6; ++i) six << StartupSequence::font_step_percent(i, 6);
    EXPECT_EQ(six, (QList<int>{5, 7, 9, 10, 12, 14}));
    EXPECT_EQ(StartupSequence::font_step_percent(0, 1), 14);
    EXPECT_EQ(StartupSequence::font_step_percent(0, 0), 14);
    EXPECT_EQ(StartupSequence::almost_ready_percent(0ms, 1000ms), 85);
    EXPECT_EQ(StartupSequence::almost_ready_percent(67ms, 1000ms), 86);
    EXPECT_EQ(StartupSequence::almost_ready_percent(999ms, 1000ms), 99);
}

TEST(DatabaseError, MoveAsideKeepsEveryCompanionWithItsSuffix) {
    QTemporaryDir dir;
    const QString db = dir.filePath("marivelt.db");
    write_file(db, "main");
    write_file(db + "-wal", "wal");
    const QStringList moved = move_database_aside(db);
    ASSERT_EQ(moved.size(), 2);
    EXPECT_TRUE(moved[0].startsWith(db + ".broken-"));
    EXPECT_EQ(moved[1], moved[0] + "-wal");
    EXPECT_EQ(test::read_local(moved[0]), "main");
    EXPECT_EQ(test::read_local(moved[1]), "wal");
    EXPECT_FALSE(QFile::exists(db));
    EXPECT_FALSE(QFile::exists(db + "-wal"));
    EXPECT_TRUE(move_database_aside(db).isEmpty());
}

// The text the dialog shows for an error, naming where the old vault would be kept.
QString database_error_text(const QString& error, const QString& kept_as, const QString& folder) {
    return "Nie udało się otworzyć bazy danych.\n\nBłąd: " + error +
           "\n\nJeśli bazy danych używa inny program albo na dysku brakuje miejsca, usuń przyczynę i spróbuj "
           "ponownie.\n\nMożesz też zacząć od nowa z pustą bazą danych. Obecna baza danych zostanie zachowana jako "
           "plik " +
           kept_as + " w folderze " + folder + ". Ustawienia programu pozostaną bez zmian.";
}

// The name the text gives to the kept database.
QString kept_name_in(const QString& text) {
    static const QRegularExpression name(QStringLiteral("marivelt\\.db\\.broken-\\d{8}T\\d{6}Z"));
    return name.match(text).captured(0);
}

TEST(DatabaseError, EscapeLeavesTheDatabaseAndDeclines) {
    QTemporaryDir dir;
    const QString db = dir.filePath("marivelt.db");
    write_file(db, "data");
    QString title, text, default_button;
    QStringList buttons;
    when_dialog_shows([&](QMessageBox& box) {
        title = box.windowTitle();
        text = box.text();
        default_button = box.defaultButton() ? box.defaultButton()->text() : QString();
        for (QAbstractButton* button : box.buttons()) buttons << button->text();
        QTest::keyClick(&box, Qt::Key_Escape);
    });
    bool closed = false;
    EXPECT_EQ(StartupSequence::_handle_db_error(db, "database is locked", [&] { closed = true; }),
              StartupSequence::DatabaseErrorChoice::Close);
    EXPECT_FALSE(closed);
    EXPECT_EQ(test::read_local(db), "data");
    EXPECT_EQ(title, "Błąd bazy danych");
    ASSERT_FALSE(kept_name_in(text).isEmpty()) << text.toStdString();
    EXPECT_EQ(text,
              database_error_text("database is locked", kept_name_in(text), QDir::toNativeSeparators(dir.path())));
    EXPECT_EQ(default_button, "Zamknij");
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Spróbuj ponownie", "Zacznij od nowa", "Zamknij"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"marivelt.db"});
}

TEST(DatabaseError, StartOverClosesAndMovesTheFilesWhereTheTextSaid) {
    QTemporaryDir dir;
    const QString db = dir.filePath("marivelt.db");
    for (const char* suffix : {"", "-wal", "-shm"}) write_file(db + suffix, suffix);
    QString text;
    when_dialog_shows([&](QMessageBox& box) {
        text = box.text();
        for (QAbstractButton* button : box.buttons())
            if (button->text() == "Zacznij od nowa") button->click();
    });
    bool closed = false;
    EXPECT_EQ(StartupSequence::_handle_db_error(db, "disk I/O error", [&] { closed = true; }),
              StartupSequence::DatabaseErrorChoice::StartOver);
    EXPECT_TRUE(closed);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(QFile::exists(db + suffix)) << suffix;
    const QString kept = kept_name_in(text);
    ASSERT_FALSE(kept.isEmpty()) << text.toStdString();
    EXPECT_TRUE(text.contains(" w folderze " + QDir::toNativeSeparators(dir.path()) + ". "));
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(test::read_local(dir.filePath(kept + suffix)), suffix) << suffix;
}

// A database another program holds locked at the start: the user frees it and tries again,
// and the start goes on with the same file.
TEST(DatabaseError, ALockedDatabaseOpensOnRetryOnceTheLockIsGone) {
    QTemporaryDir dir;
    ConfigManager config(dir.filePath("data"));
    {
        Database first(config.db_path());
        first.initialize();
        first.execute("INSERT INTO hosts (vault_id, label, sync_uuid) VALUES (1, 'kept', 'u-1')");
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(config.db_path()).constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
              SQLITE_OK);

    WorkerPool workers;
    ApplicationController controller(config, workers, [](CredentialStore&) { return false; });
    controller.open_database();
    QStringList errors;
    when_dialog_shows([&](QMessageBox& box) {
        errors << box.text().section("Błąd: ", 1).section('\n', 0, 0);
        sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        holder = nullptr;
        for (QAbstractButton* button : box.buttons())
            if (button->text() == "Spróbuj ponownie") button->click();
    });
    bool asked = false;
    EXPECT_TRUE(StartupSequence::initialise_vault_or_ask(controller, config.db_path(), [&] { asked = true; }));
    if (holder) sqlite3_close(holder);
    EXPECT_TRUE(asked);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("locked")) << errors[0].toStdString();
    EXPECT_EQ(controller.database().fetchone("SELECT label FROM hosts WHERE sync_uuid = 'u-1'").value()[0].to_text(),
              "kept");
    EXPECT_TRUE(QDir(config.data_dir()).entryList({"*.broken-*"}).isEmpty());
}

// A damaged database or a file that is not one ends the start-up; a user who started the program from the
// desktop sees that only in a box.
TEST(StartupFailure, IsShownInAPlainErrorBox) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    when_dialog_shows([&](QMessageBox& box) {
        title = box.windowTitle();
        text = box.text();
        icon = box.icon();
        for (QAbstractButton* button : box.buttons()) buttons << button->text();
        box.accept();
    });
    report_startup_failure(QStringLiteral("file is not a database"));
    EXPECT_EQ(title, QStringLiteral("Marivelt"));
    EXPECT_EQ(text, QStringLiteral("Marivelt could not start: file is not a database"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons.size(), 1);
}

// A data folder the program may read but not write (another owner's, a read-only mount):
// the log goes to standard error with a warning, and the start-up ends saying why, once the
// theme is applied.
TEST(ReadOnlyDataFolder, TheLogFallsBackToStandardErrorAndTheStartEndsSayingTheFolderCannotBeWritten) {
    QTemporaryDir dir;
    const QString data = dir.filePath("data/marivelt");
    ASSERT_TRUE(QDir().mkpath(data));
    write_file(QDir(data).filePath("config.json"), "{}");
    // Root made it and the program runs as nobody; a normal user only loses the write right.
    const QFile::Permissions read_only = QFile::Permissions(::geteuid() == 0 ? 0x5555 : 0x5500);
    for (const QString& folder : {dir.path(), dir.filePath("data"), data})
        ASSERT_TRUE(QFile::setPermissions(folder, read_only));
    QFile::setPermissions(QDir(data).filePath("config.json"), QFile::Permissions(0x4444));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("XDG_RUNTIME_DIR");
    program.setProcessEnvironment(env);
    if (::geteuid() == 0) {
        env.insert("HOME", dir.path());
        program.setProcessEnvironment(env);
        program.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", PROGRAM});
    } else {
        program.start(PROGRAM, {});
    }
    ASSERT_TRUE(program.waitForStarted());
    // The reason also goes to an error box, which waits for its user: the test ends it.
    QByteArray errors;
    const QByteArray reason =
        QStringLiteral("Marivelt could not start: The data folder %1 cannot be written: ").arg(data).toUtf8();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            errors += program.readAllStandardError();
            return errors.contains(reason) || program.state() == QProcess::NotRunning;
        },
        60000));
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(10000);
    }
    errors += program.readAllStandardError();
    const QString printed = QString::fromUtf8(errors);
    EXPECT_TRUE(printed.contains(reason)) << printed.toStdString();
    EXPECT_TRUE(printed.contains("File logging disabled: could not open log files in " + QDir(data).filePath("logs")))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("main: Starting Marivelt…")) << printed.toStdString();
    // The box comes after the theme, so it wears the program's look.
    const qsizetype themed = printed.indexOf("Applied theme: ");
    EXPECT_TRUE(themed >= 0 && themed < printed.indexOf(QString::fromUtf8(reason))) << printed.toStdString();
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"config.json"});
    for (const QString& folder : {dir.path(), dir.filePath("data"), data})
        QFile::setPermissions(folder, QFile::Permissions(0x7700));
}
