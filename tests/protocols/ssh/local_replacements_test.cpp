#include "protocols/ssh/local_replacements.h"

#include "support/local_files.h"

#include <QDir>
#include <QTemporaryDir>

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
    QTemporaryDir dir;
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

}  // namespace
}  // namespace marivelt
