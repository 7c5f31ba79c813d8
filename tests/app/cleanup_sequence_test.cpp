/*
 * Checks the order in which a shutdown runs its steps and what a failing step does to the steps
 * after it. Recorder supplies actions that append their name to a list and can throw,
 * shutdown_sequence() arranges them into a CleanupSequence, and run() drives that sequence on the
 * Qt event loop until it ends. The tests then compare the recorded names and the rethrown text
 * with what they expect. The last test leaves the controller out and builds its own sequence from
 * tolerant, ordinary and final steps.
 */
#include "app/cleanup_sequence.h"
#include "app/application_controller.h"
#include "utils/errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// The actions capture this, so a Recorder has to stay in place until the sequence made from it has
// run. An empty failing matches no name, and then no action throws.
struct Recorder {
    QStringList calls;
    QString failing;

    std::function<void()> step(const QString& name) {
        return [this, name] {
            // Recorded before the throw, so a step that fails still appears in calls and only
            // steps that were passed over are absent.
            calls << name;
            if (name == failing) throw IoError(("failed: " + name).toStdString());
        };
    }
    std::function<QCoro::Task<>()> task(const QString& name) {
        // The coroutine reads its captures from the lambda object, so the std::function that holds
        // it must live until the task has finished.
        return [this, name]() -> QCoro::Task<> {
            calls << name;
            if (name == failing) throw IoError(("failed: " + name).toStdString());
            co_return;
        };
    }
    ApplicationController::ShutdownActions actions() {
        // Listed in another order than the one they must run in, so the order test passes only if
        // shutdown_sequence() does the arranging.
        return {
            .close_connections = step("close connections"),
            .wait_for_workers = task("wait for workers"),
            .lock_credentials = step("lock store"),
            .close_database = step("close database"),
            .shut_sync_engine = task("shut sync engine"),
            .stop_update_checker = step("stop updates"),
            .stop_tunnels = task("stop tunnels"),
            .save_pending_edits = step("save edits"),
            .sync_on_close = task("sync on close"),
            .end_sftp_sessions = task("end sftp"),
            .end_running_sync = task("end sync run"),
        };
    }
};

// These are the Recorder's own names in running order; step_names() words the same steps
// differently.
const QStringList ALL_CALLS{"save edits",       "stop updates", "stop tunnels",  "close connections",
                            "end sftp",         "end sync run", "sync on close", "shut sync engine",
                            "wait for workers", "lock store",   "close database"};

// Runs the sequence to its end; gives the text of the failure it rethrew, empty when none.
QString run(CleanupSequence& sequence) {
    QString failure;
    bool done = false;
    // Kept in a named variable because the coroutine reaches the locals through this lambda's
    // captures while it runs.
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await sequence.run();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // Set after a failure as well, otherwise the loop below would wait out its full 5 seconds.
        done = true;
    };
    auto task = body();
    QDeadlineTimer deadline(5000);
    while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_TRUE(done);
    return failure;
}

}  // namespace

TEST(ShutdownSequence, RunsEverySubsystemsStepInOrder) {
    Recorder recorder;
    CleanupSequence sequence = ApplicationController::shutdown_sequence(recorder.actions());
    EXPECT_EQ(sequence.step_names(),
              (QStringList{"save pending edits", "stop the update checker", "stop all tunnels", "close all connections",
                           "end the SFTP sessions", "end a running sync", "sync on close", "shut the sync engine",
                           "wait for the worker pool", "lock the credential store", "close the database"}));
    EXPECT_EQ(run(sequence), "");
    EXPECT_EQ(recorder.calls, ALL_CALLS);
}

TEST(ShutdownSequence, AFailingStepStillLocksTheStoreAndClosesTheDatabase) {
    struct Case {
        QString failing;
        QString error;  // empty: only logged
        QStringList skipped;
    };
    // A row with an error text expects that failure to be rethrown once the sequence has ended.
    // Only a failing "stop updates" costs another step its turn: "close connections" is left out
    // and the other ten names are still recorded.
    const Case cases[] = {
        {"save edits", "", {}},
        {"stop tunnels", "", {}},
        // Ending the transfers and the sync run does not depend on the pool's connections.
        {"close connections", "failed: close connections", {}},
        {"end sftp", "", {}},
        {"end sync run", "", {}},
        {"sync on close", "", {}},
        {"shut sync engine", "", {}},
        {"wait for workers", "failed: wait for workers", {}},
        {"lock store", "failed: lock store", {}},
        {"stop updates", "failed: stop updates", {"close connections"}},
    };
    for (const Case& c : cases) {
        // A new Recorder for each row, since calls would otherwise keep the names of the row
        // before.
        Recorder recorder;
        recorder.failing = c.failing;
        CleanupSequence sequence = ApplicationController::shutdown_sequence(recorder.actions());
        EXPECT_EQ(run(sequence), c.error) << c.failing.toStdString();
        QStringList expected = ALL_CALLS;
        for (const QString& name : c.skipped) expected.removeAll(name);
        EXPECT_EQ(recorder.calls, expected) << c.failing.toStdString();
    }
}

TEST(ShutdownSequence, StepsOfSubsystemsNotBuiltAreSkipped) {
    Recorder recorder;
    ApplicationController::ShutdownActions actions = recorder.actions();
    // An empty function stands for a subsystem that was never built. Four of the eleven actions
    // are emptied here, so seven names remain, in their usual order.
    actions.stop_tunnels = {};
    actions.end_sftp_sessions = {};
    actions.end_running_sync = {};
    actions.sync_on_close = {};
    CleanupSequence sequence = ApplicationController::shutdown_sequence(actions);
    EXPECT_EQ(run(sequence), "");
    EXPECT_EQ(recorder.calls, (QStringList{"save edits", "stop updates", "close connections", "shut sync engine",
                                           "wait for workers", "lock store", "close database"}));
}

TEST(CleanupSequence, OrdinaryFailureSkipsLaterOrdinaryStepsAndTolerantFailureIsOnlyLogged) {
    QStringList calls;
    auto record = [&](const QString& name, bool fail = false) {
        // The name and the flag are copied because record()'s parameters are gone by the time the
        // step runs; calls is shared by reference.
        return CleanupSequence::PlainStep([&calls, name, fail] {
            calls << name;
            if (fail) throw IoError("boom " + name.toStdString());
        });
    };
    using Kind = CleanupSequence::Kind;
    CleanupSequence sequence;
    sequence.add("tolerant", Kind::TOLERANT, record("tolerant", true));
    sequence.add("first", Kind::ORDINARY, record("first"));
    sequence.add("second", Kind::ORDINARY, record("second", true));
    sequence.add("skipped", Kind::ORDINARY, record("skipped"));
    // Has no action to run, so it leaves no trace in calls.
    sequence.add_no_op("not built");
    // Throws as well, but "boom second" came first and is the text that run() must return; "last"
    // still has to run after it.
    sequence.add("final", Kind::FINAL, record("final", true));
    sequence.add("last", Kind::FINAL, record("last"));
    EXPECT_EQ(run(sequence), "boom second");  // the first failure that counts
    EXPECT_EQ(calls, (QStringList{"tolerant", "first", "second", "final", "last"}));
}
