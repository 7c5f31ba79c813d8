/*
 * Checks the offer to undo a sync that replaced this device's records with a copy another device
 * forced. Device A force-pushes, B syncs and takes the forced copy, and the notice on B's engine
 * keeps the path of the earlier copy and shows it in a toast. offer_undo then asks for
 * confirmation, asks for a password if the copy needs an earlier one, and brings the records back,
 * after which the refresh callback runs. The dialogs are replaced by callbacks that give fixed
 * answers and record that they were asked.
 */
#include "ui/sync/pre_sync_undo_notice.h"

#include "core/sync/payloads/identities_payload.h"
#include "support/sync_harness.h"
#include "ui/widgets/toast.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

// Collects the messages of the toasts parented to the window, so a test can look for one text
// among several.
QStringList toasts(const QWidget& window) {
    QStringList messages;
    for (ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
    return messages;
}

TEST(PreSyncUndoNotice, AReplacingPullIsToldAndTheUndoBringsTheEarlierRecordsBack) {
    SyncHarness harness;
    SyncDevice& a = *harness.a;
    SyncDevice& b = *harness.b;
    QWidget window;
    ToastManager::instance().set_parent(&window);
    int refreshed = 0;
    int asked = 0;
    PreSyncUndoNotice notice(
        *b.engine, [&] { ++refreshed; }, &window);
    notice.set_confirm([&](QWidget*) {
        ++asked;
        return true;
    });
    // The copy is under today's key: there is no other password to ask for.
    int asked_password = 0;
    // Returning nullopt means the user declined. The counter must stay at 0 in this test.
    notice.set_ask_copy_password([&](QWidget*) -> std::optional<QString> {
        ++asked_password;
        return std::nullopt;
    });

    a.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    a.sync();
    b.sync();
    // Gives B a colour and a later stamp that A and the cloud have not seen. This is the state the
    // forced copy overwrites and the undo must restore.
    b.database->execute("UPDATE tags SET color = ?, updated_at = ? WHERE sync_uuid = ?",
                        {QString("#00ff00"), QString("2024-06-01 10:00:00"), QString("tag-1")});
    SyncEngine::ForcePushOutcome pushed;
    // The coroutine reaches pushed through the lambda's captures, which live in the lambda object
    // and not in the coroutine's frame, so push must stay alive until finish returns.
    auto push = [&]() -> QCoro::Task<> { pushed = co_await a.engine->force_push(); };
    ASSERT_EQ(finish(push()), "");
    ASSERT_EQ(pushed.kind, SyncEngine::ForcePushOutcome::Kind::PUSHED);
    b.sync();
    // Red is back although B's green was stamped later: a forced copy replaces records instead of
    // merging them by time.
    ASSERT_EQ(b.tag_color("tag-1"), "#ff0000");
    ASSERT_FALSE(notice.offered_copy().isEmpty());
    EXPECT_TRUE(toasts(window).contains(
        QStringLiteral("Sync: this device's records were replaced by the cloud copy another device forced. The earlier "
                       "copy is kept at %1: click here to bring back what was here before.")
            .arg(notice.offered_copy())))
        << toasts(window).join(" | ").toStdString();

    notice.offer_undo();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(asked_password, 0);
    // The bring-back may end after offer_undo has returned, so the event loop is run until the
    // refresh callback fires, for 20 seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed > 0; }, 20000));
    EXPECT_EQ(b.tag_color("tag-1"), "#00ff00");
    EXPECT_TRUE(toasts(window).contains("Earlier records brought back; the next sync merges them with the cloud's."));
    // Once the copy has been brought back it is no longer on offer.
    EXPECT_TRUE(notice.offered_copy().isEmpty());

    qDeleteAll(window.findChildren<ToastNotification*>());
    ToastManager::instance().set_parent(nullptr);
}

// B, with a secret not yet synced, types A's new password when the forced copy comes:
// the copy its secret is in is under the password B held before, which is asked for.
TEST(PreSyncUndoNotice, ACopyUnderAnEarlierPasswordAsksForItAndSaysWhatItLeftOut) {
    struct Case {
        const char* what;
        const char* answer;  // typed when asked for the copy's password; none: declined
        bool secret_back;
        const char* told;
    };
    // The three cases share the same steps and differ only in the answer to the password question.
    // The record itself returns in each of them; what changes is whether its secret does, and the
    // toast tells a wrong password from none given.
    const Case cases[] = {
        {"the copy's password", "correct horse", true,
         "Earlier records brought back; the next sync merges them with the cloud's."},
        {"a wrong password", "old horse", false,
         "Earlier records brought back; the next sync merges them with the cloud's. The password you gave does not "
         "open the passwords and keys saved under the earlier master password: 1 of them were left out."},
        {"no password", nullptr, false,
         "Earlier records brought back; the next sync merges them with the cloud's. 1 passwords or keys under the "
         "earlier master password could not be opened and were left out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncHarness harness;
        SyncDevice& a = *harness.a;
        SyncDevice& b = *harness.b;
        QWidget window;
        ToastManager::instance().set_parent(&window);
        // Both devices must sync the same payloads, and identities have to be among them for
        // secrets to travel.
        for (SyncDevice* device : {&a, &b}) device->engine->set_payloads({identities_payload(), tags_payload()});
        a.credentials->set_master_password("correct horse");
        a.identities->create_identity("from a", "root", "password", "a secret");
        a.sync();
        b.credentials->set_master_password("correct horse");
        b.sync();
        // When B meets the forced copy under A's new password, this answer lets the sync go on and
        // makes "new horse" B's current password.
        b.answer_key_questions([](SyncEngine::KeyQuestion) { return QStringLiteral("new horse"); });
        int refreshed = 0;
        QStringList asked;
        PreSyncUndoNotice notice(
            *b.engine, [&] { ++refreshed; }, &window);
        notice.set_confirm([](QWidget*) { return true; });
        notice.set_ask_copy_password([&](QWidget* parent) -> std::optional<QString> {
            asked << (parent == &window ? "over the window" : "elsewhere");
            if (!c.answer) return std::nullopt;
            return QString::fromLatin1(c.answer);
        });

        // Created after B's last sync, so A and the cloud never see it. It is the one record the
        // forced copy drops, and its secret remains only in the earlier copy, under "correct
        // horse".
        b.identities->create_identity("only on b", "admin", "password", "b secret");
        a.credentials->change_master_password("correct horse", "new horse");
        SyncEngine::ForcePushOutcome pushed;
        auto push = [&]() -> QCoro::Task<> { pushed = co_await a.engine->force_push(); };
        ASSERT_EQ(finish(push()), "");
        ASSERT_EQ(pushed.kind, SyncEngine::ForcePushOutcome::Kind::PUSHED);
        b.sync();
        ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
        ASSERT_FALSE(notice.offered_copy().isEmpty());
        // The sync alone must not ask for the earlier password; the question belongs to the undo.
        EXPECT_TRUE(asked.isEmpty()) << "asked before the bring-back was chosen";
        EXPECT_TRUE(toasts(window).contains(
            QStringLiteral("Sync: this device's records were replaced by the cloud copy another device forced; 1 of "
                           "this device's records were dropped. The earlier copy is kept at %1: click here to bring "
                           "back what was here before. Its passwords and keys are saved under an earlier master "
                           "password, which the current one cannot open: you are asked for it, and without it they "
                           "are left out.")
                .arg(notice.offered_copy())))
            << toasts(window).join(" | ").toStdString();

        notice.offer_undo();
        // Comparing the whole list checks both that the question came once and that it was given
        // the notice's window as parent.
        EXPECT_EQ(asked, QStringList{"over the window"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed > 0; }, 30000));
        EXPECT_TRUE(b.database->fetchone("SELECT 1 FROM identities WHERE label = 'only on b'"));
        // Compares two booleans: the secret must match exactly when the case expects it back, and
        // must not match otherwise.
        EXPECT_EQ(b.identity_secret("only on b") == QStringLiteral("b secret"), c.secret_back);
        // This secret also came with the forced copy under the new password, so it stays readable
        // whatever was answered. That is why the toasts count 1 left out and not 2.
        EXPECT_EQ(b.identity_secret("from a"), "a secret");
        EXPECT_TRUE(toasts(window).contains(QString::fromLatin1(c.told))) << toasts(window).join(" | ").toStdString();

        qDeleteAll(window.findChildren<ToastNotification*>());
        ToastManager::instance().set_parent(nullptr);
    }
}

TEST(PreSyncUndoNotice, AnUndoTheUserDeclinesChangesNothing) {
    SyncHarness harness;
    SyncDevice& b = *harness.b;
    QWidget window;
    int refreshed = 0;
    PreSyncUndoNotice notice(
        *b.engine, [&] { ++refreshed; }, &window);
    notice.set_confirm([](QWidget*) { return false; });
    b.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    // Emitted by hand to put a copy on offer without a forced push. The test creates no file at
    // this path, as the refusal comes before the copy is needed.
    emit b.engine->records_replaced(b.path("backups/marivelt_20240101_000000.db"));
    // Declined, nothing is started.
    notice.offer_undo();
    EXPECT_EQ(refreshed, 0);
    EXPECT_EQ(b.tag_color("tag-1"), "#ff0000");
}

}  // namespace
}  // namespace marivelt::testing
