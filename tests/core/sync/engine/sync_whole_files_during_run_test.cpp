/*
 * Checks what happens when a settings file or the master password changes while a sync run is in
 * progress, and how runs and password changes exclude each other through the key change gate. The
 * fixture gives A something to pull, halts its run at a chosen provider call, makes the change and
 * releases the run. A change made meanwhile must survive the halted run and reach the cloud with
 * the next one. The last two tests hold the gate directly, without a halted run.
 */
#include "core/secrets/key_change_gate.h"
#include "core/sync/payloads/identities_payload.h"
#include "support/sync_two_devices_test.h"
#include "utils/async_task.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace marivelt::testing {
namespace {

// Two devices on one vault with a secret; every run of A below has a change of B's to
// apply, so it downloads the tags payload and writes the metadata.
struct WholeFilesDuringRunTest : SyncTwoDevicesTest {
    // Counts the paused runs so that each one gives B a new colour and a later date: round 1
    // writes "#b1" at 2025-06-01, round 2 "#b2" at 2025-06-02. The number is also the day of the
    // month, so it has to stay within June.
    int round = 0;

    void SetUp() override {
        for (SyncDevice* device : {&a, &b}) device->engine->set_payloads({identities_payload(), tags_payload()});
        a.credentials->set_master_password("correct horse");
        a.identities->create_identity("from a", "root", "password", "a secret");
        a.add_tag("tag-1", "one", "#111111", "2025-01-01 10:00:00");
        a.sync();
        b.credentials->set_master_password("correct horse");
        b.sync();
        ASSERT_EQ(b.identity_secret("from a"), "a secret");
    }

    // Runs A's sync held at the `nth` next call of `operation` on `path`, makes the change
    // while it waits, then lets it go on.
    void sync_a_paused_at(const QString& operation, const QString& path, const std::function<void()>& change) {
        ++round;
        b.database->execute("UPDATE tags SET color = ?, updated_at = ? WHERE sync_uuid = 'tag-1'",
                            {QStringLiteral("#b%1").arg(round),
                             QStringLiteral("2025-06-%1 10:00:00").arg(round, 2, 10, QLatin1Char('0'))});
        b.sync();
        // Cleared by hand because the run below is started on the engine itself and not through
        // the device's sync().
        a.events.clear();
        // The pause is set relative to the calls already logged: with two earlier downloads of
        // this path, the gate closes on the third.
        const int calls = static_cast<int>(a.provider->calls_of(operation).count(path));
        const auto gate = a.provider->pause_at(operation, path, calls + 1);
        bool done = false;
        // The lambda needs a name that outlives the run: a coroutine lambda keeps its captures in
        // the closure object, which is still used after each suspension.
        auto run = [&]() -> QCoro::Task<> {
            co_await a.engine->sync();
            done = true;
        };
        start_task(run());
        // qWaitFor keeps the event loop turning, which lets the coroutine advance to the gate; a
        // plain blocking wait would stall it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached; }, 20000)) << operation.toStdString();
        change();
        gate->release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        ASSERT_EQ(a.events.last(), "completed") << a.events.join("; ").toStdString();
    }
};

struct RunPause {
    const char* operation;
    const char* path;
};
// One halt while a payload is being fetched and one while the metadata is being written, so a
// change is tried on both sides of the transfer.
constexpr RunPause RUN_PAUSES[] = {
    {"download", "/Marivelt/sync_tags_v1.json"},
    {"upload", "/Marivelt/sync_meta.json"},
};

TEST_F(WholeFilesDuringRunTest, ASettingSavedWhileARunIsUnderWayIsUploadedByTheNextRun) {
    for (const RunPause& pause : RUN_PAUSES) {
        // `round` is raised inside sync_a_paused_at, hence the + 1: the first pass writes
        // "light-1", the second "light-2". Different bytes in each pass keep an earlier upload
        // from satisfying the checks.
        const QByteArray settings = QStringLiteral(R"({"appearance": {"theme": "light-%1"}})").arg(round + 1).toUtf8();
        sync_a_paused_at(pause.operation, pause.path, [&] { a.write("config.json", settings); });
        EXPECT_EQ(a.read("config.json"), settings) << pause.operation;
        a.sync();
        EXPECT_EQ(harness.cloud_bytes("config.json"), settings) << pause.operation;
        b.sync();
        EXPECT_EQ(b.read("config.json"), settings) << pause.operation;
    }
}

TEST_F(WholeFilesDuringRunTest, APasswordChangedWhileARunIsUnderWayWaitsForItAndTheNextRunCarriesTheNewKey) {
    QString typed;
    b.answer_key_questions([&typed](SyncEngine::KeyQuestion) { return std::optional<QString>(typed); });
    // Pass i changes passwords[i] to passwords[i + 1], so this list must be one longer than
    // RUN_PAUSES.
    const char* passwords[] = {"correct horse", "new horse", "newer horse"};
    for (std::size_t i = 0; i < std::size(RUN_PAUSES); ++i) {
        const RunPause& pause = RUN_PAUSES[i];
        const QString current = QString::fromLatin1(passwords[i]);
        const QString next = QString::fromLatin1(passwords[i + 1]);
        typed = next;
        QString code;
        QString failure;
        std::thread changer;
        sync_a_paused_at(pause.operation, pause.path, [&] {
            // The change blocks until the run has left the gate, so it needs its own thread while
            // this one drives the event loop. Exceptions are caught inside because one that
            // escapes a thread ends the process.
            changer = std::thread([&] {
                try {
                    code = a.credentials->change_master_password(current, next);
                } catch (const std::exception& error) {
                    failure = QString::fromUtf8(error.what());
                }
            });
            ASSERT_TRUE(QTest::qWaitFor([&] { return a.credentials->key_changes().waiting_changes() == 1; }, 20000))
                << "the change waiting for the run";
        });
        // The join must come before `code` and `failure` are read, since the other thread writes
        // them.
        changer.join();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        ASSERT_FALSE(code.isEmpty());
        // The halted run finished with the old key, so at this point the cloud and A's file have
        // to differ; equality would mean that the change slipped into the run.
        EXPECT_NE(harness.cloud_bytes("vault.key"), a.read("vault.key")) << pause.operation;

        a.sync();
        ASSERT_EQ(a.events.last(), "completed") << a.events.join("; ").toStdString();
        EXPECT_EQ(harness.cloud_bytes("vault.key"), a.read("vault.key")) << pause.operation;
        b.sync();
        ASSERT_EQ(b.events.last(), "completed") << b.events.join("; ").toStdString();
        EXPECT_EQ(b.read("vault.key"), a.read("vault.key")) << pause.operation;
        EXPECT_EQ(b.identity_secret("from a"), "a secret") << pause.operation;
        EXPECT_EQ(a.identity_secret("from a"), "a secret") << pause.operation;
    }
}

TEST_F(WholeFilesDuringRunTest, ARunDoesNotStartWhileThePasswordIsBeingChanged) {
    KeyChangeGate& gate = a.credentials->key_changes();
    // With a wait of zero the gate is either free at once or the test stops here. While it is
    // held, sync() returns without even a "started" event.
    ASSERT_TRUE(gate.begin_key_change(std::chrono::milliseconds(0)));
    a.sync();
    EXPECT_TRUE(a.events.isEmpty()) << a.events.join("; ").toStdString();
    EXPECT_FALSE(a.engine->is_running());
    gate.end_key_change();
    a.sync();
    EXPECT_EQ(a.events.last(), "completed");
}

TEST_F(WholeFilesDuringRunTest, ARunDoesNotGoAheadOfAPasswordChangeWaitingForTheGate) {
    KeyChangeGate& gate = a.credentials->key_changes();
    // Another holder of the gate (a restore of an earlier copy) keeps the change waiting.
    ASSERT_TRUE(gate.try_enter_run());
    bool changed = false;
    std::thread changer([&] {
        // The 60 second limit outlasts the 20 second wait below, so the change is still queued
        // when the sync is tried. On a timeout `changed` stays false and the final check fails.
        if (!gate.begin_key_change(std::chrono::seconds(60))) return;
        changed = true;
        gate.end_key_change();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.waiting_changes() == 1; }, 20000));
    a.sync();
    EXPECT_TRUE(a.events.isEmpty()) << a.events.join("; ").toStdString();
    EXPECT_FALSE(a.engine->is_running());
    gate.leave_run();
    // After the join the change has also released the gate, so the last sync finds it free and
    // `changed` can be read without a race.
    changer.join();
    EXPECT_TRUE(changed);
    a.sync();
    EXPECT_EQ(a.events.last(), "completed");
}

}  // namespace
}  // namespace marivelt::testing
