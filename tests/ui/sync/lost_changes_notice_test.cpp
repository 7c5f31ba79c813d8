/*
 * Checks what the user is told when a sync gives up, or keeps, a change made on this device, and
 * when a cloud record is stamped ahead of the local clock. The wording is tested through static
 * text functions fed with hand-built lists. The rest runs a notice against an engine's signals and
 * counts the toasts that appear under a plain window.
 */
#include "ui/sync/lost_changes_notice.h"

#include "core/sync/payloads/lost_changes.h"
#include "support/sync_harness.h"
#include "ui/widgets/toast.h"

#include <QDateTime>
#include <QWidget>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

using What = LostChange::What;

// Adds the given changes in order, then unlisted_hosts further hosts named more-0, more-1 and so
// on, to make a list too long to be named in full.
LostChanges lost_of(std::initializer_list<LostChange> changes, int unlisted_hosts = 0) {
    LostChanges lost;
    for (const LostChange& change : changes) lost.add(change);
    for (int i = 0; i < unlisted_hosts; ++i) lost.add({"host", QStringLiteral("more-%1").arg(i)});
    return lost;
}

TEST(LostChangesNotice, TheToastNamesOneChangeWhollyAndAFewOfManyWithHowManyMore) {
    struct Case {
        LostChanges lost;
        const char* text;
    };
    // A single change gets a sentence that depends on its kind; several share one sentence
    // whatever their kinds. In the last case 3 + 60 = 63 changes are added: three are named and
    // the other 60 are counted. An empty list gives an empty text.
    const Case cases[] = {
        {LostChanges(), ""},
        {lost_of({{"host", "web-1", What::REPLACED, {}}}),
         "Sync: your change to host \"web-1\" was replaced by a newer one from another device"},
        {lost_of({{"host", "web-1", What::RENAMED, "web-2"}}),
         "Sync: your change to host \"web-1\" was replaced: another device renamed it to \"web-2\""},
        {lost_of({{"identity", "root", What::DELETED, {}}}),
         "Sync: identity \"root\", which you changed, was deleted on another device"},
        {lost_of({{"host", "web-1", What::REPLACED, {}}, {"group", "prod", What::DELETED, {}}}),
         "Sync: your changes to host \"web-1\" and group \"prod\" were replaced by changes from other devices"},
        {lost_of({{"host", "a", What::REPLACED, {}}, {"host", "b", What::RENAMED, "c"}, {"snippet", "d"}}),
         "Sync: your changes to host \"a\", host \"b\" and snippet \"d\" were replaced by changes from other "
         "devices"},
        {lost_of({{"host", "a"}, {"host", "b"}, {"host", "c"}}, 60),
         "Sync: your changes to host \"a\", host \"b\", host \"c\" and 60 more were replaced by changes from other "
         "devices"},
    };
    for (const Case& test : cases) EXPECT_EQ(LostChangesNotice::toast_text(test.lost), test.text);
}

// KEPT is the opposite outcome, where this device's version won, so it has its own text function
// and wording.
TEST(LostChangesNotice, ChangesKeptOverOtherDevicesChangesAreNamedApart) {
    struct Case {
        LostChanges kept;
        const char* text;
    };
    const Case cases[] = {
        {LostChanges(), ""},
        {lost_of({{"host", "web-1", What::KEPT, {}}}),
         "Sync: host \"web-1\" was also changed on another device; this device's version was kept"},
        {lost_of({{"host", "web-1", What::KEPT, {}}, {"group", "prod", What::KEPT, {}}}),
         "Sync: host \"web-1\" and group \"prod\" were also changed on other devices; this device's versions were "
         "kept"},
    };
    for (const Case& test : cases) EXPECT_EQ(LostChangesNotice::kept_toast_text(test.kept), test.text);
}

TEST(LostChangesNotice, ARunThatGaveUpAChangeHereShowsOneWarningToast) {
    SyncHarness harness;
    QWidget window;
    // Toasts become children of this window, which is how findChildren can count them below.
    ToastManager::instance().set_parent(&window);
    LostChangesNotice notice(*harness.a->engine);
    SyncStats stats;
    // The signal is emitted by hand, so no sync has to run. With nothing lost, a completed run
    // must stay silent.
    emit harness.a->engine->sync_completed(stats);
    EXPECT_TRUE(window.findChildren<ToastNotification*>().isEmpty());
    stats.lost.add({"host", "web-1", What::REPLACED, {}});
    emit harness.a->engine->sync_completed(stats);
    const QList<ToastNotification*> toasts = window.findChildren<ToastNotification*>();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.front()->message(),
              "Sync: your change to host \"web-1\" was replaced by a newer one from another device");
    qDeleteAll(toasts);
    // The manager is a singleton and outlives the local window, so it must let go of it before the
    // window is destroyed.
    ToastManager::instance().set_parent(nullptr);
}

// A's records are stamped two hours past real time, as a clock running ahead stamps them.
TEST(LostChangesNotice, ACloudRecordStampedAheadOfThisClockIsToldOnce) {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;
    QWidget window;
    ToastManager::instance().set_parent(&window);
    LostChangesNotice notice(*b.engine);
    // Gives a UTC stamp the given number of hours past real time: ahead(2) adds 7200 seconds.
    const auto ahead = [](int hours) {
        return QDateTime::currentDateTimeUtc().addSecs(hours * 3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    a.add_tag("tag-1", "prod", "#ff0000", ahead(2));
    a.sync();
    b.sync();
    ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
    QList<ToastNotification*> toasts = window.findChildren<ToastNotification*>();
    ASSERT_EQ(toasts.size(), 1);
    // Some time passes between stamping and B's sync, so the two hours may read as 119 or 120
    // minutes. Only the leading 1 is checked, which holds for both.
    EXPECT_TRUE(toasts.front()->message().startsWith("Sync: a record from the cloud is stamped 1"))
        << toasts.front()->message().toStdString();
    EXPECT_TRUE(toasts.front()->message().contains("minutes ahead of this device's clock"))
        << toasts.front()->message().toStdString();

    // Further records from that clock, and a signal from an engine that would tell again.
    a.add_tag("tag-2", "dev", "#00ff00", ahead(3));
    a.sync();
    b.sync();
    // Emitting the signal directly tests the notice's own memory of having told, whatever the
    // engine itself holds back. The count must still be 1 after it.
    emit b.engine->clock_ahead(QStringLiteral("another device"), 180);
    toasts = window.findChildren<ToastNotification*>();
    EXPECT_EQ(toasts.size(), 1);
    qDeleteAll(toasts);
    ToastManager::instance().set_parent(nullptr);
}

}  // namespace
}  // namespace marivelt::testing
