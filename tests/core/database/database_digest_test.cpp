#include "core/database/database_digest.h"
#include "core/database/database.h"
#include "core/database/database_snapshot.h"
#include "core/database/log_checkpoint.h"
#include "support/database_lock_probe.h"
#include "utils/file_digest.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace marivelt;
using marivelt::testing::another_process_could_lock;

namespace {

struct OpenVault : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("marivelt.db");
    Database db{path};

    void SetUp() override {
        db.initialize();
        db.execute("INSERT INTO hosts (vault_id, label, sync_uuid) VALUES (1, 'web', ?)", {new_sync_uuid()});
    }

    void add_host(const QString& label) {
        db.execute("INSERT INTO hosts (vault_id, label, sync_uuid) VALUES (1, ?, ?)", {label, new_sync_uuid()});
    }
};

}  // namespace

// Whatever else reads the live file while the program's connection is open, SQLite's
// locks stay with the process: another program neither takes the live log for
// abandoned nor removes it, and the next edit reaches the file.
TEST_F(OpenVault, SqliteKeepsItsLocksBesideEveryOtherReaderOfTheFile) {
    ASSERT_FALSE(another_process_could_lock(path));
    struct Case {
        const char* what;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"a hash of the database", [&] { EXPECT_EQ(database_sha256_hex(path).size(), 64); }},
        {"a second connection to a file that others could read",
         [&] {
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
             Database second(path);
             EXPECT_EQ(second.fetchall("SELECT id FROM hosts").size(), 1u);
             struct stat info {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
             EXPECT_EQ(info.st_mode & 0777, 0600u);
         }},
        {"a snapshot",
         [&] { EXPECT_EQ(DatabaseSnapshot(path).connection().fetchall("SELECT id FROM hosts").size(), 1u); }},
        {"a checkpoint aside", [&] { checkpoint_log_aside(path); }},
    };
    for (const Case& c : cases) {
        c.read();
        EXPECT_FALSE(another_process_could_lock(path)) << c.what;
    }
    add_host("db");
    Database reader(path);
    EXPECT_EQ(reader.fetchall("SELECT id FROM hosts").size(), 2u);
    EXPECT_FALSE(another_process_could_lock(path));
}

// The hash is the file's once its log is copied in: a checkpoint leaves it, a commit
// changes it, and a missing file has none.
TEST_F(OpenVault, TheHashFollowsTheCommittedContentNotTheFilesLayout) {
    const QString before = database_sha256_hex(path);
    ASSERT_TRUE(checkpoint_log_aside(path));
    EXPECT_EQ(database_sha256_hex(path), before);
    EXPECT_EQ(database_sha256_hex(path), sha256_file_hex(path));  // nothing left in the log
    add_host("db");
    const QString after = database_sha256_hex(path);
    EXPECT_NE(after, before);
    EXPECT_EQ(database_sha256_hex(path), after);
    EXPECT_EQ(database_sha256_hex(dir.filePath("missing.db")), QString());
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.db")));
}

// A vault of megabytes is read into a block of its own size, which SQLite's memory asks
// for in huge pages: its hash is still the content's, with its log and without.
TEST_F(OpenVault, ALargeVaultsHashIsItsContentsToo) {
    db.execute("CREATE TABLE filler (bytes BLOB)");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO filler SELECT randomblob(4000) FROM n");
    ASSERT_GT(QFileInfo(path + "-wal").size() + QFileInfo(path).size(), 10LL * 1024 * 1024);
    const QString with_log = database_sha256_hex(path);
    ASSERT_TRUE(checkpoint_log_aside(path));
    ASSERT_GT(QFileInfo(path).size(), 10LL * 1024 * 1024);
    EXPECT_EQ(database_sha256_hex(path), with_log);
    EXPECT_EQ(with_log, sha256_file_hex(path));
    db.execute("UPDATE filler SET bytes = randomblob(4000) WHERE rowid = 1500");
    EXPECT_NE(database_sha256_hex(path), with_log);
}
