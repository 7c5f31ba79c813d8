/*
 * Checks by file size when the write-ahead log is copied into the main database file: by
 * checkpoint_log_aside or the commit of a plain connection block, but not by a commit through
 * connection_without_checkpoint.
 */
#include "core/database/log_checkpoint.h"
#include "core/database/database.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

// Rows enough for a log of far more than SQLite's thousand pages.
void write_many_hosts(DatabaseConnection& connection) {
    // hex doubles 200 random bytes to 400 characters, so 20000 rows hold about 8 MB of notes, well
    // above the 4 MiB the tests compare with.
    connection.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO hosts (vault_id, label, notes) SELECT 1, 'host ' || i, hex(randomblob(200)) FROM n");
}

qint64 file_size(const QString& path) {
    return QFileInfo(path).size();
}

TEST(LogCheckpoint, ABlockWithoutCheckpointLeavesTheLogToTheCopyAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath("marivelt.db");
    Database database(path);
    database.initialize();
    const qint64 before = file_size(path);

    database.connection_without_checkpoint([](DatabaseConnection& connection) { write_many_hosts(connection); });
    EXPECT_EQ(file_size(path), before) << "the commit copied the log into the file";
    EXPECT_GT(file_size(path + "-wal"), 4 * 1024 * 1024);

    EXPECT_TRUE(checkpoint_log_aside(path));
    EXPECT_GT(file_size(path), before + 4 * 1024 * 1024);
    // The copying must not lose rows.
    EXPECT_EQ(database.fetchone("SELECT COUNT(*) FROM hosts").value()[0].to_int(), 20000);

    // Commits of plain blocks copy a long log again, as SQLite does.
    const qint64 copied = file_size(path);
    database.connection([](DatabaseConnection& connection) { write_many_hosts(connection); });
    EXPECT_GT(file_size(path), copied + 4 * 1024 * 1024);
}

TEST(LogCheckpoint, NothingHappensForADatabaseInMemoryOrAFileThatIsGone) {
    EXPECT_FALSE(checkpoint_log_aside(QStringLiteral(":memory:")));
    QTemporaryDir dir;
    const QString gone = dir.filePath("gone.db");
    EXPECT_FALSE(checkpoint_log_aside(gone));
    // Opening a path with SQLite normally creates the file, so a false result alone would not show
    // that nothing was left behind.
    EXPECT_FALSE(QFileInfo::exists(gone));
}

}  // namespace
}  // namespace marivelt
