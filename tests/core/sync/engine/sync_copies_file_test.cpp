#include "core/sync/engine/sync_engine.h"
#include "support/sync_harness.h"

#include <QDateTime>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

namespace marivelt::testing {
namespace {

constexpr qint64 LONG_AGO = 1577836800;  // 2020-01-01

qint64 modified(const SyncDevice& device) {
    return QFileInfo(device.path(SyncEngine::COPIES_FILE)).lastModified().toSecsSinceEpoch();
}

// The file of copies held alike is written when a run changed them, and only then: at
// 10,000 hosts it is megabytes, and a run with nothing to do must not rewrite it.
TEST(SyncCopiesFile, IsRewrittenByARunThatChangedRecordsOnly) {
    struct Case {
        const char* what;
        std::function<void(SyncHarness&)> between;  // after the runs in step, before the one looked at
        bool rewritten;
    };
    const Case cases[] = {
        {"the next run in the same process", [](SyncHarness&) {}, false},
        {"the first run after a start", [](SyncHarness& harness) { harness.a->restart(); }, false},
        {"two runs after a start",
         [](SyncHarness& harness) {
             harness.a->restart();
             harness.a->sync();
         },
         false},
        {"a run after an edit here",
         [](SyncHarness& harness) {
             harness.a->database->execute(
                 "UPDATE tags SET color = '#00ff00', updated_at = '2025-06-01 10:00:00' WHERE sync_uuid = 'tag-1'");
         },
         true},
        {"a run after an edit elsewhere, after a start",
         [](SyncHarness& harness) {
             harness.b->add_tag("tag-2", "qa", "#0000ff", "2025-06-01 10:00:00");
             harness.b->sync();
             harness.a->restart();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncHarness harness;
        SyncDevice& a = *harness.a;
        a.credentials->set_master_password("correct horse");
        QObject::connect(harness.b->engine.get(), &SyncEngine::vault_key_changed,
                         [&harness] { harness.b->credentials->unlock("correct horse"); });
        a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
        a.sync();
        harness.b->sync();
        a.sync();
        ASSERT_EQ(a.events, QStringList({"started", "completed"}));
        const QByteArray before = a.read(SyncEngine::COPIES_FILE);
        ASSERT_TRUE(before.contains("tag-1"));
        c.between(harness);
        a.touch(SyncEngine::COPIES_FILE, LONG_AGO);
        ASSERT_EQ(modified(a), LONG_AGO);

        a.sync();
        ASSERT_EQ(a.events, QStringList({"started", "completed"}));
        if (c.rewritten) {
            EXPECT_NE(modified(a), LONG_AGO);
            EXPECT_NE(a.read(SyncEngine::COPIES_FILE), before);
        } else {
            EXPECT_EQ(modified(a), LONG_AGO);
            EXPECT_EQ(a.read(SyncEngine::COPIES_FILE), before);
        }
    }
}

// A copies file that cannot be read leaves the records to be merged by their times: the
// first run after a start still completes, and writes a well-formed file in its place.
TEST(SyncCopiesFile, ADamagedFileDoesNotHoldUpTheFirstRunAfterAStart) {
    for (const QByteArray& damage :
         {QByteArray("{\"folder\": \"Folder:/Marivelt\", \"types\": {\"tags\": [["), QByteArray("[]"), QByteArray()}) {
        SCOPED_TRACE(damage.toStdString());
        SyncHarness harness;
        SyncDevice& a = *harness.a;
        a.credentials->set_master_password("correct horse");
        a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
        a.sync();
        a.sync();
        const std::optional<std::pair<QString, SyncedCopies>> kept =
            SyncedCopies::from_text(a.read(SyncEngine::COPIES_FILE));
        ASSERT_TRUE(kept);
        a.write(SyncEngine::COPIES_FILE, damage);
        a.restart();

        a.sync();
        ASSERT_EQ(a.events, QStringList({"started", "completed"}));
        const std::optional<std::pair<QString, SyncedCopies>> written =
            SyncedCopies::from_text(a.read(SyncEngine::COPIES_FILE));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->first, kept->first);
    }
}

// A device whose clock is behind edits a record it took from the cloud: its edit is
// stamped before the copy it replaced, and only the copy it last held alike with the
// cloud tells that the edit is the newer one. After a start that copy comes from the file.
TEST(SyncCopiesFile, AnEditStampedBeforeTheCopyItReplacedWinsAlsoAfterAStart) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a start" : "in the same process");
        SyncHarness harness;
        SyncDevice& a = *harness.a;
        SyncDevice& b = *harness.b;
        a.credentials->set_master_password("correct horse");
        QObject::connect(b.engine.get(), &SyncEngine::vault_key_changed,
                         [&b] { b.credentials->unlock("correct horse"); });
        a.add_tag("tag-1", "prod", "#ff0000", "2025-01-01 10:00:00");
        a.sync();
        b.sync();
        a.database->execute("UPDATE tags SET color = '#00ff00', updated_at = '2025-03-01 10:00:00'");
        a.sync();
        b.sync();
        ASSERT_EQ(b.tag_color("tag-1"), "#00ff00");
        b.database->execute("UPDATE tags SET color = '#0000ff', updated_at = '2025-02-01 10:00:00'");
        if (restart) b.restart();

        b.sync();
        ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
        EXPECT_EQ(b.tag_color("tag-1"), "#0000ff");
        a.sync();
        EXPECT_EQ(a.tag_color("tag-1"), "#0000ff");
    }
}

}  // namespace
}  // namespace marivelt::testing
