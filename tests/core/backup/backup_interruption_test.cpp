// A backup killed on its way leaves nothing readable beside the archive, where the user keeps
// backups (a stick, a synchronised folder), and the next start sweeps what it left there.
#include "core/backup/backup_manager.h"
#include "core/backup/backup_temporaries.h"
#include "core/database/database.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

using namespace marivelt;

namespace {

const QByteArray SECRET_ADDRESS = "prod-db-07.internal.example";

// Stands for a kill -9 in the middle of the database copy: all pages but the last copied, the
// copy's transaction (and its journal) still open.
class KilledInTheCopy : public BackupManager {
public:
    using BackupManager::BackupManager;

protected:
    void copy_database(const QString& live_path, const QString& copy_path) override {
        sqlite3* source = nullptr;
        sqlite3* copy = nullptr;
        sqlite3_open(QFile::encodeName(live_path).constData(), &source);
        sqlite3_open(QFile::encodeName(copy_path).constData(), &copy);
        // Pages go to the file as they come, as those of a database larger than the page cache do.
        sqlite3_exec(copy, "PRAGMA cache_size = 2", nullptr, nullptr, nullptr);
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
        if (backup && sqlite3_backup_step(backup, 1) == SQLITE_OK)
            sqlite3_backup_step(backup, sqlite3_backup_remaining(backup) - 1);
        ::raise(SIGKILL);
    }
};

void age(const QString& path, qint64 seconds) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

struct BackupInterruptionTest : ::testing::Test {
    QTemporaryDir root;
    QString data_dir = root.filePath("data");
    QString out_dir = root.filePath("stick");
    std::unique_ptr<Database> db;

    void SetUp() override {
        QDir().mkpath(data_dir);
        QDir().mkpath(out_dir);
        db = std::make_unique<Database>(QDir(data_dir).filePath("marivelt.db"));
        db->initialize();
        // Enough rows for a copy of many pages.
        for (int i = 0; i < 400; ++i) {
            db->execute("INSERT INTO hosts (vault_id, label, address, notes) VALUES (1, ?, ?, ?)",
                        {QStringLiteral("host %1").arg(i), QString::fromLatin1(SECRET_ADDRESS),
                         QString(200, QLatin1Char('n'))});
        }
        db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    // The files below `folder` that hold the address in the clear.
    static QStringList holding_the_address(const QString& folder) {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(SECRET_ADDRESS)) found << file.fileName();
        }
        return found;
    }
};

}  // namespace

TEST_F(BackupInterruptionTest, AKillInsideTheDatabaseCopyLeavesNothingBesideTheArchiveThatTheNextStartKeeps) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            KilledInTheCopy(data_dir).create_backup(QDir(out_dir).filePath("backup.zip"));
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the backup was killed in its copy";

    EXPECT_EQ(holding_the_address(out_dir), QStringList()) << "no copy of the database beside the archive";
    for (const QString& name : entries(out_dir))
        EXPECT_TRUE(BackupTemporaries::is_temporary_name(name)) << name.toStdString();
    EXPECT_FALSE(entries(out_dir).filter(QStringLiteral(".db")).size()) << entries(out_dir).join(", ").toStdString();

    // The next start: the copy goes from the data folder at once; beside the archive, only files
    // old enough to be no running backup's.
    BackupManager(data_dir).finish_interrupted_restore();
    EXPECT_EQ(QDir(data_dir).entryList({".backup-*"}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(holding_the_address(data_dir), QStringList({QDir(data_dir).filePath("marivelt.db")}));
    const QStringList young = entries(out_dir);
    for (const QString& name : young) age(QDir(out_dir).filePath(name), 3600);
    BackupManager(data_dir).finish_interrupted_restore();
    EXPECT_EQ(entries(out_dir), QStringList());
    EXPECT_EQ(BackupTemporaries(data_dir).folders(), QStringList()) << "a clean folder is forgotten";

    // The next backup goes through as ever.
    const QString archive = BackupManager(data_dir).create_backup(QDir(out_dir).filePath("backup.zip"));
    EXPECT_TRUE(BackupManager::is_valid_backup(archive));
    EXPECT_EQ(entries(out_dir), QStringList({"backup.zip"}));
    EXPECT_EQ(QDir(data_dir).entryList({".backup-*"}, QDir::Files | QDir::Hidden), QStringList());
}

// Only this program's temporaries go, and only once old enough; a folder away (a stick not
// plugged in) is kept for a later start.
TEST_F(BackupInterruptionTest, TheSweepTakesOnlyThisProgramsOldTemporariesFromTheFoldersNoted) {
    struct File {
        const char* name;
        bool ours;
    };
    const File files[] = {
        {".marivelt_backup-Ab12Cd.zip", true},
        {".marivelt_backup-Ab12Cd.zip.x9Y8z7", true},
        {".marivelt_backup-Qw3rTy.db", true},
        {".marivelt_backup-Qw3rTy.db-journal", true},
        {"marivelt_backup_20260101_101010.zip", false},
        {".marivelt_backup-Ab12.zip", false},
        {".marivelt_backup-Ab12Cd.zip.bak", false},
        {".marivelt_backup-Ab12Cd.txt", false},
        {"notes.db", false},
    };
    const QString away = root.filePath("unplugged");
    const BackupTemporaries temporaries(data_dir);
    temporaries.note_folder(away);
    temporaries.note_folder(out_dir);
    for (const File& file : files) {
        QFile made(QDir(out_dir).filePath(file.name));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.close();
        age(made.fileName(), 3600);
    }
    QFile young(QDir(out_dir).filePath(".marivelt_backup-Yo8nG1.zip"));
    ASSERT_TRUE(young.open(QIODevice::WriteOnly));
    young.close();

    BackupManager(data_dir).finish_interrupted_restore();
    QStringList expected{".marivelt_backup-Yo8nG1.zip"};
    for (const File& file : files) {
        if (!file.ours) expected << file.name;
    }
    expected.sort();
    EXPECT_EQ(entries(out_dir), expected);
    EXPECT_EQ(temporaries.folders(), QStringList({QDir(out_dir).absolutePath(), away}));

    age(young.fileName(), 3600);
    BackupManager(data_dir).finish_interrupted_restore();
    EXPECT_FALSE(QFile::exists(young.fileName()));
    EXPECT_EQ(temporaries.folders(), QStringList({away}));
}
