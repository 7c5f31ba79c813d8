#include "protocols/sftp/local_replacements.h"

#include "support/local_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>

#include <future>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using test::read_local;
using test::write_local;

class LocalReplacementsTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    QStringList names() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
    // A target with old contents and its temporary holding the new ones.
    void prepare(const QString& name) {
        ASSERT_TRUE(write_local(path(name), "old " + name.toUtf8()));
        ASSERT_TRUE(write_local(path("." + name + ".part"), "new " + name.toUtf8()));
    }
    // Fills a batch: `count` targets named prefix0, prefix1, ... with their temporaries.
    void fill(LocalReplacements& batch, const QString& prefix, qsizetype count) {
        for (qsizetype i = 0; i < count; ++i) {
            const QString name = prefix + QString::number(i);
            prepare(name);
            batch.add(path("." + name + ".part"), path(name));
        }
    }
    QTemporaryDir dir;
};

// A pool with one thread, held by a job until release(): what the pool has been handed waits.
class HeldPool {
public:
    HeldPool() {
        pool.setMaxThreadCount(1);
        pool.start([opened = gate.get_future().share()] { opened.wait(); });
    }
    ~HeldPool() { release(); }
    void release() {
        if (released) return;
        released = true;
        gate.set_value();
    }
    QThreadPool pool;

private:
    std::promise<void> gate;
    bool released = false;
};

TEST_F(LocalReplacementsTest, OldContentsStayUntilTheCommitPutsTheNewOnesInPlace) {
    LocalReplacements batch;
    for (const char* name : {"a", "b"}) {
        prepare(name);
        batch.add(path(QStringLiteral(".%1.part").arg(name)), path(name));
    }
    EXPECT_EQ(read_local(path("a")), QByteArray("old a"));
    const LocalReplacements::Outcome outcome = batch.commit();
    EXPECT_EQ(outcome.moved, 2);
    EXPECT_TRUE(outcome.failures.isEmpty());
    EXPECT_EQ(read_local(path("a")), QByteArray("new a"));
    EXPECT_EQ(read_local(path("b")), QByteArray("new b"));
    EXPECT_EQ(names(), (QStringList{"a", "b"}));
    EXPECT_EQ(batch.commit().moved, 0);
}

// A file that cannot be put in place is named, its temporary goes, and the others are not held up.
TEST_F(LocalReplacementsTest, AFailedMoveIsReportedAndLeavesTheOldFile) {
    LocalReplacements batch;
    prepare("a");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(write_local(path("folder/inside"), "x"));
    ASSERT_TRUE(write_local(path(".folder.part"), "new folder"));
    batch.add(path(".folder.part"), path("folder"));  // a file cannot replace a folder that holds files
    batch.add(path(".a.part"), path("a"));
    const LocalReplacements::Outcome outcome = batch.commit();
    EXPECT_EQ(outcome.moved, 1);
    ASSERT_EQ(outcome.failures.size(), 1);
    EXPECT_TRUE(outcome.failures.front().startsWith("Cannot write " + path("folder") + ": "))
        << outcome.failures.front().toStdString();
    EXPECT_EQ(read_local(path("a")), QByteArray("new a"));
    EXPECT_EQ(names(), (QStringList{"a"}));
}

// Put in place ahead of the batch's end, for a transfer that needs the new file; reported at the end.
TEST_F(LocalReplacementsTest, PutInPlaceAheadKeepsTheOutcomeForTheCommit) {
    LocalReplacements batch;
    prepare("a");
    batch.add(path(".a.part"), path("a"));
    batch.put_in_place();
    EXPECT_EQ(read_local(path("a")), QByteArray("new a"));
    EXPECT_EQ(batch.size(), 0);
    EXPECT_EQ(batch.commit().moved, 1);
    EXPECT_EQ(batch.commit().moved, 0);
}

// A full batch goes in place at once; its outcome still comes with the next commit.
TEST_F(LocalReplacementsTest, AFullBatchIsCommittedAsItFillsAndWhatIsLeftWhenItEnds) {
    {
        LocalReplacements batch;
        for (qsizetype i = 0; i < LocalReplacements::max_waiting; ++i) {
            const QString name = QStringLiteral("f%1").arg(i);
            prepare(name);
            batch.add(path("." + name + ".part"), path(name));
        }
        EXPECT_EQ(batch.size(), 0);
        EXPECT_EQ(read_local(path("f0")), QByteArray("new f0"));
        prepare("last");
        batch.add(path(".last.part"), path("last"));
        EXPECT_EQ(batch.commit().moved, LocalReplacements::max_waiting + 1);
        prepare("left");
        batch.add(path(".left.part"), path("left"));
    }
    EXPECT_EQ(read_local(path("left")), QByteArray("new left"));
    EXPECT_EQ(names().size(), LocalReplacements::max_waiting + 2);
}

// The download that fills a batch goes on at once: the pool syncs and moves the batch.
TEST_F(LocalReplacementsTest, AFullBatchGoesInPlaceOnThePoolNotInTheDownloadThatFilledIt) {
    HeldPool held;
    LocalReplacements batch(&held.pool);
    fill(batch, "f", LocalReplacements::max_waiting);
    EXPECT_EQ(read_local(path("f0")), QByteArray("old f0"));
    EXPECT_EQ(batch.size(), LocalReplacements::max_waiting);
    held.release();
    ASSERT_TRUE(held.pool.waitForDone(30000)) << "the pool's commit";
    EXPECT_EQ(read_local(path("f0")), QByteArray("new f0"));
    EXPECT_EQ(read_local(path("f255")), QByteArray("new f255"));
    EXPECT_EQ(batch.size(), 0);
    EXPECT_EQ(batch.commit().moved, LocalReplacements::max_waiting);
    EXPECT_EQ(names().size(), LocalReplacements::max_waiting);
}

// A pool too busy to start the commit does not hold the batches up: the next full batch, a put in
// place or the end puts the waiting one in place itself, in the order the batches filled.
TEST_F(LocalReplacementsTest, ABatchThePoolHasNotStartedGoesInPlaceBeforeTheNextOne) {
    HeldPool held;
    LocalReplacements batch(&held.pool);
    prepare("again");
    batch.add(path(".again.part"), path("again"));
    fill(batch, "f", LocalReplacements::max_waiting - 1);
    // The same file again in the second batch: the later download must win.
    ASSERT_TRUE(write_local(path(".again.second"), "newer again"));
    batch.add(path(".again.second"), path("again"));
    fill(batch, "g", LocalReplacements::max_waiting - 1);
    // The first batch, put in place by the adding thread before it handed the second.
    EXPECT_EQ(read_local(path("f0")), QByteArray("new f0"));
    EXPECT_EQ(read_local(path("again")), QByteArray("new again"));
    EXPECT_EQ(read_local(path("g0")), QByteArray("old g0"));
    batch.put_in_place();
    EXPECT_EQ(read_local(path("again")), QByteArray("newer again"));
    EXPECT_EQ(read_local(path("g0")), QByteArray("new g0"));
    EXPECT_EQ(batch.commit().moved, 2 * LocalReplacements::max_waiting);
    EXPECT_EQ(names().size(), 2 * LocalReplacements::max_waiting - 1);
}

// The program quits while a batch waits for the pool: every file is in place, none is half, no temporary stays.
TEST_F(LocalReplacementsTest, QuitWhileABatchWaitsForThePoolPutsEveryFileInPlace) {
    HeldPool held;
    {
        LocalReplacements batch(&held.pool);
        fill(batch, "f", LocalReplacements::max_waiting + 3);
    }
    for (qsizetype i = 0; i < LocalReplacements::max_waiting + 3; ++i) {
        EXPECT_EQ(read_local(path(QStringLiteral("f%1").arg(i))), QStringLiteral("new f%1").arg(i).toUtf8());
    }
    EXPECT_EQ(names().size(), LocalReplacements::max_waiting + 3);
    held.release();
    ASSERT_TRUE(held.pool.waitForDone(30000)) << "the pool's job, which finds nothing left";
    EXPECT_EQ(names().size(), LocalReplacements::max_waiting + 3);
}

// A move that fails in a batch the pool committed is reported with the batch's outcome, by its file.
TEST_F(LocalReplacementsTest, AFailedMoveOnThePoolIsReportedByTheCommit) {
    QThreadPool pool;
    LocalReplacements batch(&pool);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(write_local(path("folder/inside"), "x"));
    ASSERT_TRUE(write_local(path(".folder.part"), "new folder"));
    batch.add(path(".folder.part"), path("folder"));
    fill(batch, "f", LocalReplacements::max_waiting - 1);
    ASSERT_TRUE(pool.waitForDone(30000)) << "the pool's commit";
    EXPECT_EQ(read_local(path("f0")), QByteArray("new f0"));
    const LocalReplacements::Outcome outcome = batch.commit();
    EXPECT_EQ(outcome.moved, LocalReplacements::max_waiting - 1);
    ASSERT_EQ(outcome.failures.size(), 1);
    EXPECT_TRUE(outcome.failures.front().startsWith("Cannot write " + path("folder") + ": "))
        << outcome.failures.front().toStdString();
    EXPECT_FALSE(QFile::exists(path(".folder.part")));
    EXPECT_TRUE(batch.commit().failures.isEmpty());
}

}  // namespace
}  // namespace marivelt
