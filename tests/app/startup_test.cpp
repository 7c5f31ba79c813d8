#include "app/startup.h"

#include "app/single_instance.h"
#include "build_paths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>
#include <functional>

using namespace marivelt;
using namespace std::chrono_literals;

namespace {

const QString PROGRAM = QStringLiteral(MARIVELT_RUNTIME_DIR "/marivelt");

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A private runtime folder for the channel, so no instance outside the test answers.
struct SingleInstanceFixture : ::testing::Test {
    QTemporaryDir dir;
    QByteArray saved_runtime = qgetenv("XDG_RUNTIME_DIR");
    void SetUp() override {
        QDir().mkpath(dir.filePath("runtime"));
        qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toUtf8());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_runtime); }

    std::unique_ptr<QProcess> start_program(const QString& data_home) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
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

TEST_F(SingleInstanceFixture, ChannelIsPerUserAndOwnerOnly) {
    EXPECT_EQ(SingleInstance::server_name(), dir.filePath("runtime/marivelt-single-instance"));
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_TRUE(SingleInstance::server_name().endsWith(QString("marivelt-single-instance-%1").arg(::getuid())));
    qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toUtf8());

    SingleInstance first;
    ASSERT_TRUE(first.listen());
    const QFile::Permissions perms = QFile::permissions(first.server()->fullServerName());
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

TEST_F(SingleInstanceFixture, SecondStartTellsTheRunningInstanceToRaiseAndExitsZero) {
    SingleInstance first;
    ASSERT_TRUE(first.listen());
    first.start_answering();
    QSignalSpy raised(&first, &SingleInstance::raise_requested);

    auto second = start_program(dir.filePath("second-data"));
    QSignalSpy finished(second.get(), &QProcess::finished);
    ASSERT_TRUE(raised.wait(10000));
    ASSERT_TRUE(finished.count() > 0 || finished.wait(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("second-data/marivelt")));  // no settings, no log
    EXPECT_EQ(raised.count(), 1);
}

TEST_F(SingleInstanceFixture, ConnectionThatSendsNothingStillRaises) {
    SingleInstance first;
    ASSERT_TRUE(first.listen());
    first.start_answering();
    QSignalSpy raised(&first, &SingleInstance::raise_requested);
    QLocalSocket silent;
    silent.connectToServer(SingleInstance::server_name());
    ASSERT_TRUE(silent.waitForConnected(10000));
    EXPECT_TRUE(raised.wait(10000));
}

TEST_F(SingleInstanceFixture, NoRunningInstanceMeansNoHandOver) {
    EXPECT_FALSE(SingleInstance::hand_over());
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
    EXPECT_EQ(read_file(moved[0]), "main");
    EXPECT_EQ(read_file(moved[1]), "wal");
    EXPECT_FALSE(QFile::exists(db));
    EXPECT_FALSE(QFile::exists(db + "-wal"));
    EXPECT_TRUE(move_database_aside(db).isEmpty());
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
    EXPECT_FALSE(StartupSequence::_handle_db_error(db, "no such table: hosts", [&] { closed = true; }));
    EXPECT_FALSE(closed);
    EXPECT_EQ(read_file(db), "data");
    EXPECT_EQ(title, "Błąd bazy danych");
    EXPECT_EQ(text,
              "Nie udało się otworzyć bazy danych po aktualizacji aplikacji.\n\nBłąd: no such table: hosts\n\n"
              "Możesz zacząć od nowa z pustą bazą danych.\nUwaga: hosty i ustawienia zostaną usunięte.");
    EXPECT_EQ(default_button, "Zamknij");
    EXPECT_TRUE(buttons.contains("Zacznij od nowa"));
}

TEST(DatabaseError, StartOverClosesAndMovesTheFilesAside) {
    QTemporaryDir dir;
    const QString db = dir.filePath("marivelt.db");
    for (const char* suffix : {"", "-wal", "-shm"}) write_file(db + suffix, suffix);
    when_dialog_shows([](QMessageBox& box) {
        for (QAbstractButton* button : box.buttons())
            if (button->text() == "Zacznij od nowa") button->click();
    });
    bool closed = false;
    EXPECT_TRUE(StartupSequence::_handle_db_error(db, "disk I/O error", [&] { closed = true; }));
    EXPECT_TRUE(closed);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(QFile::exists(db + suffix)) << suffix;
    EXPECT_EQ(QDir(dir.path()).entryList({"marivelt.db.broken-*"}).size(), 3);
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
