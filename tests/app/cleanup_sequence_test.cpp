#include "app/cleanup_sequence.h"
#include "app/application_controller.h"
#include "utils/errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

struct Recorder {
    QStringList calls;
    QString failing;

    std::function<void()> step(const QString& name) {
        return [this, name] {
            calls << name;
            if (name == failing) throw IoError(("failed: " + name).toStdString());
        };
    }
    ApplicationController::ShutdownActions actions() {
        return {step("close connections"),
                [this]() -> QCoro::Task<> {
                    calls << "wait for workers";
                    if (failing == "wait for workers") throw StateError("pool stuck");
                    co_return;
                },
                step("lock store"),
                step("close database"),
                [this]() -> QCoro::Task<> {
                    calls << "shut sync engine";
                    if (failing == "shut sync engine") throw IoError("sync engine stuck");
                    co_return;
                },
                step("stop updates"),
                step("stop tunnels"),
                step("save edits")};
    }
};

// Runs the sequence to its end; gives the text of the failure it rethrew, empty when none.
QString run(CleanupSequence& sequence) {
    QString failure;
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await sequence.run();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        done = true;
    };
    auto task = body();
    QDeadlineTimer deadline(5000);
    while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_TRUE(done);
    return failure;
}

}  // namespace

TEST(ShutdownSequence, RunsInOrderWithTheMissingSubsystemsAsNoOps) {
    Recorder recorder;
    CleanupSequence sequence = ApplicationController::shutdown_sequence(recorder.actions());
    EXPECT_EQ(sequence.step_names(),
              (QStringList{"save pending edits", "stop the update checker", "stop all tunnels", "close all connections",
                           "sync on close", "shut the sync engine", "wait for the worker pool",
                           "lock the credential store", "close the database"}));
    EXPECT_EQ(run(sequence), "");
    EXPECT_EQ(recorder.calls, (QStringList{"save edits", "stop updates", "stop tunnels", "close connections",
                                           "shut sync engine", "wait for workers", "lock store", "close database"}));
}

TEST(ShutdownSequence, AFailingStepStillLocksTheStoreAndClosesTheDatabase) {
    struct Case {
        QString failing;
        QString error;
    };
    const Case cases[] = {
        {"save edits", ""},    // tolerated: the rest goes on
        {"stop tunnels", ""},  // tolerated: the rest goes on
        {"close connections", "failed: close connections"},
        {"wait for workers", "pool stuck"},
        {"lock store", "failed: lock store"},
        {"shut sync engine", ""},  // only logged
    };
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.failing = c.failing;
        CleanupSequence sequence = ApplicationController::shutdown_sequence(recorder.actions());
        EXPECT_EQ(run(sequence), c.error) << c.failing.toStdString();
        EXPECT_EQ(recorder.calls, (QStringList{"save edits", "stop updates", "stop tunnels", "close connections",
                                               "shut sync engine", "wait for workers", "lock store", "close database"}))
            << c.failing.toStdString();
    }
}

TEST(CleanupSequence, OrdinaryFailureSkipsLaterOrdinaryStepsAndTolerantFailureIsOnlyLogged) {
    QStringList calls;
    auto record = [&](const QString& name, bool fail = false) {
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
    sequence.add_no_op("not built");
    sequence.add("final", Kind::FINAL, record("final", true));
    sequence.add("last", Kind::FINAL, record("last"));
    EXPECT_EQ(run(sequence), "boom second");  // the first failure that counts
    EXPECT_EQ(calls, (QStringList{"tolerant", "first", "second", "final", "last"}));
}
